// Test support: documents in memory, and the tokens or events they produce.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/library/ftp/filexfer/xml/document_handler.h"
#include "application/library/ftp/filexfer/xml/ec_memory_file.h"
#include "application/library/ftp/filexfer/xml/xml_tokenizer.h"
#include "platform/base/text.h"

namespace ashgrove::testing {

inline std::unique_ptr<ECMemoryFile> MemoryDocument(std::string_view bytes) {
  auto file = std::make_unique<ECMemoryFile>();
  file->Write(bytes.data(), static_cast<int>(bytes.size()));
  file->Open(nullptr, u"rb");
  return file;
}

inline std::string Utf8(std::u16string_view text) { return platform::text::Utf16ToUtf8(text); }

struct Token {
  int type;
  std::string text;  // UTF-8 for readable failures
  bool operator==(const Token&) const = default;
};

// Every token of a document, read the way the parser reads it (a first chunk, then the stream).
inline std::vector<Token> Tokenize(std::string_view document) {
  auto stream = MemoryDocument(document);
  std::string first(kXmlFirstChunk, '\0');
  first.resize(static_cast<std::size_t>(stream->Read(first.data(), kXmlFirstChunk)));
  CASCIITokenizer tokenizer;
  tokenizer.Init(first, stream.get());
  std::vector<Token> tokens;
  for (;;) {
    int type = -1;
    ECString text;
    tokenizer.NextToken(&type, &text);
    if (type == XML_TOKEN_END) break;
    tokens.push_back({type, Utf8(text.view())});
  }
  return tokens;
}

// Records every event as a line: "start name a=v b=w", "end name", "text ...", "space ...".
class RecordingHandler : public ECDocumentHandler {
 public:
  std::vector<std::string> events;
  int answerToStart = 0;

  using ECBaseDocumentHandler::Characters;
  int Characters(const ECString& text) override { return Record("text " + Utf8(text.view())); }
  int IgnorableWhitespace(const ECString& text) override { return Record("space " + Utf8(text.view())); }
  int StartDocument() override { return Record("begin"); }
  int EndDocument() override { return Record("finish"); }
  int StartElement(const ECString& name, ECAttributeList& attributes) override {
    std::string line = "start " + Utf8(name.view());
    const ECString* value = attributes.GetFirstValue();
    for (const ECString* n = attributes.GetFirstName(); n != nullptr; n = attributes.GetNextName()) {
      line += " " + Utf8(n->view()) + "=" + Utf8(value->view());
      value = attributes.GetNextValue();
    }
    Record(line);
    return answerToStart;
  }
  int EndElement(const ECString& name) override { return Record("end " + Utf8(name.view())); }

 private:
  int Record(std::string line) {
    events.push_back(std::move(line));
    return 0;
  }
};

}  // namespace ashgrove::testing
