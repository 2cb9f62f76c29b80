// For tests: what Debian's lnkinfo (liblnk-utils) reads of a link file, an outside reader of the
// format that checks ours.
#pragma once

#include <stdio.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace platform::testing {

// lnkinfo's report of the file (its error output too), texts read as Windows-1252.
inline std::string LnkinfoReport(const std::filesystem::path& file) {
  std::string out;
  const std::string command = "lnkinfo -c windows-1252 '" + file.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> chunk{};
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) out.append(chunk.data(), n);
  return out;
}

// A field of the report ("Local path : C:\x" gives "C:\x"), empty when it printed none.
inline std::string LnkField(const std::string& report, const std::string& field) {
  size_t at = 0;
  while ((at = report.find(field, at)) != std::string::npos) {
    const size_t colon = report.find(':', at);
    const size_t end = report.find('\n', at);
    if (colon != std::string::npos && colon < end &&
        report.substr(at + field.size(), colon - at - field.size()).find_first_not_of(" \t") == std::string::npos) {
      // lnkinfo puts one blank after the colon; the value keeps its own.
      return colon + 2 <= end ? report.substr(colon + 2, end - colon - 2) : std::string();
    }
    at = end;
  }
  return {};
}

}  // namespace platform::testing
