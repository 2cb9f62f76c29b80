// An automation_client process driven by a test on the real clock, each step checked: started on
// the process's machine, asked one command at a time, its answer's line read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tarnwell/automation/client/client_commands.h"

namespace tarnwell::automation::testing {

// The client program at `program`, ready for commands; null (with a test failure) when it did not
// start.
inline std::unique_ptr<platform::testing::ChildProcess> StartAutomationClient(const std::string& program) {
  std::string error;
  auto client = LaunchAutomationClient(program, &error);
  EXPECT_TRUE(client) << error;
  return client;
}

// Sends a command and returns what follows `prefix` on the answer's line ("" with a test failure
// when none came in `timeoutMs`).
inline std::string Ask(platform::testing::ChildProcess& client, const std::string& command, const std::string& prefix,
                       DWORD timeoutMs = kClientAnswerMs) {
  const auto line = AskClient(client, command, prefix, timeoutMs);
  EXPECT_TRUE(line) << command << "\n" << client.Describe();
  return line.value_or("");
}

}  // namespace tarnwell::automation::testing
