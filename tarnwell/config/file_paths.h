// Path pieces of the file layer.
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"

namespace tarnwell {

// The path without its last component, as the shell removes a file spec: "C:\a\b" gives "C:\a",
// "C:\a" gives "C:\", "\a" gives "\", "C:a" gives "C:", "a" gives "". nullopt when nothing can be
// removed ("C:\", "\", "").
std::optional<std::u16string> BtParentPath(std::u16string_view path);

}  // namespace tarnwell
