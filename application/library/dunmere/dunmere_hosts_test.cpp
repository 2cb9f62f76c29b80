// Two machines on a served air, a test host on each: a server of service 9 (the audio gateway,
// which listens without authentication) on A is found by B's client of service 14 by class; both
// hosts see the other's address; 18 sends of 60000 bytes each way arrive whole, one event 6 per
// send in order; B's close gives B event 4 and A event 3; deregistration withdraws the record.
// Real clock: every wait is for a line the hosts print.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "platform/radio/service/radio_client.h"
#include "platform/radio/winradio/winradio_test_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "platform/testing/watched_process.h"

namespace dunmere {
namespace {

using platform::testing::ChildProcess;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;

class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    air_ = platform::testing::MakeTempDir("dunmere-air");
    setenv("PLATFORM_AIR", air_.c_str(), 1);
    for (auto* machine : {&b_, &a_}) {
      platform::SetMachineRoot(machine->root());
      platform::radio::winradio::testing::SetRadioSettings(machine == &a_ ? "Alpha" : "Bravo", 0x5A020C);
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

  std::unique_ptr<ChildProcess> Start(platform::testing::TempMachine& machine) {
    std::string error;
    platform::testing::ChildOptions options;
    options.environment = {{"PLATFORM_ROOT", machine.root().string()}, {"PLATFORM_AIR", air_.string()}};
    auto host = ChildProcess::Start({DUNMERE_TEST_HOST}, options, &error);
    EXPECT_TRUE(host) << error;
    if (host) {
      EXPECT_TRUE(host->WaitLine("ready", kReadyMs)) << host->Output();
    }
    return host;
  }

  // Sends a command and waits for the line that answers it.
  static std::string Ask(ChildProcess& host, const std::string& command, const std::string& answer) {
    EXPECT_TRUE(host.WriteLine(command));
    const auto line = host.WaitLine(answer, kReadyMs);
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

  platform::testing::TempMachine a_, b_;
  std::filesystem::path air_;
  std::unique_ptr<ChildProcess> alpha_, bravo_;
};

TEST_F(Hosts, AServerOnOneMachineServesTheOthersClientFoundByClass) {
  ASSERT_TRUE(alpha_ && bravo_);
  const std::string alphaAddress = Ask(*alpha_, "address", "address ");
  const std::string bravoAddress = Ask(*bravo_, "address", "address ");
  Ask(*alpha_, "user", "user ");
  Ask(*bravo_, "user", "user ");
  const std::string server = Ask(*alpha_, "server 9", "server ");
  ASSERT_NE(server, "failed");
  const std::string serverChannel = server.substr(0, server.find(' '));
  const std::string device = Ask(*bravo_, "device " + alphaAddress, "device ");
  const std::string open = Ask(*bravo_, "open " + device + " 14", "open ");
  EXPECT_NE(open.find("status 2"), std::string::npos) << open;
  const std::string clientChannel = open.substr(0, open.find(' '));

  EXPECT_NE(Event(*alpha_, 1).find("peer " + bravoAddress), std::string::npos);
  Ask(*alpha_, "accept " + serverChannel, "accept 0");
  EXPECT_NE(Event(*alpha_, 2).find("peer " + bravoAddress), std::string::npos);
  EXPECT_NE(Event(*bravo_, 2).find("peer " + alphaAddress), std::string::npos);

  Ask(*bravo_, "send " + clientChannel + " 18 60000 7", "sent");
  Ask(*alpha_, "send " + serverChannel + " 18 60000 8", "sent");
  for (int cookie = 0; cookie < 18; ++cookie)
    for (auto* host : {alpha_.get(), bravo_.get()}) {
      const std::string handled = Event(*host, 6, kTransferMs);
      EXPECT_NE(handled.find("status 0"), std::string::npos) << handled;
      EXPECT_NE(handled.find("cookie " + std::to_string(cookie)), std::string::npos) << handled;
    }
  // The data may still be on its way after the sender's last event 6.
  EXPECT_EQ(SumWhenWhole(*alpha_, 18 * 60000), Sum(18, 60000, 7));
  EXPECT_EQ(SumWhenWhole(*bravo_, 18 * 60000), Sum(18, 60000, 8));

  Ask(*bravo_, "close " + clientChannel, "close 2");
  Event(*bravo_, 4);
  Event(*alpha_, 3);
  Ask(*alpha_, "deregister 9", "deregister 0");
  const std::string again = Ask(*bravo_, "open " + device + " 14", "open ");
  EXPECT_NE(again.find("status 2"), std::string::npos);
  Event(*bravo_, 4);
}

}  // namespace
}  // namespace dunmere
