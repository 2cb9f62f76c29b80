#include "application/library/quillet/quoted_printable.h"

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/narrow_text.h"

namespace quillet {

namespace {

void AppendEscape(WString& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back(u'=');
  out.push_back(static_cast<char16_t>(kHex[byte >> 4]));
  out.push_back(static_cast<char16_t>(kHex[byte & 15]));
}

}  // namespace

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

WString EncodeQuotedPrintable(std::u16string_view text, std::u16string_view charset, bool raw) {
  if (text.empty() || WstrIsPlainLine(text)) return WString(text);
  return EncodeQuotedPrintableBytes(EncodeCharset(charset, text), raw);
}

WString EncodeQuotedPrintableBytes(std::string_view bytes, bool raw) {
  WString out;
  out.reserve(bytes.size() * 3);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x20 || byte == '=' || byte > 0x7E) {
      AppendEscape(out, byte);
    } else if (byte == '\\') {
      if (raw) {
        AppendEscape(out, byte);
        continue;
      }
      const char next = at + 1 < bytes.size() ? bytes[at + 1] : '\0';
      if (next == '\\') {
        out += u"=5C=5C";
        ++at;
      } else if (next == ';' || next == ':') {
        AppendEscape(out, static_cast<unsigned char>(next));
        ++at;
      }
      // A backslash before any other byte escapes nothing and is dropped.
    } else if (byte == ':' && raw) {
      AppendEscape(out, byte);
    } else {
      out.push_back(static_cast<char16_t>(byte));
    }
  }
  return out;
}

std::string DecodeQuotedPrintableBytes(std::string_view text, bool raw) {
  std::string bytes;
  bytes.reserve(text.size());
  bool escapeHeld = false;
  auto flushHeld = [&] {
    if (escapeHeld) bytes.push_back('\\');  // an encoded backslash that escapes no encoded character
    escapeHeld = false;
  };
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '=') {
      if (at + 1 == text.size()) break;  // a lone "=" at the very end
      if (raw) {
        // A soft line break: "=", optional blanks, the line end.
        std::size_t after = at + 1;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        if (const auto lineBreak = LineBreakAt(text, after); lineBreak || after == text.size()) {
          at = after + lineBreak;
          continue;
        }
      }
      const int high = HexDigitValue(static_cast<unsigned char>(text[at + 1]));
      const int low = at + 2 < text.size() ? HexDigitValue(static_cast<unsigned char>(text[at + 2])) : -1;
      if (high < 0 || low < 0) {
        flushHeld();
        bytes.push_back('=');  // not an escape: kept as it stands
        ++at;
        continue;
      }
      const int value = high * 16 + low;
      if (value == '\\' && !raw && !escapeHeld) {
        escapeHeld = true;
      } else {
        bytes.push_back(static_cast<char>(value));
        escapeHeld = false;
      }
      at += 3;
      continue;
    }
    flushHeld();
    if (c == '\\' && !raw && at + 1 < text.size() && (text[at + 1] == ':' || text[at + 1] == ';' || text[at + 1] == '\\')) {
      bytes.push_back(text[at + 1]);
      at += 2;
      continue;
    }
    bytes.push_back(c);
    ++at;
  }
  flushHeld();
  return bytes;
}

WString DecodeQuotedPrintable(std::u16string_view text, std::u16string_view charset, bool raw) {
  if (text.empty()) return WString(text);
  if (!WstrIsAscii(text)) return DecodeCharset(EncodeCharset(charset, text), charset);
  const std::string ascii(text.begin(), text.end());
  return DecodeCharset(DecodeQuotedPrintableBytes(ascii, raw), charset);
}

}  // namespace quillet
