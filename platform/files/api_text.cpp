/*
 * Converts text between the callers' encodings and UTF-16 and writes answers into their buffers.
 * The wide and ANSI overloads share one template each for copying whole and for cutting short.
 */
#include "platform/files/api_text.h"

#include <algorithm>

#include "platform/base/text.h"

namespace platform::files {

std::u16string FromAnsi(LPCSTR text) { return text ? platform::text::AnsiToUtf16(text) : std::u16string(); }

std::u16string FromWide(LPCWSTR text) { return platform::text::FromWide(text); }

std::string ToAnsi(std::u16string_view text) { return platform::text::Utf16ToAnsi(text); }

namespace {

template <typename Char>
DWORD CopyUnits(std::basic_string_view<Char> text, Char* buffer, DWORD bufferLength) {
  // Nothing is written when the text does not fit. "abc" needs 4 units: a buffer of 3 returns 4, a
  // buffer of 4 returns 3.
  if (!buffer || text.size() + 1 > bufferLength) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

template <typename Char>
void Truncate(std::basic_string_view<Char> text, Char* out, std::size_t count) {
  // Without room for a terminator nothing is written; count - 1 would also wrap around.
  if (count == 0) return;
  std::size_t n = std::min(text.size(), count - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
}

}  // namespace

DWORD CopyOut(std::u16string_view text, LPWSTR buffer, DWORD bufferLength) {
  return CopyUnits<WCHAR>(text, buffer, bufferLength);
}

DWORD CopyOut(std::u16string_view text, LPSTR buffer, DWORD bufferLength) {
  // Converted before measuring, because the ANSI length can differ from the UTF-16 one.
  std::string ansi = ToAnsi(text);
  return CopyUnits<char>(ansi, buffer, bufferLength);
}

void CopyTruncated(std::u16string_view text, WCHAR* out, std::size_t count) { Truncate<WCHAR>(text, out, count); }

void CopyTruncated(std::u16string_view text, CHAR* out, std::size_t count) {
  std::string ansi = ToAnsi(text);
  Truncate<char>(ansi, out, count);
}

}  // namespace platform::files
