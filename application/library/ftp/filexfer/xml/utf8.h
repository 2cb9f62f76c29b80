// UTF-8 conversion of the library: documents on disk are UTF-8, text inside is UTF-16.
// Characters outside the Basic Multilingual Plane are four bytes in UTF-8 and a surrogate pair in
// UTF-16. Malformed: overlong forms, encoded surrogates, U+FFFE, U+FFFF, values above U+10FFFF,
// stray continuation bytes and cut sequences.
#pragma once

#include <string>
#include <string_view>

#include "application/library/ftp/filexfer/xml/xml_codes.h"

namespace ashgrove {

// Decodes one character at bytes[at]: XML_OK with the code point and the bytes it took, or
// XML_E_MALFORMED (nothing consumed).
XmlResult Utf8DecodeChar(std::string_view bytes, std::size_t at, char32_t* codePoint, std::size_t* length);

// Decodes a whole string, stopping at the first malformed sequence: the text before it is in
// *out and the result is XML_E_MALFORMED (XML_E_OUTOFMEMORY when the text finds no room).
XmlResult Utf8DecodeString(std::string_view bytes, std::u16string* out);

// Encodes UTF-16 text; a lone surrogate (which no UTF-8 can carry) is written as U+FFFD.
std::string Utf8EncodeString(std::u16string_view text);

// Decodes a byte stream chunk by chunk: a sequence cut by a chunk boundary is completed with the
// next chunk, so the text comes out as if the stream had been decoded at once. Each malformed
// sequence becomes one U+FFFD and decoding goes on after it.
class Utf8StreamDecoder {
 public:
  void Decode(std::string_view chunk, std::u16string* out);
  // The end of the stream: a sequence still waiting for its rest becomes U+FFFD.
  void Finish(std::u16string* out);

 private:
  std::string pending_;
};

}  // namespace ashgrove
