// Test support: two machines on a served air with a test host (dunmere_test_host) on each,
// driven by the lines they read and print. Real clock: every wait is for a line, with a generous
// deadline.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/radio/service/radio_client.h"
#include "platform/radio/winradio/winradio_test_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "platform/testing/watched_process.h"

namespace dunmere::testing {

using platform::testing::ChildProcess;
using platform::testing::kReadyMs;

class TwoHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    air_ = platform::testing::MakeTempDir("dunmere-air");
    setenv("PLATFORM_AIR", air_.c_str(), 1);
    for (auto* machine : {&b_, &a_}) {
      platform::SetMachineRoot(machine->root());
      platform::radio::winradio::testing::SetRadioSettings(machine == &a_ ? "Alpha" : "Bravo", radioClass_);
    }
    alpha_ = Start(a_);
    bravo_ = Start(b_);
  }
  void TearDown() override {
    for (auto* host : {&alpha_, &bravo_})
      if (*host) {
        (*host)->WriteLine("quit");
        (*host)->Stop();
      }
    for (auto* machine : {&a_, &b_}) {
      std::string error;
      if (auto radio = platform::radio::service::RadioClient::Open(machine->root(), &error)) {
        if (const pid_t pid = radio->ServicePid()) platform::testing::EndServiceAndWait(pid, SIGTERM);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(air_, ec);
  }

  // A test host on the machine; `arguments` go to it (--no-window).
  std::unique_ptr<ChildProcess> Start(platform::testing::TempMachine& machine,
                                      const std::vector<std::string>& arguments = {}) {
    std::string error;
    platform::testing::ChildOptions options;
    options.environment = {{"PLATFORM_ROOT", machine.root().string()}, {"PLATFORM_AIR", air_.string()}};
    if (captureAlpha_ && &machine == &a_)
      options.environment.emplace_back("PLATFORM_BTSNOOP", (a_.root() / "capture.btsnoop").string());
    std::vector<std::string> argv{DUNMERE_TEST_HOST};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto host = ChildProcess::Start(argv, options, &error);
    EXPECT_TRUE(host) << error;
    if (host) {
      EXPECT_TRUE(host->WaitLine("ready", kReadyMs)) << host->Output();
    }
    return host;
  }

  // Sends a command and waits for the line that answers it.
  static std::string Ask(ChildProcess& host, const std::string& command, const std::string& answer,
                         DWORD waitMs = kReadyMs) {
    EXPECT_TRUE(host.WriteLine(command));
    const auto line = host.WaitLine(answer, waitMs);
    EXPECT_TRUE(line) << command << "\n" << host.Output();
    return line.value_or("");
  }

  static std::string Event(ChildProcess& host, int type, DWORD waitMs = kReadyMs) {
    const auto line = host.WaitLine("event " + std::to_string(type) + " ", waitMs);
    EXPECT_TRUE(line) << "event " << type << "\n" << host.Output();
    return line.value_or("");
  }

  // The host's count and checksum of what it received, once the count is `total` (or the last).
  static std::string SumWhenWhole(ChildProcess& host, std::size_t total) {
    std::string sum;
    for (int i = 0; i < 300; ++i) {
      sum = Ask(host, "sum", "sum ");
      if (sum.substr(0, sum.find(' ')) == std::to_string(total)) break;
      host.WaitLine("never printed", 100);
    }
    return sum;
  }

  static std::string Sum(std::size_t count, std::size_t size, std::uint32_t seed) {
    const auto data = platform::radio::winradio::testing::Pattern(count * size, seed);
    return std::to_string(data.size()) + " " +
           std::to_string(platform::radio::winradio::testing::Fnv(data.data(), data.size()));
  }

  std::uint32_t radioClass_ = 0x5A020C;  // both radios' class, set before SetUp
  bool captureAlpha_ = false;             // set before SetUp: A's radio writes <A's root>/capture.btsnoop
  platform::testing::TempMachine a_, b_;
  std::filesystem::path air_;
  std::unique_ptr<ChildProcess> alpha_, bravo_;
};

}  // namespace dunmere::testing
