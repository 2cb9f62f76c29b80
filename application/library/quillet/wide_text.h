// The small string operations that the converters share: substrings, prefix tests, splitting,
// number reading and the 7-bit tests that decide whether a value needs an encoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

using WString = std::u16string;
using WStringList = std::vector<WString>;

// An ASCII literal as wide text.
WString Ascii(std::string_view text);

bool WstrContains(std::u16string_view text, std::u16string_view part);
bool WstrStartsWith(std::u16string_view text, std::u16string_view prefix);
// count characters from start; empty when the range does not lie wholly inside the text.
WString WstrMid(std::u16string_view text, long long start, long long count);
// Leading blanks, an optional sign and decimal digits, as "%d" reads them; -1 when nothing is
// read. Values beyond the 32-bit range are clamped.
int WstrToInt(std::u16string_view text);
// True when no character has a bit of 0xFF80 set (0xFF00 with eightBit).
bool WstrIsAscii(std::u16string_view text, bool eightBit = false);
// 7-bit and without a CR LF pair.
bool WstrIsPlainLine(std::u16string_view text);

// The pieces between separators; ":" cuts only at its first occurrence (two pieces, the first
// empty when there is no colon). An empty text gives no pieces.
WStringList WstrSplit(std::u16string_view separator, std::u16string_view text);
// The piece at index, or empty.
WString WstrListAt(const WStringList& list, std::size_t index);

// Characters that a Windows file name cannot hold: controls, DEL and <>:"/\|?*.
bool IsFileNameForbidden(char16_t c);

WString ToUpperAscii(std::u16string_view text);
void ReplaceAll(WString& text, std::u16string_view find, std::u16string_view replacement);

}  // namespace quillet
