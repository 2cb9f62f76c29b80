#include "tarnwell/sync/sync_lines.h"

#include <stdio.h>

#include <algorithm>

#include "tarnwell/sync/sync_store.h"

namespace tarnwell::sync_lines {

namespace {

// Feeds bytes from next() (-1 at the end) into a line by the grammar.
template <class Next>
bool ReadLine(Next next, std::string* line, bool endAtFF) {
  line->clear();
  int c = next();
  if (c < 0) return false;
  for (; c >= 0; c = next()) {
    if (c == '\r') {
      next();  // taken to be the LF
      break;
    }
    if (c == 0xFF && endAtFF) break;
    line->push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

bool ReadRawLine(FILE* file, std::string* line, bool endAtFF) {
  // The stream is locked once for the line rather than once for each byte: the tables are searched
  // from their start for every object of a session.
  flockfile(file);
  const bool read = ReadLine(
      [file] {
        const int c = getc_unlocked(file);
        return c == EOF ? -1 : c;
      },
      line, endAtFF);
  funlockfile(file);
  return read;
}

bool ReadRawLine(std::string_view bytes, std::size_t* at, std::string* line, bool endAtFF) {
  return ReadLine([&] { return *at < bytes.size() ? static_cast<unsigned char>(bytes[(*at)++]) : -1; }, line,
                  endAtFF);
}

Prop SplitProp(const std::string& line) {
  const std::size_t colon = line.find(':');
  Prop prop;
  prop.name = line.substr(0, std::min<std::size_t>(colon, SYNC_MAX_NAME - 1));
  if (colon != std::string::npos) prop.value = line.substr(colon + 1, SYNC_MAX_VALUE - 1);
  return prop;
}

}  // namespace tarnwell::sync_lines
