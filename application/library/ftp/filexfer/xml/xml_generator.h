// Builds a document element by element: keeps the open elements and holds each start tag back
// until its attributes are known (an element ended before anything else is written closes
// itself: "<x/>").
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "application/library/ftp/filexfer/xml/ec_attribute_list.h"
#include "application/library/ftp/filexfer/xml/ec_stream.h"
#include "application/library/ftp/filexfer/xml/xml_writer.h"

namespace ashgrove {

// Operations answer XML_E_OUTOFMEMORY when memory runs out, and the writer's XML_E_FILE when the
// stream took fewer bytes than it was given; EndDocument reports a document that came out
// incomplete.
class ECXMLGenerator {
 public:
  virtual ~ECXMLGenerator();
  virtual XmlResult Begin(ECStream* stream, int unused, std::uint32_t flags);
  // Writes to a new file at `path` (XML_E_FILE when it does not open), or to memory without a
  // path. XML_E_STATE when output has begun already.
  virtual XmlResult BeginFile(const WCHAR* path, int unused1, int unused2, std::uint32_t flags);
  // Writes to the caller's stream.
  virtual XmlResult BeginStream(ECStream* stream, int unused1, int unused2, std::uint32_t flags);
  // Ends the output and closes a file of the generator's own. XML_E_STATE when elements are still
  // open (nothing more is written for them); otherwise XML_E_FILE when a write came up short, or
  // the result of closing the file.
  virtual XmlResult EndDocument();
  virtual XmlResult WriteElement(const ECString& name, ECAttributeList& attributes);
  virtual XmlResult StartElement(const ECString& name);
  // XML_E_STATE without a start tag waiting for its attributes.
  virtual XmlResult AddAttribute(const WCHAR* name, const WCHAR* value);
  // Ends the innermost open element, whatever the name.
  virtual XmlResult EndElement(const ECString& name);
  virtual XmlResult CharactersStream(ECStream* stream);
  virtual XmlResult Characters(const ECString& text);
  virtual int GetOutputSize();

 private:
  XmlResult BeginOn(ECStream* stream, std::uint32_t flags);
  XmlResult FlushPendingStartTag();

  bool pendingStartTag_ = false;
  ECStream* stream_ = nullptr;
  std::unique_ptr<ECStream> ownedStream_;
  std::vector<ECString> elements_;  // open elements, innermost last
  bool keepStack_ = false;
  bool borrowedStream_ = false;
  std::unique_ptr<CXMLWriter> writer_;
  ECString pendingName_;
  ECAttributeList pendingAttributes_;
};

}  // namespace ashgrove
