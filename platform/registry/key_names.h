// Names of keys and values: how they compare, how a key path splits, and their stored form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::registry {

inline constexpr std::size_t kMaxKeyNameLength = 255;      // one path component, in characters
inline constexpr std::size_t kMaxValueNameLength = 16383;  // in characters

// The form names are compared and sorted by: each UTF-16 unit upper-cased, as big-endian bytes,
// so that byte order is the order of the upper-case units.
std::string FoldedName(std::u16string_view name);

// Splits a key path at its backslashes. One trailing backslash is allowed; an empty path gives no
// components. ERROR_BAD_PATHNAME for a leading backslash or an empty component,
// ERROR_INVALID_PARAMETER for a component longer than kMaxKeyNameLength.
DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& components);

// Names are stored as UTF-8. Names that are not valid UTF-16 (a lone surrogate) cannot be stored:
// false.
bool StoredName(std::u16string_view name, std::string& out);
std::u16string NameFromStored(std::string_view stored);

}  // namespace platform::registry
