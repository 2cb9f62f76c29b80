#include "application/library/ftp/filexfer/xml/utf8.h"

#include "platform/base/utf.h"

namespace ashgrove {
namespace {

namespace utf = platform::text::utf;

bool IsNonCharacter(char32_t cp) { return cp == 0xFFFE || cp == 0xFFFF; }

bool IsLeadByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0xC2 && b <= 0xF4;
}

}  // namespace

XmlResult Utf8DecodeChar(std::string_view bytes, std::size_t at, char32_t* codePoint, std::size_t* length) {
  if (at >= bytes.size()) return XML_E_MALFORMED;
  const utf::Decoded d = utf::DecodeUtf8(bytes, at);
  if (!d.valid || IsNonCharacter(d.codePoint)) return XML_E_MALFORMED;
  *codePoint = d.codePoint;
  *length = d.length;
  return XML_OK;
}

XmlResult Utf8DecodeString(std::string_view bytes, std::u16string* out) {
  out->clear();
  return XmlNoThrow([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      char32_t cp = 0;
      std::size_t length = 0;
      if (Utf8DecodeChar(bytes, at, &cp, &length) != XML_OK) return XML_E_MALFORMED;
      utf::AppendUtf16(*out, cp);
      at += length;
    }
    return XML_OK;
  });
}

std::string Utf8EncodeString(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t at = 0; at < text.size();) {
    const utf::Decoded d = utf::DecodeUtf16(text, at);
    utf::AppendUtf8(out, d.valid ? d.codePoint : utf::kReplacement);
    at += d.length;
  }
  return out;
}

void Utf8StreamDecoder::Decode(std::string_view chunk, std::u16string* out) {
  std::string joined;
  std::string_view data = chunk;
  if (!pending_.empty()) {
    joined = pending_ + std::string(chunk);
    pending_.clear();
    data = joined;
  }
  out->reserve(out->size() + data.size());
  for (std::size_t at = 0; at < data.size();) {
    const utf::Decoded d = utf::DecodeUtf8(data, at);
    if (!d.valid && at + d.length == data.size() && IsLeadByte(data[at])) {
      pending_.assign(data.substr(at));  // the rest comes with the next chunk
      return;
    }
    utf::AppendUtf16(*out, d.valid && !IsNonCharacter(d.codePoint) ? d.codePoint : utf::kReplacement);
    at += d.length;
  }
}

void Utf8StreamDecoder::Finish(std::u16string* out) {
  if (!pending_.empty()) out->push_back(static_cast<char16_t>(utf::kReplacement));
  pending_.clear();
}

}  // namespace ashgrove
