// The line grammar of the synchronisation store files, over a C stream or over bytes (the
// readers' fuzz targets use the latter).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarnwell::sync_lines {

// Reads one line: up to a CR (the byte after it skipped), a byte 0xFF (when endAtFF) or the end
// of the file. False when the file was already at its end.
bool ReadRawLine(FILE* file, std::string* line, bool endAtFF = true);
// The same over bytes from *at, which moves past the line.
bool ReadRawLine(std::string_view bytes, std::size_t* at, std::string* line, bool endAtFF = true);

// A line split at its first ':', the name cut to 271 characters and the value to 64063.
struct Prop {
  std::string name;
  std::string value;
};
Prop SplitProp(const std::string& line);

}  // namespace tarnwell::sync_lines
