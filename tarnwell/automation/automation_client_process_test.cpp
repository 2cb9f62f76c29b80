// Two automation clients (real processes) against the shipped server without a radio, on the
// real clock: BTMApi is one object for both and its reset reaches both sinks once, after the call;
// a GAP discovery's report reaches both registered sinks, and once one client is killed the next
// report reaches the other at once; a sink answering S_FALSE is dropped; bad arguments, misused
// connections and registrations are refused across the processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// Connections and registrations a client gets wrong, each refused with the server's answer.
TEST_F(Clients, MisusedConnectionsAndRegistrationsAreRefusedAcrossTheProcesses) {
  auto a = StartClient();
  ASSERT_TRUE(a);
  const std::pair<std::string, std::string> objects[] = {
      {"btm", "Tarnwell.BTMApi"}, {"dun", "Tarnwell.BTDUNApi"}, {"sec", "Tarnwell.BTSecurityCallback"}};
  for (const auto& [name, progId] : objects)
    ASSERT_EQ(Ask(*a, "create " + name + " " + progId, "created " + name + "="), "0x00000000");
  struct Case {
    const char* command;
    const char* answer;
    const char* expected;
  };
  const Case cases[] = {
      {"unadvise btm 4242", "unadvised btm=", "0x80040200"},                  // CONNECT_E_NOCONNECTION
      {"advise dun bare", "advised dun=", "0x80040202"},                      // CONNECT_E_CANNOTCONNECT
      {"call sec RegisterSecurity null", "sec.RegisterSecurity=", "0x80004005"},  // E_FAIL
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(*a, c.command, c.answer), c.expected) << c.command;
  // The refusals left nothing behind: the object takes a proper sink and a registration.
  EXPECT_EQ(Ask(*a, "advise dun", "advised dun="), "1");
  EXPECT_EQ(Ask(*a, "call sec RegisterSecurity sink", "sec.RegisterSecurity="), "0x00000000");
}

// A sink that answers an event with S_FALSE is dropped after it, and the other client hears that
// event and the next: through a connection point (BTMApi's reset; the newest sink is called
// first, so the dropped one's cookie names nothing once the other has heard) and through the GAP
// sinks (a discovery reports to every sink before its call returns).
TEST_F(Clients, ASinkAnsweringSFalseIsDroppedAndTheOthersHearOn) {
  struct Case {
    const char* object;
    const char* progId;
    const char* connect;  // by B, then A
    const char* connected;
    const char* trigger;  // by B
    const char* triggered;
    const char* event;
    const char* droppedCheck;  // by A once B heard the first event, or null
  };
  const Case cases[] = {
      {"btm", "Tarnwell.BTMApi", "advise btm", "advised btm=", "call btm ResetConfiguration",
       "btm.ResetConfiguration=", "ConfigurationReset", "unadvise btm"},
      {"gap", "Tarnwell.BTGAPApi", "call gap RegisterSink sink pid", "gap.RegisterSink=",
       "call gap GAPStartDiscovery 00:11:22:33:44:55 0", "gap.GAPStartDiscovery=", "DiscoveryEvent", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    auto a = StartClient(), b = StartClient();
    ASSERT_TRUE(a && b);
    for (ChildProcess* client : {b.get(), a.get()}) {
      const std::string object = c.object;
      ASSERT_EQ(Ask(*client, "create " + object + " " + c.progId, "created " + object + "="), "0x00000000");
      ASSERT_NE(Ask(*client, c.connect, c.connected), "") << client->Describe();
    }
    const std::string event = c.event;
    ASSERT_EQ(Ask(*a, "answer " + event + " 0x1", "answering " + event + "="), "0x00000001");
    ASSERT_EQ(Ask(*b, c.trigger, c.triggered), "0x00000000");
    EXPECT_EQ(Ask(*b, "wait " + event + " 30000", "waited " + event + "="), "ok");
    EXPECT_EQ(Ask(*a, "wait " + event + " 30000", "waited " + event + "="), "ok");
    if (c.droppedCheck) {
      EXPECT_EQ(Ask(*a, c.droppedCheck, "unadvised "), "btm=0x80040200");
    }
    ASSERT_EQ(Ask(*b, c.trigger, c.triggered), "0x00000000");
    EXPECT_EQ(Ask(*b, "wait " + event + " 30000", "waited " + event + "="), "ok");
    // Everything A printed before its answer to this has been read by then.
    ASSERT_NE(Ask(*a, "pid", "pid="), "");
    const std::string output = a->Output();
    const std::string heard = "." + event + "=";
    EXPECT_EQ(output.find(heard, output.find(heard) + 1), std::string::npos) << "the dropped sink heard again\n"
                                                                             << output;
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
