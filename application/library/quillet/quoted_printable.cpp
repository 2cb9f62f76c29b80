#include "application/library/quillet/quoted_printable.h"

#include "application/library/quillet/charsets.h"

namespace quillet {

namespace {

void AppendEscape(WString& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back(u'=');
  out.push_back(static_cast<char16_t>(kHex[byte >> 4]));
  out.push_back(static_cast<char16_t>(kHex[byte & 15]));
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Length of the line break at at (CR LF, LF or CR), 0 when there is none.
std::size_t LineBreakAt(std::u16string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == u'\r') return at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
  return text[at] == u'\n' ? 1 : 0;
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
  const std::string bytes = EncodeCharset(charset, text);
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

WString DecodeQuotedPrintable(std::u16string_view text, std::u16string_view charset, bool raw) {
  if (text.empty()) return WString(text);
  if (!WstrIsAscii(text)) return DecodeCharset(EncodeCharset(charset, text), charset);

  std::string bytes;
  bytes.reserve(text.size());
  bool escapeHeld = false;
  for (std::size_t at = 0; at < text.size();) {
    const char16_t c = text[at];
    if (c == u'=') {
      if (at + 1 == text.size()) break;  // a lone "=" at the very end
      if (raw) {
        // A soft line break: "=", optional blanks, the line end.
        std::size_t after = at + 1;
        while (after < text.size() && IsBlank(text[after])) ++after;
        if (const auto lineBreak = LineBreakAt(text, after); lineBreak || after == text.size()) {
          at = after + lineBreak;
          continue;
        }
      }
      const int high = HexDigitValue(text[at + 1]);
      const int low = at + 2 < text.size() ? HexDigitValue(text[at + 2]) : -1;
      if (high < 0 || low < 0) {
        if (escapeHeld) bytes.push_back('\\');
        escapeHeld = false;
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
    if (escapeHeld) {
      bytes.push_back('\\');  // an encoded backslash that escapes no encoded character
      escapeHeld = false;
    }
    if (c == u'\\' && !raw && at + 1 < text.size() &&
        (text[at + 1] == u':' || text[at + 1] == u';' || text[at + 1] == u'\\')) {
      bytes.push_back(static_cast<char>(text[at + 1]));
      at += 2;
      continue;
    }
    bytes.push_back(static_cast<char>(c));
    ++at;
  }
  if (escapeHeld) bytes.push_back('\\');
  return DecodeCharset(bytes, charset);
}

}  // namespace quillet
