// How the file calls take and give text: the A forms in the machine's ANSI code page, the W forms
// in UTF-16, and the Windows buffer rule for answers (the length without the terminator when the
// text fits, else the size needed including it).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::files {

std::u16string FromAnsi(LPCSTR text);   // null gives an empty string
std::u16string FromWide(LPCWSTR text);  // likewise
std::string ToAnsi(std::u16string_view text);

DWORD CopyOut(std::u16string_view text, LPWSTR buffer, DWORD bufferLength);
DWORD CopyOut(std::u16string_view text, LPSTR buffer, DWORD bufferLength);  // converted to ANSI

// Copies at most count - 1 units and a terminator (count > 0): fixed-size name fields.
void CopyTruncated(std::u16string_view text, WCHAR* out, std::size_t count);
void CopyTruncated(std::u16string_view text, CHAR* out, std::size_t count);

}  // namespace platform::files
