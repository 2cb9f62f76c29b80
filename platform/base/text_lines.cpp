/*
 * Appends to and reads back text files one line at a time, with no handle kept open between calls.
 */
#include "platform/base/text_lines.h"

#include <fstream>

namespace platform {

void AppendTextLine(const std::filesystem::path& file, std::string_view line) {
  std::error_code ignored;
  // A bare file name has no parent folder to make, so a failure here is ignored and the open below
  // decides.
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::app) << line << '\n';
}

std::vector<std::string> ReadTextLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace platform
