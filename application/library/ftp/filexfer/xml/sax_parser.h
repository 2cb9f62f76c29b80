// A SAX-style parser: reads a document from a file or a stream through the tokenizer and reports
// it, event by event, to a document handler. It checks no structure: end tags need not match and
// any number of top-level elements is accepted.
#pragma once

#include <cstdint>
#include <memory>

#include "application/library/ftp/filexfer/xml/document_handler.h"
#include "application/library/ftp/filexfer/xml/ec_stream.h"
#include "application/library/ftp/filexfer/xml/xml_tokenizer.h"

namespace ashgrove {

class ECSAXXMLParser {
 public:
  virtual ~ECSAXXMLParser();
  virtual XmlResult SetDocumentHandler(ECBaseDocumentHandler* handler);
  // 0 on success; XML_E_FILE when the file does not open; XML_E_OUTOFMEMORY when memory runs out
  // (the parse ends there and a file of the parser's own is closed); XML_E_DOCUMENT when the
  // document cannot be started (fewer than 2 bytes, not beginning with "<", UTF-16); otherwise the
  // first non-zero answer of the handler.
  virtual XmlResult ParseFile(const WCHAR* path);
  virtual XmlResult Parse(ECStream* stream);
  // As ParseFile on a stream that stays the caller's.
  virtual XmlResult ParseStream(ECStream* stream);
  // Runs the token loop on the current document.
  virtual XmlResult ContinueParse();
  virtual XmlResult SetOption(std::uint32_t option);
  virtual XmlResult SetTextLimit(int limit);
  virtual int GetPosition();
  // Closes a file the parser opened and drops the tokenizer.
  virtual void Reset();

 private:
  XmlResult StartDocument();
  XmlResult RunParse();
  // Runs a parse step; one that runs out of memory drops the document.
  template <class Step>
  XmlResult Guarded(Step&& step);

  ECBaseDocumentHandler* handler_ = nullptr;  // not owned
  std::uint32_t option_ = 0;
  std::unique_ptr<ECStream> ownedStream_;  // a file the parser opened itself
  ECStream* stream_ = nullptr;
  std::unique_ptr<CBaseTokenizer> tokenizer_;
  int position_ = 0;
  int textLimit_ = -1;
};

}  // namespace ashgrove
