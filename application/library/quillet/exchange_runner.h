// Test support: the exchange program (exchange_program.cpp, a caller of libquillet.so) run on
// this machine as a process of its own, with the items it receives and reports as files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/base/time_zone.h"
#include "platform/testing/child_process.h"

namespace quillet::testing {

class ExchangeRunner {
 public:
  explicit ExchangeRunner(std::filesystem::path items) : items_(std::move(items)) {}

  const std::filesystem::path& items() const { return items_; }

  // The program started with its arguments after the items folder (partner, anchor, kinds).
  std::unique_ptr<platform::testing::ChildProcess> Start(const std::vector<std::string>& arguments,
                                                         std::string* error) const {
    std::vector<std::string> argv = {QUILLET_EXCHANGE, items_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::testing::ChildOptions options;
    options.environment = {{"PLATFORM_ROOT", platform::MachineRoot().string()}};
    return platform::testing::ChildProcess::Start(argv, options, error);
  }
  // The program's report for its arguments.
  std::string Run(const std::vector<std::string>& arguments) const {
    std::string error;
    auto program = Start(arguments, &error);
    if (!program) return "not started: " + error;
    if (!program->WaitLine("done", platform::testing::kReadyMs)) return "no end: " + program->Describe();
    const auto status = program->WaitExit(platform::testing::kReadyMs);
    if (!status || *status != 0) return "failed: " + program->Describe();
    return program->Output();
  }
  // A received item of a kind: state and ID in the file name, the text as its content.
  void Receive(int kind, const std::string& name, const std::string& text) const {
    const std::filesystem::path folder = items_ / ("in-" + std::to_string(kind));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path items_;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The anchor text of the current local time.
inline std::string AnchorNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return text;
}

// Waits until the clock's second differs from the one at the call (times are kept in seconds).
inline void WaitForTheNextSecond() {
  SYSTEMTIME start{}, now{};
  GetSystemTime(&start);
  do {
    Sleep(20);
    GetSystemTime(&now);
  } while (now.wSecond == start.wSecond && now.wMinute == start.wMinute);
}

}  // namespace quillet::testing
