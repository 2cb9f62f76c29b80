#include "application/library/ftp/filexfer/xml/sax_parser.h"

#include <new>

#include "application/library/ftp/filexfer/xml/ec_file.h"

namespace ashgrove {
namespace {

bool HoldsNonWhitespace(const ECString& text) {
  for (WCHAR c : text.view())
    if (!IsWideSpace(c)) return true;
  return false;
}

ECBaseDocumentHandler& NoHandler() {
  static ECBaseDocumentHandler handler;
  return handler;
}

}  // namespace

ECSAXXMLParser::~ECSAXXMLParser() { Reset(); }

XmlResult ECSAXXMLParser::SetDocumentHandler(ECBaseDocumentHandler* handler) {
  handler_ = handler;
  return XML_OK;
}

XmlResult ECSAXXMLParser::SetOption(std::uint32_t option) {
  option_ = option;
  return XML_OK;
}

XmlResult ECSAXXMLParser::SetTextLimit(int limit) {
  textLimit_ = limit;
  if (tokenizer_) tokenizer_->SetTextLimit(limit);
  return XML_OK;
}

int ECSAXXMLParser::GetPosition() { return position_; }

void ECSAXXMLParser::Reset() {
  tokenizer_.reset();
  stream_ = nullptr;
  ownedStream_.reset();  // closes the file
}

template <class Step>
XmlResult ECSAXXMLParser::Guarded(Step&& step) {
  const XmlResult result = XmlNoThrow(step);
  if (result == XML_E_OUTOFMEMORY) Reset();
  return result;
}

XmlResult ECSAXXMLParser::ParseFile(const WCHAR* path) {
  return Guarded([&] {
    Reset();
    auto file = std::unique_ptr<ECFile>(new (std::nothrow) ECFile());
    if (!file) return XML_E_OUTOFMEMORY;
    if (XmlResult opened = file->Open(path, u"rb"); opened != XML_OK) return opened;
    stream_ = file.get();
    if (XmlResult started = StartDocument(); started != XML_OK) {
      stream_ = nullptr;
      return started;  // the file closes here
    }
    ownedStream_ = std::move(file);
    ECBaseDocumentHandler& handler = handler_ != nullptr ? *handler_ : NoHandler();
    if (int result = handler.StartDocument(); result != 0) return result;
    return RunParse();
  });
}

XmlResult ECSAXXMLParser::Parse(ECStream* stream) { return ParseStream(stream); }

XmlResult ECSAXXMLParser::ParseStream(ECStream* stream) {
  return Guarded([&] {
    Reset();
    if (stream == nullptr) return XML_E_DOCUMENT;
    stream_ = stream;
    if (XmlResult started = StartDocument(); started != XML_OK) {
      stream_ = nullptr;
      return started;
    }
    ECBaseDocumentHandler& handler = handler_ != nullptr ? *handler_ : NoHandler();
    if (int result = handler.StartDocument(); result != 0) return result;
    return RunParse();
  });
}

XmlResult ECSAXXMLParser::StartDocument() {
  char first[kXmlFirstChunk];
  const int n = stream_->Read(first, kXmlFirstChunk);
  // Only UTF-8 documents that begin with their first tag: no byte-order mark, no leading blank.
  if (n < 2 || first[0] != '<' || first[1] == 0) return XML_E_DOCUMENT;
  position_ = 0;
  tokenizer_.reset(new (std::nothrow) CASCIITokenizer());
  if (!tokenizer_) return XML_E_OUTOFMEMORY;
  tokenizer_->SetTextLimit(textLimit_);
  return tokenizer_->Init(std::string_view(first, static_cast<std::size_t>(n)), stream_);
}

XmlResult ECSAXXMLParser::ContinueParse() {
  return Guarded([&] { return RunParse(); });
}

XmlResult ECSAXXMLParser::RunParse() {
  if (!tokenizer_) return XML_E_DOCUMENT;
  ECBaseDocumentHandler& handler = handler_ != nullptr ? *handler_ : NoHandler();
  for (;;) {
    int type = XML_TOKEN_END;
    ECString text;
    if (XmlResult read = tokenizer_->NextToken(&type, &text); read != XML_OK) return read;
    int result = 0;
    switch (type) {
      case XML_TOKEN_END:
        handler.EndDocument();
        Reset();
        return XML_OK;
      case XML_TOKEN_TEXT:
        result = HoldsNonWhitespace(text) ? handler.Characters(text) : handler.IgnorableWhitespace(text);
        break;
      case XML_TOKEN_START_TAG: {
        ECAttributeList attributes;
        if (XmlResult taken = tokenizer_->TakeAttributes(attributes); taken != XML_OK) return taken;
        result = handler.StartElement(text, attributes);
        break;
      }
      case XML_TOKEN_END_TAG: result = handler.EndElement(text); break;
      default: break;  // comments, CDATA, declarations, processing instructions
    }
    if (result != 0) return result;
  }
}

}  // namespace ashgrove
