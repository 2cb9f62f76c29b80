// Case rules of Windows names: the file system and the registry compare names by their upper-case
// form, one UTF-16 unit at a time, and list folders and subkeys sorted the same way.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::text {

// The upper-case form of one UTF-16 unit (Latin, Greek and Cyrillic letters; others unchanged).
WCHAR UpcaseUnit(WCHAR c);
std::u16string Upcase(std::u16string_view name);

bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 as the folder listing orders names: by their upper-case units.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace platform::text
