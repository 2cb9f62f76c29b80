// Name patterns as FindFirstFile matches them: "*" and "?" with the DOS rules ("*.*" matches every
// name, "?" also matches nothing before a period or the end, "a." matches "a", "*.txt" looks at
// the final extension only), compared without case.
#pragma once

#include <string_view>

namespace platform::files {

bool MatchesPattern(std::u16string_view pattern, std::u16string_view name);

}  // namespace platform::files
