// Test support: the mail store's control program (mail_store_control_main.cpp) run on this
// machine as a process of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/testing/child_process.h"

namespace platform::hosts::testing {

// The program's first output line, or "exit ..." when it failed.
inline std::string RunControlProgram(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  platform::testing::ChildOptions options;
  options.environment = {{"PLATFORM_ROOT", platform::MachineRoot().string()}};
  std::string error;
  auto child = platform::testing::ChildProcess::Start(args, options, &error);
  if (!child) return "not started: " + error;
  const auto status = child->WaitExit(platform::testing::kReadyMs);
  if (!status || *status != 0) return "exit " + child->Describe();
  const std::string output = child->Output();
  return output.substr(0, output.find('\n'));
}

}  // namespace platform::hosts::testing
