// What the Windows-stack security scenarios share beside machine A's bridges (guarded_server.h)
// and clients (server_machines.h): the scenario's own air and the security client's
// authorisation questions and answers.
#pragma once


#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/server_machines.h"
#include "tests/scenarios/trace_lines.h"

namespace scenarios {

inline constexpr DWORD kSecurityWaitMs = 60000;

// The scenario's own air: a folder that the radio processes started from here use, removed at
// the end (once they have gone).
class ScenarioAir {
 public:
  explicit ScenarioAir(const std::string& name) : folder_(platform::testing::MakeTempDir(name)) {
    setenv("PLATFORM_AIR", folder_.c_str(), 1);
  }
  ~ScenarioAir() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ScenarioAir(const ScenarioAir&) = delete;
  ScenarioAir& operator=(const ScenarioAir&) = delete;

 private:
  std::filesystem::path folder_;
};

inline constexpr char kAuthorizeQuestion[] = "event sec.BTAuthorizeRequest=";

// The security client's next authorisation question (the text after the event's name).
inline std::string NextQuestion(platform::testing::ChildProcess& security) {
  const auto asked = security.WaitLine(kAuthorizeQuestion, kSecurityWaitMs);
  EXPECT_TRUE(asked) << security.Describe();
  return asked.value_or("");
}

// The security client's answer for the device: authorised with the trusted mask, or refused.
inline void AnswerAuthorisation(platform::testing::ChildProcess& security, const platform::hci::BdAddr& device,
                                bool authorised, std::uint32_t maskLow = 0) {
  using tarnwell::automation::testing::Ask;
  EXPECT_EQ(Ask(security,
                "call sec BTAuthorizeRequestCallback " + HexBytes(device) + " 00:00:00 00:00 " +
                    std::to_string(maskLow) + "u 0u " + (authorised ? "1" : "0"),
                "sec.BTAuthorizeRequestCallback="),
            "0x00000000");
}

// How many times the client's output so far holds the event (its line's start).
inline std::size_t EventsSoFar(const platform::testing::ChildProcess& client, const std::string& event) {
  const std::string output = client.Output();
  std::size_t count = 0;
  for (std::size_t at = output.find(event); at != std::string::npos; at = output.find(event, at + 1)) ++count;
  return count;
}

}  // namespace scenarios
