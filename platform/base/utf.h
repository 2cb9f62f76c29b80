// UTF-8 and UTF-16 code-unit level helpers shared by the text conversions: one code point at a
// time, with the invalid cases told apart so that strict and lenient callers share one decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded code point and the number of code units it took. valid is false for a broken
// sequence; then length is the length of its maximal valid prefix (at least 1), which is what one
// U+FFFD replaces.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
  bool valid;
};

Decoded DecodeUtf8(std::string_view text, std::size_t at);
Decoded DecodeUtf16(std::u16string_view text, std::size_t at);

void AppendUtf8(std::string& out, char32_t codePoint);
void AppendUtf16(std::u16string& out, char32_t codePoint);

// Whole texts, appended to out with U+FFFD for each broken sequence; true when there was one.
bool AppendUtf8AsUtf16(std::string_view in, std::u16string& out);
bool AppendUtf16AsUtf8(std::u16string_view in, std::string& out);

}  // namespace platform::text::utf
