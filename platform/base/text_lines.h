// Text files kept a line at a time, as the machine's stand-ins keep their records for the tests
// to read back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Appends `line` and its end to `file`, making its folder first. A file that cannot be written
// takes nothing.
void AppendTextLine(const std::filesystem::path& file, std::string_view line);

// The lines of `file` without their ends; none when it cannot be read.
std::vector<std::string> ReadTextLines(const std::filesystem::path& file);

}  // namespace platform
