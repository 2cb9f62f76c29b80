// An automation_client process driven by a test on the real clock: started on the process's
// machine, asked one command at a time, its answer's line read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/machine.h"
#include "platform/testing/child_process.h"

namespace tarnwell::automation::testing {

inline constexpr DWORD kClientAnswerMs = 30000;

// The client program at `program`, ready for commands; null (with a test failure) when it did
// not start.
inline std::unique_ptr<platform::testing::ChildProcess> StartAutomationClient(const std::string& program) {
  std::string error;
  platform::testing::ChildOptions options;
  options.environment = {{"PLATFORM_ROOT", platform::MachineRoot().string()}};
  auto client = platform::testing::ChildProcess::Start({program}, options, &error);
  EXPECT_TRUE(client) << error;
  if (client) {
    EXPECT_TRUE(client->WaitLine("ready=", kClientAnswerMs));
  }
  return client;
}

// Sends a command and returns what follows `prefix` on the answer's line ("" with a test failure
// when none came in `timeoutMs`).
inline std::string Ask(platform::testing::ChildProcess& client, const std::string& command, const std::string& prefix,
                       DWORD timeoutMs = kClientAnswerMs) {
  EXPECT_TRUE(client.WriteLine(command));
  const auto line = client.WaitLine(prefix, timeoutMs);
  EXPECT_TRUE(line) << command << "\n" << client.Describe();
  return line.value_or("");
}

}  // namespace tarnwell::automation::testing
