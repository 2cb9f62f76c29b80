// Tokenizers: cut a document's byte stream into XML tokens. The stream is read in chunks; the
// window holds the decoded text not yet consumed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "application/library/ftp/filexfer/xml/ec_attribute_list.h"
#include "application/library/ftp/filexfer/xml/ec_stream.h"
#include "application/library/ftp/filexfer/xml/ec_string.h"
#include "application/library/ftp/filexfer/xml/utf8.h"

namespace ashgrove {

enum XmlTokenType : int {
  XML_TOKEN_END = 0,          // end of the document
  XML_TOKEN_TEXT = 1,         // character data, entities decoded
  XML_TOKEN_START_TAG = 2,    // the element name; the attributes go to the attribute list
  XML_TOKEN_END_TAG = 3,      // the element name
  XML_TOKEN_COMMENT = 4,      // "<!-- ... -->", the whole markup
  XML_TOKEN_CDATA = 5,        // "<![CDATA[ ... ]]>", the whole markup
  XML_TOKEN_DECLARATION = 6,  // "<!DOCTYPE ...>" and other "<!", the whole markup
  XML_TOKEN_PI = 7,           // "<? ... ?>", the whole markup
};

inline constexpr int kXmlFirstChunk = 2048;  // what the parser reads before the first token
inline constexpr int kXmlReadChunk = 2046;   // what each later read takes

class CBaseTokenizer {
 public:
  virtual ~CBaseTokenizer() = default;
  // Init and NextToken answer XML_E_OUTOFMEMORY when the text finds no room; the document cannot
  // be read on then.
  virtual XmlResult Init(std::string_view firstChunk, ECStream* stream) = 0;
  // Stored only: nothing limits the text yet.
  virtual void SetTextLimit(int limit) { textLimit_ = limit; }
  virtual XmlResult NextToken(int* type, ECString* text) = 0;
  // Moves the attributes of the last start tag into `list`.
  virtual XmlResult TakeAttributes(ECAttributeList& list) = 0;
  // Reads and decodes the next chunk behind the unconsumed text: 0 when bytes were read, 1 at the
  // end of the stream.
  virtual int ReadMore() = 0;

 protected:
  ECStream* stream_ = nullptr;  // not owned
  int textLimit_ = -1;
  std::u16string window_;
  std::size_t index_ = 0;
  bool pendingEnd_ = false;  // right after a self-closing start tag: its end tag comes next
  ECString pendingEndTag_;
  ECAttributeList attributes_;
};

class CXMLTokenizer : public CBaseTokenizer {
 public:
  XmlResult Init(std::string_view firstChunk, ECStream* stream) override;
  XmlResult NextToken(int* type, ECString* text) override;
  XmlResult TakeAttributes(ECAttributeList& list) override;
  int ReadMore() override;
  // Replaces the markup of a start tag ("<name a="v" ...>" or ".../>") by its name and appends its
  // attributes to the list. Returns whether the tag closes itself; std::bad_alloc when the text
  // finds no room (NextToken answers it).
  virtual bool ParseStartTag(const ECString& markup, ECString* name, ECAttributeList& attributes);

 protected:
  // Decodes a chunk of the document's bytes and appends the text.
  virtual void DecodeBytes(std::string_view bytes, std::u16string* out) = 0;

 private:
  enum class Classify { kToken, kNeedMore };
  struct Token {
    int type;
    std::u16string_view terminator;
  };
  XmlResult ReadToken(int* type, ECString* text);
  // The kind of token at the index, or that more text is needed to tell.
  Classify ClassifyToken(Token* token) const;
  // Where the token's terminator starts, relative to the index; npos when not in the window yet.
  std::size_t FindTerminator(const Token& token);

  // How far the terminator search has come (relative to the index) and, for start tags, the quote
  // it stands in, so that a search resumed after a read does not start again.
  std::size_t scanned_ = 0;
  char16_t quote_ = 0;
};

// Documents in UTF-8: a character cut by a chunk boundary is completed from the next chunk.
class CASCIITokenizer : public CXMLTokenizer {
 protected:
  void DecodeBytes(std::string_view bytes, std::u16string* out) override { decoder_.Decode(bytes, out); }

 private:
  Utf8StreamDecoder decoder_;
};

}  // namespace ashgrove
