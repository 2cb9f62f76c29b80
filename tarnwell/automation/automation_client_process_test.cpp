// Two automation clients (real processes) against the shipped server without a radio, on the
// real clock: BTMApi is one object for both and its reset reaches both sinks once, after the call;
// a GAP discovery's report reaches both registered sinks, and once one client is killed the next
// report reaches the other at once; bad arguments are refused across the processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/server/testing/server_process.h"

namespace tarnwell::automation {
namespace {

using platform::testing::ChildProcess;

constexpr DWORD kAnswerMs = testing::kClientAnswerMs;
using testing::Ask;

class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarnwell::testing::PrepareServerMachine(TARNWELL_PROGRAM));
    ASSERT_TRUE(tarnwell::testing::SetMachineRadio(tarnwell::testing::MachineRadio::kNone));
    ASSERT_EQ(tarnwell::testing::WaitForEnd(tarnwell::testing::StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  }

  static std::unique_ptr<ChildProcess> StartClient() { return testing::StartAutomationClient(AUTOMATION_CLIENT); }

  platform::testing::TempMachine machine_;
};

TEST_F(Clients, BtmApiIsOneObjectAndItsResetReachesBothSinksOnce) {
  auto a = StartClient(), b = StartClient();
  ASSERT_TRUE(a && b);
  for (ChildProcess* client : {a.get(), b.get()}) {
    EXPECT_EQ(Ask(*client, "create btm Tarnwell.BTMApi", "created btm="), "0x00000000");
    EXPECT_EQ(Ask(*client, "advise btm", "advised btm="), client == a.get() ? "1" : "2");  // one connection point
    EXPECT_EQ(Ask(*client, "call btm DeviceUp &9", "btm.DeviceUp="), "0x00000000 out1=0");
  }
  EXPECT_EQ(Ask(*a, "call btm ResetConfiguration", "btm.ResetConfiguration="), "0x00000000");
  for (ChildProcess* client : {a.get(), b.get()}) {
    EXPECT_EQ(Ask(*client, "wait ConfigurationReset 30000", "waited ConfigurationReset="), "ok");
    // A call's round trip later no second reset has come.
    EXPECT_EQ(Ask(*client, "call btm DeviceUp &9", "btm.DeviceUp="), "0x00000000 out1=0");
    EXPECT_EQ(client->Output().find("event btm.ConfigurationReset=", client->Output().find("event btm.ConfigurationReset=") + 1),
              std::string::npos);
  }
}

TEST_F(Clients, GapReportsReachEveryRegisteredSinkAndAKilledClientIsSkipped) {
  auto a = StartClient(), b = StartClient();
  ASSERT_TRUE(a && b);
  for (ChildProcess* client : {a.get(), b.get()}) {
    EXPECT_EQ(Ask(*client, "create gap Tarnwell.BTGAPApi", "created gap="), "0x00000000");
    EXPECT_EQ(Ask(*client, "call gap RegisterSink sink pid", "gap.RegisterSink="), "0x00000000");
  }
  // Without a radio the discovery reports at once: 0 records, 0x81000026.
  EXPECT_EQ(Ask(*a, "call gap GAPStartDiscovery 00:11:22:33:44:55 0", "gap.GAPStartDiscovery="), "0x00000000");
  const std::string report = "bytes6=00:11:22:33:44:55,0," + std::to_string(static_cast<LONG>(0x81000026));
  for (ChildProcess* client : {a.get(), b.get()}) {
    EXPECT_EQ(Ask(*client, "wait DiscoveryEvent 30000", "waited DiscoveryEvent="), "ok");
    EXPECT_NE(client->Output().find("event gap.DiscoveryEvent=" + report + "\n"), std::string::npos);
  }

  ASSERT_EQ(kill(b->pid(), SIGKILL), 0);
  EXPECT_TRUE(b->WaitExit(kAnswerMs));
  EXPECT_EQ(Ask(*a, "call gap GAPStartDiscovery 00:11:22:33:44:55 0", "gap.GAPStartDiscovery="), "0x00000000");
  EXPECT_EQ(Ask(*a, "wait DiscoveryEvent 30000", "waited DiscoveryEvent="), "ok");
}

// The discovery without a radio reports while its method runs on the server's thread; the report
// goes out after the method let the code semaphore go, so a handler's own call is answered.
TEST_F(Clients, AHandlerCallsTheServerFromItsEvent) {
  auto a = StartClient();
  ASSERT_TRUE(a);
  EXPECT_EQ(Ask(*a, "create gap Tarnwell.BTGAPApi", "created gap="), "0x00000000");
  ASSERT_TRUE(a->WriteLine("on DiscoveryEvent call gap GAPGetAvailableServices 00:11:22:33:44:55 &3i 2i"));
  EXPECT_EQ(Ask(*a, "call gap RegisterSink sink pid", "gap.RegisterSink="), "0x00000000");
  EXPECT_EQ(Ask(*a, "call gap GAPStartDiscovery 00:11:22:33:44:55 0", "gap.GAPStartDiscovery="), "0x00000000");
  EXPECT_EQ(Ask(*a, "wait DiscoveryEvent 30000", "waited DiscoveryEvent="), "ok");
  // An address the server has never seen: S_FALSE, no records, the [in] count unchanged.
  EXPECT_NE(a->Output().find("gap.GAPGetAvailableServices=0x00000001 result=bytes0 out2=3\n"), std::string::npos)
      << a->Describe();
}

// A client killed while the server waits in its sink's Invoke is dropped, and the report goes on
// to the other client.
TEST_F(Clients, AClientKilledInsideItsHandlerIsDroppedAndTheReportGoesOn) {
  auto a = StartClient(), b = StartClient();
  ASSERT_TRUE(a && b);
  for (ChildProcess* client : {a.get(), b.get()}) {
    EXPECT_EQ(Ask(*client, "create gap Tarnwell.BTGAPApi", "created gap="), "0x00000000");
    EXPECT_EQ(Ask(*client, "call gap RegisterSink sink pid", "gap.RegisterSink="), "0x00000000");
  }
  ASSERT_TRUE(b->WriteLine("on DiscoveryEvent wait Never 600000"));  // B's handler does not return
  ASSERT_TRUE(a->WriteLine("call gap GAPStartDiscovery 00:11:22:33:44:55 0"));
  ASSERT_TRUE(b->WaitLine("event gap.DiscoveryEvent=", kAnswerMs)) << b->Describe();
  ASSERT_EQ(kill(b->pid(), SIGKILL), 0);
  EXPECT_TRUE(b->WaitExit(kAnswerMs));
  EXPECT_EQ(Ask(*a, "wait DiscoveryEvent 30000", "waited DiscoveryEvent="), "ok");
  EXPECT_NE(a->Output().find("gap.GAPStartDiscovery=0x00000000"), std::string::npos) << a->Describe();
}

// Four clients call in loops while each call's report goes to all of them; every one finishes,
// and a client's output ends when it does, though the server it started serves the others on.
TEST_F(Clients, FourClientsCallingInLoopsWhileEventsFireAllFinish) {
  constexpr int kClients = 4, kRounds = 10;
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(StartClient());
    ASSERT_TRUE(clients.back());
    ChildProcess& client = *clients.back();
    EXPECT_EQ(Ask(client, "create gap Tarnwell.BTGAPApi", "created gap="), "0x00000000");
    EXPECT_EQ(Ask(client, "create btm Tarnwell.BTMApi", "created btm="), "0x00000000");
    EXPECT_EQ(Ask(client, "call gap RegisterSink sink pid", "gap.RegisterSink="), "0x00000000");
  }
  std::vector<std::thread> loops;
  std::atomic<int> answered{0};
  for (auto& each : clients) {
    loops.emplace_back([&answered, client = each.get()] {
      for (int round = 0; round < kRounds; ++round) {
        // Each discovery reports at once to every client's sink while the others call.
        if (Ask(*client, "call gap GAPStartDiscovery 00:11:22:33:44:55 0", "gap.GAPStartDiscovery=") == "0x00000000")
          ++answered;
        if (Ask(*client, "call btm DeviceUp &9", "btm.DeviceUp=") == "0x00000000 out1=0") ++answered;
      }
    });
  }
  for (std::thread& loop : loops) loop.join();
  EXPECT_EQ(answered.load(), kClients * kRounds * 2);
  // The first client (whose activation started the server) goes first; its output ends with it
  // while the server still serves the others.
  for (auto& client : clients) {
    ASSERT_TRUE(client->WriteLine("quit"));
    EXPECT_TRUE(client->WaitExit(kAnswerMs)) << client->Describe();
    EXPECT_FALSE(client->WaitLine("never printed", kAnswerMs)) << "the client's output stays open";
    EXPECT_TRUE(client->OutputEnded()) << client->Describe();
  }
}

TEST_F(Clients, BadArgumentsAreRefusedAcrossTheProcesses) {
  auto a = StartClient();
  ASSERT_TRUE(a);
  EXPECT_EQ(Ask(*a, "create dun {BDE3C238-9E6E-48AD-976A-150EEA183A21}", "created dun="), "0x00000000");
  const std::string invalid = "0x80070057";
  EXPECT_EQ(Ask(*a, "call dun DUNCreateConnection \"00:11\" 01:02 \"x\" 0", "dun.DUNCreateConnection="), invalid);
  EXPECT_EQ(Ask(*a, "call dun DUNCreateConnection 5 01:02 \"x\" 0", "dun.DUNCreateConnection="), invalid);
  EXPECT_EQ(Ask(*a, "call dun DUNCreateConnection 00:11:22:33:44:55 01:02 \"x\" 0", "dun.DUNCreateConnection="),
            invalid);  // a GUID of 2 bytes
  EXPECT_EQ(Ask(*a, "create gap Tarnwell.BTGAPApi.1", "created gap="), "0x00000000");
  EXPECT_EQ(Ask(*a, "call gap GAPStartFilteredInquiry 0 0 0 0", "gap.GAPStartFilteredInquiry="), "0x80004021");
  EXPECT_EQ(Ask(*a, "call gap GAPGetActiveConnections &0 0", "gap.GAPGetActiveConnections="), invalid + " out1=0");
  EXPECT_EQ(Ask(*a, "call gap GAPBond 00:11:22:33:44:55 4 31:32:33:34:35:36:37:38:39:30:31:32:33:34:35:36:37 0u 0u",
                "gap.GAPBond="),
            invalid);
  // The list size is an [in] pointer: the server's writes to it never reach the caller's 5.
  const std::string local = Ask(*a, "call gap GAPGetLocalServices &5i 3i", "gap.GAPGetLocalServices=");
  EXPECT_EQ(local.rfind("0x00000000 result=bytes7305=", 0), 0u) << local.substr(0, 80);
  EXPECT_TRUE(local.size() > 7 && local.compare(local.size() - 7, 7, " out1=5") == 0);
}

}  // namespace
}  // namespace tarnwell::automation
