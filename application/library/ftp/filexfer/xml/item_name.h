// The rule for a name that arrives from a remote peer and will name a local file or folder: one
// path component that Windows can hold and that cannot reach outside its folder.
#pragma once

#include <string_view>

namespace ashgrove {

// False for an empty name, ".", "..", a name holding "\", "/", ":" or a control character, a
// name ending in a dot or a blank, and a reserved device name ("CON", "prn.txt", "COM1" ...).
bool IsSafeItemName(std::u16string_view name);

}  // namespace ashgrove
