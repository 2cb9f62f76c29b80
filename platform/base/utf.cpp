/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. The whole-text loops decode at
 * a position, append the result in the other encoding and advance by the length the decoder
 * reports, remembering whether a sequence was broken. The strict functions discard the output in
 * that case, while the lenient ones keep it with its replacement characters.
 */
#include "platform/base/utf.h"

#include "platform/base/text.h"

namespace platform::text {

namespace utf {

namespace {

bool InRange(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

}  // namespace

// at must lie inside text. Only the second byte's range depends on the lead byte, which is enough
// to exclude overlong forms, surrogates and values above U+10FFFF.
Decoded DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need = 0;
  unsigned lo = 0x80, hi = 0xBF;  // range allowed for the second byte
  char32_t cp = 0;
  // C0 and C1 could only begin overlong forms, so they fall through to the last branch, as do
  // stray continuation bytes and F5 upwards.
  if (InRange(lead, 0xC2, 0xDF)) {
    need = 1;
    cp = lead & 0x1F;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;        // no overlong forms
    else if (lead == 0xED) hi = 0x9F;   // no surrogates
  } else if (InRange(lead, 0xF0, 0xF4)) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;        // no overlong forms
    else if (lead == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }

  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= text.size()) return {kReplacement, i, false};
    const unsigned char c = byte(at + i);
    const bool ok = i == 1 ? InRange(c, lo, hi) : InRange(c, 0x80, 0xBF);
    // The offending byte is not consumed, so decoding resumes at it: E2 41 gives U+FFFD and then
    // "A".
    if (!ok) return {kReplacement, i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, need + 1, true};
}

Decoded DecodeUtf16(std::u16string_view text, std::size_t at) {
  const char16_t unit = text[at];
  if (unit < 0xD800 || unit > 0xDFFF) return {unit, 1, true};
  // D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600. A high surrogate without its low
  // one, or a low one on its own, is replaced as a single unit.
  if (unit <= 0xDBFF && at + 1 < text.size()) {
    const char16_t low = text[at + 1];
    if (low >= 0xDC00 && low <= 0xDFFF)
      return {0x10000 + ((static_cast<char32_t>(unit - 0xD800) << 10) | (low - 0xDC00)), 2, true};
  }
  return {kReplacement, 1, false};
}

// The value is not checked; the decoders here yield no surrogates and nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool AppendUtf8AsUtf16(std::string_view in, std::u16string& out) {
  bool invalid = false;
  // Enough for the whole result: no sequence yields more units than it has bytes.
  out.reserve(out.size() + in.size());
  for (std::size_t at = 0; at < in.size();) {
    const auto d = DecodeUtf8(in, at);
    invalid |= !d.valid;
    AppendUtf16(out, d.codePoint);
    at += d.length;
  }
  return invalid;
}

bool AppendUtf16AsUtf8(std::u16string_view in, std::string& out) {
  bool invalid = false;
  // Only an estimate, as one unit may need three bytes; the string grows if necessary.
  out.reserve(out.size() + in.size() + in.size() / 2);
  for (std::size_t at = 0; at < in.size();) {
    const auto d = DecodeUtf16(in, at);
    invalid |= !d.valid;
    AppendUtf8(out, d.codePoint);
    at += d.length;
  }
  return invalid;
}

}  // namespace utf

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8) {
  std::u16string out;
  // Empty input is valid and gives an empty string, not nullopt.
  if (utf::AppendUtf8AsUtf16(utf8, out)) return std::nullopt;
  return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16) {
  std::string out;
  if (utf::AppendUtf16AsUtf8(utf16, out)) return std::nullopt;
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  utf::AppendUtf8AsUtf16(utf8, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  utf::AppendUtf16AsUtf8(utf16, out);
  return out;
}

std::size_t WideLength(LPCWSTR text) {
  if (!text) return 0;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::u16string FromWide(LPCWSTR text) { return text ? std::u16string(text, WideLength(text)) : std::u16string(); }

}  // namespace platform::text
