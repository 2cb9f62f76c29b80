// How machines' radio services and their air end: by themselves once their clients have gone for
// the idle time (PLATFORM_IDLE_EXIT, shortened here), never while a client is connected, at once
// with the programs' --stop, and at once when the machine's radio leaves the air. Real clock: every wait is for a process's end, with a generous
// deadline.
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/local_service.h"
#include "platform/radio/air/air_client.h"
#include "platform/radio/air/air_server.h"
#include "platform/radio/service/service_test_support.h"
#include "platform/testing/child_process.h"

namespace platform::radio::service::testing {
namespace {

using platform::testing::ChildProcess;
using platform::testing::TempMachine;
using platform::testing::WatchedProcess;

// The idle time of the services a client should keep; the one that ends first waits twice as
// long, so that when it has ended the others would have been gone long before, unless kept.
constexpr int kIdleSeconds = 3;

class ServiceEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    if (const char* idle = std::getenv("PLATFORM_IDLE_EXIT")) savedIdle_ = idle;
  }

  void TearDown() override {
    std::string error;
    for (const auto* machine : {&a_, &b_, &c_})
      EXPECT_TRUE(StopLocalService(ServiceSocketPath(machine->root()), kWaitMs, &error)) << error;
    EXPECT_TRUE(StopLocalService(airFolder_ / air::kControlSocketName, kWaitMs, &error)) << error;
    if (savedIdle_)
      setenv("PLATFORM_IDLE_EXIT", savedIdle_->c_str(), 1);
    else
      unsetenv("PLATFORM_IDLE_EXIT");
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // A client of the machine whose radio is on the air; its service, when this starts it, ends
  // after the idle time given.
  std::unique_ptr<RadioClient> Open(const TempMachine& machine, int idleSeconds) {
    setenv("PLATFORM_IDLE_EXIT", std::to_string(idleSeconds).c_str(), 1);
    std::string error;
    auto client = RadioClient::Open(machine.root(), &error);
    EXPECT_TRUE(client) << error;
    LocalDevice device;
    if (client) {
      EXPECT_EQ(client->LocalInfo(&device), ERROR_SUCCESS);
    }
    return client;
  }

  // The process serving a socket.
  static pid_t ServingPid(const std::filesystem::path& socket) {
    const int fd = ConnectLocalSocket(socket);
    const auto pid = OwnAccountPeer(fd);
    if (fd >= 0) close(fd);
    return pid.value_or(0);
  }

  pid_t AirPid() const { return ServingPid(airFolder_ / air::kControlSocketName); }

  TempMachine a_, b_, c_;
  const std::filesystem::path airFolder_ = platform::testing::MakeTempDir("radio-air");
  std::optional<std::string> savedIdle_;
};

TEST_F(ServiceEnd, AServiceEndsAnIdleTimeAfterItsLastClientUnlessAClientIsThereOrComesBack) {
  const TempMachine& left = a_;
  const TempMachine& stays = b_;
  const TempMachine& returns = c_;
  // The first service starts the air, with its idle time.
  auto staysClient = Open(stays, kIdleSeconds);
  auto returnsClient = Open(returns, kIdleSeconds);
  auto leftClient = Open(left, 2 * kIdleSeconds);
  ASSERT_TRUE(leftClient && staysClient && returnsClient);
  const pid_t leftPid = leftClient->ServicePid();
  const pid_t returnsPid = returnsClient->ServicePid();
  WatchedProcess leftService(leftPid);
  WatchedProcess staysService(staysClient->ServicePid());
  WatchedProcess returnsService(returnsPid);
  WatchedProcess air(AirPid());

  // A client holding handles, silent from here on.
  std::uint32_t subscription = 0;
  std::uint32_t port = 0;
  std::uint8_t channel = 0;
  ASSERT_EQ(staysClient->SubscribeDeviceEvents(&subscription), ERROR_SUCCESS);
  ASSERT_EQ(staysClient->AllocateChannel(&channel), ERROR_SUCCESS);
  ASSERT_EQ(staysClient->PortListen(channel, &port), ERROR_SUCCESS);

  // A client goes and another comes within the idle time.
  returnsClient.reset();
  std::string error;
  returnsClient = RadioClient::Open(returns.root(), &error);
  ASSERT_TRUE(returnsClient) << error;
  ASSERT_EQ(returnsClient->ServicePid(), returnsPid) << "the second client came after the idle time";

  leftClient.reset();
  ASSERT_TRUE(leftService.WaitEnd(kWaitMs)) << "a service without clients stays";
  EXPECT_FALSE(staysService.WaitEnd(0)) << "a silent client with handles did not keep its service";
  EXPECT_FALSE(returnsService.WaitEnd(0)) << "a client arriving in the idle time did not keep its service";
  EXPECT_FALSE(air.WaitEnd(0)) << "the air went while radios were on it";
  DeviceEvent event;
  EXPECT_EQ(staysClient->WaitDeviceEvent(subscription, 0, &event), ERROR_SUCCESS);
  PortStatus status;
  EXPECT_EQ(staysClient->PortGetStatus(port, &status), ERROR_SUCCESS);

  staysClient.reset();
  returnsClient.reset();
  EXPECT_TRUE(staysService.WaitEnd(kWaitMs));
  EXPECT_TRUE(returnsService.WaitEnd(kWaitMs));
  EXPECT_TRUE(air.WaitEnd(kWaitMs)) << "the air stays after its last radio";

  // The next use starts the machine's service, and the air, again.
  auto again = Open(left, kIdleSeconds);
  ASSERT_TRUE(again);
  EXPECT_NE(again->ServicePid(), leftPid);
}

// A radio taken off the air ends its machine's service at once, idle time or not: its clients'
// waits end as when the service is killed, nothing answers at its socket, the other machine's
// service stays; the next use starts a service whose radio is on the air again.
TEST_F(ServiceEnd, AServiceWhoseRadioLeavesTheAirEnds) {
  const TempMachine& gone = a_;
  const TempMachine& stays = b_;
  auto goneClient = Open(gone, 600);
  auto staysClient = Open(stays, 600);
  ASSERT_TRUE(goneClient && staysClient);
  LocalDevice device;
  ASSERT_EQ(goneClient->LocalInfo(&device), ERROR_SUCCESS);
  const BdAddr address = device.address;
  WatchedProcess goneService(goneClient->ServicePid());
  WatchedProcess staysService(staysClient->ServicePid());
  ASSERT_EQ(goneClient->RegisterSecurityApplication(), ERROR_SUCCESS);
  std::uint32_t subscription = 0;
  ASSERT_EQ(goneClient->SubscribeDeviceEvents(&subscription), ERROR_SUCCESS);
  // The waits under way when the radio goes.
  DWORD questionWait = ERROR_SUCCESS, eventWait = ERROR_SUCCESS;
  std::thread waiter([&] {
    SecurityQuestion question;
    questionWait = goneClient->WaitSecurityQuestion(kWaitMs, &question);
  });
  std::thread eventWaiter([&] {
    DeviceEvent event;
    eventWait = goneClient->WaitDeviceEvent(subscription, kWaitMs, &event);
  });

  std::string error;
  auto control = air::ControlClient::Connect(airFolder_, &error);
  ASSERT_TRUE(control) << error;
  std::vector<std::string> lines;
  ASSERT_TRUE(control->Request("vanish " + address.ToString(), &lines, &error)) << error;
  EXPECT_TRUE(goneService.WaitEnd(kWaitMs)) << "a service without its radio stays";
  waiter.join();
  eventWaiter.join();
  // Ended by the service's stop, or cut off with it.
  for (const DWORD wait : {questionWait, eventWait})
    EXPECT_TRUE(wait == ERROR_OPERATION_ABORTED || wait == ERROR_BROKEN_PIPE) << wait;
  EXPECT_EQ(goneClient->LocalInfo(&device), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(staysService.WaitEnd(0)) << "the other machine's service went with it";

  // The next use brings the machine's radio back, under its address.
  auto again = Open(gone, 600);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->LocalInfo(&device), ERROR_SUCCESS);
  EXPECT_EQ(device.address, address);
  ASSERT_TRUE(control->Request("list", &lines, &error)) << error;
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(ServiceEnd, StopEndsTheMachinesServiceAndTheAirAtOnce) {
  const TempMachine& machine = a_;
  auto client = Open(machine, 600);
  ASSERT_TRUE(client);
  WatchedProcess service(client->ServicePid());
  WatchedProcess air(AirPid());
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    WatchedProcess* process;
  };
  const Case cases[] = {
      {"the radio service, while its client is connected",
       {RadioServiceProgram().string(), "--root", machine.root().string(), "--stop"},
       &service},
      {"the air", {air::AirServerProgram().string(), "--folder", airFolder_.string(), "--stop"}, &air},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A second stop finds nothing to stop, and says so by succeeding.
    for (int round = 0; round < 2; ++round) {
      std::string error;
      auto stop = ChildProcess::Start(c.argv, {}, &error);
      ASSERT_TRUE(stop) << error;
      const auto exit = stop->WaitExit(kWaitMs);
      ASSERT_TRUE(exit) << stop->Describe();
      EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << stop->Describe();
      EXPECT_TRUE(c.process->WaitEnd(0)) << "--stop returned before its service ended";
    }
  }
}

}  // namespace
}  // namespace platform::radio::service::testing
