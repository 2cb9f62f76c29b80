// Test support: the machine's capture setting, and a capture read by the independent decoders, btmon and tshark, with every line
// that shows a frame they could not decode reported as a test failure.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/radio/capture/capture_setting.h"
#include "platform/registry/registry.h"

namespace platform::radio::capture {

// The current machine's capture setting: its radio service, started afterwards, writes there.
inline void SetMachineCaptureSetting(const std::filesystem::path& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCaptureKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::string text = path.string();
  RegSetValueExA(key, kCaptureValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

// Runs a shell command; its output (with errors) and exit status.
inline std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  return {output, ::pclose(pipe)};
}

// Whether the program can be run (tests of an independent decoder skip without it).
inline bool HasProgram(const std::string& program) { return RunCommand("command -v " + program).second == 0; }

// The lines of a command's output.
inline std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// tshark's fields of the frames that pass the display filter, one line per frame, the fields
// separated by tabs; both passes run, so reassembled messages are seen whole.
inline std::vector<std::string> TsharkFields(const std::filesystem::path& capture, const std::string& filter,
                                             std::initializer_list<const char*> fields) {
  std::string command = "tshark -n -2 -r '" + capture.string() + "' -Y '" + filter + "' -T fields";
  for (const char* field : fields) command += std::string(" -e ") + field;
  auto [output, status] = RunCommand("(" + command + " 2>/dev/null)");
  EXPECT_EQ(status, 0) << command;
  return Lines(output);
}

// Each line of output that holds one of the complaints, unless it holds one of the allowed texts.
inline void ExpectNoComplaint(const std::string& output, std::initializer_list<const char*> complaints,
                              std::initializer_list<const char*> allowed) {
  for (const std::string& line : Lines(output)) {
    bool isAllowed = false;
    for (const char* text : allowed) isAllowed = isAllowed || line.find(text) != std::string::npos;
    if (isAllowed) continue;
    for (const char* complaint : complaints) {
      EXPECT_EQ(line.find(complaint), std::string::npos) << line;
    }
  }
}

// btmon's decoding of the capture; it names a frame it cannot decode in the frame's lines.
inline std::string ExpectBtmonDecodes(const std::filesystem::path& capture) {
  auto [output, status] = RunCommand("btmon -r '" + capture.string() + "'");
  EXPECT_EQ(status, 0) << "btmon missing? run tools/setup\n" << output;
  ExpectNoComplaint(output, {"alformed", "nvalid", "short", "too long", "not decoded"},
                    {"Error code: Invalid Record Handle"});
  return output;
}

// tshark's full decoding of the capture.
inline std::string ExpectTsharkDecodes(const std::filesystem::path& capture) {
  auto [output, status] = RunCommand("tshark -n -V -r '" + capture.string() + "'");
  EXPECT_EQ(status, 0) << "tshark missing? run tools/setup\n" << output;
  ExpectNoComplaint(output, {"Malformed", "Dissector bug", "Expert Info (Error", "Expert Info (Warning"}, {});
  return output;
}

}  // namespace platform::radio::capture
