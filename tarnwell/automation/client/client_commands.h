// An automation_client process driven on the real clock without a test framework: started on the
// process's machine, asked one command at a time, its answer's line read back. (Tests use the
// checked forms of client_process.h.)
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/machine.h"
#include "platform/testing/child_process.h"

namespace tarnwell::automation::testing {

inline constexpr DWORD kClientAnswerMs = 30000;

// The client program at `program`, ready for commands; null (with a message) when it did not
// start or never said it was ready.
inline std::unique_ptr<platform::testing::ChildProcess> LaunchAutomationClient(const std::string& program,
                                                                               std::string* error) {
  platform::testing::ChildOptions options;
  options.environment = {{"PLATFORM_ROOT", platform::MachineRoot().string()}};
  auto client = platform::testing::ChildProcess::Start({program}, options, error);
  if (client && !client->WaitLine("ready=", kClientAnswerMs)) {
    *error = "the automation client did not get ready: " + client->Describe();
    client.reset();
  }
  return client;
}

// Sends a command and returns what follows `prefix` on the answer's line; nothing when the
// command could not be sent or no such line came in `timeoutMs`.
inline std::optional<std::string> AskClient(platform::testing::ChildProcess& client, const std::string& command,
                                            const std::string& prefix, DWORD timeoutMs = kClientAnswerMs) {
  if (!client.WriteLine(command)) return std::nullopt;
  return client.WaitLine(prefix, timeoutMs);
}

}  // namespace tarnwell::automation::testing
