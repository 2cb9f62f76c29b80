// What a parse reports to: ECBaseDocumentHandler receives the document's events (every operation
// answers 0 by default; any other answer stops the parse and becomes its result).
#pragma once

#include <memory>

#include "application/library/ftp/filexfer/xml/ec_attribute_list.h"
#include "application/library/ftp/filexfer/xml/ec_stream.h"
#include "application/library/ftp/filexfer/xml/ec_string.h"

namespace ashgrove {

class ECBaseErrorHandler {
 public:
  virtual ~ECBaseErrorHandler() = default;
  virtual int Error(int code);
};

class ECBaseDocumentHandler {
 public:
  virtual ~ECBaseDocumentHandler() = default;
  // Text delivered as a stream; the base just destroys it.
  virtual int CharactersStream(std::unique_ptr<ECStream> stream);
  // Character data with at least one character that is not whitespace; the base passes the text
  // on to the plain form.
  virtual int Characters(const ECString& text);
  virtual int Characters(const WCHAR* text);
  // Character data that is empty or whitespace only.
  virtual int IgnorableWhitespace(const ECString& text);
  virtual int StartDocument();
  virtual int EndDocument();
  // Each start tag, self-closing ones too.
  virtual int StartElement(const ECString& name, ECAttributeList& attributes);
  // Each end tag, and right after a self-closing start tag.
  virtual int EndElement(const ECString& name);
};

class ECDocumentHandler : public ECBaseDocumentHandler, public ECBaseErrorHandler {};

}  // namespace ashgrove
