// The stack server with a radio: its lower edge runs in the real program. The radio mode it
// chooses at start for each kind of machine; then two machines on one air, one running the
// server: an inquiry from the server finds the other machine, the other machine's pairing asks
// the server for a PIN through the device manager, the client's answer goes back, and when the
// last client has gone the stack stops with every reader thread ended. Real clock and real
// processes: every wait is for an event, with a generous deadline. The server's trace comes to
// the test as datagrams on a loopback address of its own.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/machine.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/processes/process_calls.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/service/radio_client.h"
#include "platform/registry/registry.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/server_status.h"
#include "tarnwell/server/testing/server_process.h"
#include "tarnwell/stack/udp_listener.h"
#include "tests/scenarios/radio_scenario_fixture.h"
#include "tests/scenarios/trace_lines.h"

namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;
using platform::radio::service::RadioClient;

using scenarios::ClassGuidHex;
using scenarios::ClientProcess;
using scenarios::CreateOnEach;
using scenarios::EventArgs;
using scenarios::HexToBytes;
using scenarios::RadioServiceEnd;
using RadioScenario = scenarios::RadioScenarioFixture;

TEST_F(RadioScenario, TheModeChosenAtStartFollowsTheMachinesRadio) {
  using tarnwell::automation::testing::Ask;
  struct Case {
    MachineRadio radio;
    LONG mode;
    const char* initLine;
  };
  const Case cases[] = {
      {MachineRadio::kOwnStack, 1, "CBtComIf::Init - with device up"},
      {MachineRadio::kWindowsStack, 2, "CBtComIf::Init - with device up"},
      {MachineRadio::kNone, 0, "CBtComIf::Init - with device down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.radio));
    trace_.Clear();  // the last case's server said the same start-up lines
    platform::testing::TempMachine machine;
    RadioServiceEnd end{machine.root()};
    PrepareServer(machine, c.radio);
    // The client's activation starts the server.
    auto client = tarnwell::automation::testing::StartAutomationClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(client);
    ASSERT_EQ(Ask(*client, "create btm Tarnwell.BTMApi", "created btm="), "0x00000000");
    HANDLE server = OpenServerProcess();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(trace_.WaitFor(c.initLine)) << trace_.All();
    EXPECT_EQ(Ask(*client, "call btm DeviceUp &9", "btm.DeviceUp="), "0x00000000 out1=" + std::to_string(c.mode));
    if (c.radio == MachineRadio::kOwnStack) {
      // The own stack's path: the stack driver started, the device manager's reader told of the
      // radio, the hub's device-status callback brought the device up.
      for (const char* line : {"BTStart END", "TRACE_IF - Read Thread Start", "BTM_IF - device detected",
                               "BtComIf::DeviceStatusChanged2 Enter 1", "BtComIf::device up"})
        EXPECT_TRUE(trace_.WaitFor(line)) << line << "\n" << trace_.All();
    }
    ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, server));
  }
}

// Waits on each client for the object's next StateChange: a failed connection to the address,
// reported with port 0 and the status given (any failure when none is given).
void ExpectFailedConnection(std::initializer_list<platform::testing::ChildProcess*> clients, const std::string& object,
                            const std::string& addressHex, std::optional<LONG> status = std::nullopt) {
  for (auto* client : clients) {
    const auto state = client->WaitLine("event " + object + ".StateChange=", 60000);
    ASSERT_TRUE(state) << client->Describe();
    const auto args = EventArgs(*state);
    ASSERT_EQ(args.size(), 6u) << *state;
    EXPECT_EQ(args[0], "bytes6=" + addressHex);
    EXPECT_EQ(args[4], "0");
    if (status) {
      EXPECT_EQ(args[5], std::to_string(*status));
    } else {
      EXPECT_NE(args[5], "0");
    }
  }
}

// Whether a link key of the device for the radio is in the store of the machine (the process's
// machine root is left as it was).
bool HasLinkKey(const std::filesystem::path& machineRoot, const BdAddr& device, const BdAddr& radio) {
  const std::filesystem::path was = platform::MachineRoot();
  platform::SetMachineRoot(machineRoot);
  const bool has = tarnwell::BtHasLinkKey(device.bytes.data(), radio.bytes.data()) != FALSE;
  platform::SetMachineRoot(was);
  return has;
}


// The shipped server over its own stack on A, two user-interface clients (automation clients) on
// A, and B on the air: both clients see the radio come up, B found by one's inquiry, the
// discovery of B's services and a dial-up connection to B failing; B's pairing asks the security
// client for the PIN, a wrong one fails, a killed security client's next question is refused at
// once, the right PIN pairs; Terminate and Initialize stop and start the stack for both; when the
// clients have gone the stack stops with every reader thread ended.
TEST_F(RadioScenario, TwoClientsInquirePairAndTheStackStops) {
  using tarnwell::automation::testing::Ask;
  Machines m;
  ASSERT_NO_FATAL_FAILURE(OpenBravo(m));
  // B offers a serial port, which A's configured applications use.
  std::uint32_t serialRecord = 0;
  ASSERT_EQ(m.bravo->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1101, 3, "Serial Port"), &serialRecord),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A: the shipped server over its own stack.
  ClientProcess first, second;
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, MachineRadio::kOwnStack, 1, {&first, &second}));

  // One client inquires; both hear of the inquiry's end and of B (found once its name is read,
  // which the driver does after the inquiry's end, so B's report may come either side of it).
  ASSERT_EQ(Ask(*first, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x00000000");
  for (auto* client : {first.get(), second.get()}) {
    ASSERT_TRUE(client->WaitLine("event gap.InquiryComplete=", 60000)) << client->Describe();
    const std::string found = "event gap.DeviceFound=bytes6=" + m.bravoHex + ",bytes3";
    if (client->Output().find(found) == std::string::npos) {
      ASSERT_TRUE(client->WaitLine(found, 60000)) << client->Describe();
    }
  }

  // A discovery of B's services reaches both clients with the count of B's services that A's
  // configured applications use (B's serial port); an address the server never saw gives
  // S_FALSE and none; the local list gives as many records as asked for.
  ASSERT_EQ(Ask(*first, "call gap GAPStartDiscovery " + m.bravoHex + " 1", "gap.GAPStartDiscovery="), "0x00000000");
  std::string discovered;
  for (auto* client : {first.get(), second.get()}) {
    const auto event = client->WaitLine("event gap.DiscoveryEvent=", 60000);
    ASSERT_TRUE(event) << client->Describe();
    discovered = *event;
    EXPECT_EQ(event->rfind("bytes6=" + m.bravoHex + ",", 0), 0u) << *event;
  }
  const std::string available =
      Ask(*second, "call gap GAPGetAvailableServices " + m.bravoHex + " &0i 20i", "gap.GAPGetAvailableServices=");
  EXPECT_EQ(available.rfind("0x00000000 result=bytes", 0), 0u) << available.substr(0, 80);
  // "bytes6=<B>,<records>,<status>": B's records found, status 0.
  const std::size_t comma = discovered.find(',');
  const int records = std::atoi(discovered.c_str() + comma + 1);
  EXPECT_GT(records, 0) << discovered << trace_.All();
  EXPECT_EQ(discovered.substr(discovered.rfind(',')), ",0") << discovered;
  EXPECT_EQ(Ask(*second, "call gap GAPGetAvailableServices 00:11:22:33:44:55 &0i 20i", "gap.GAPGetAvailableServices="),
            "0x00000001 result=bytes0 out2=0");
  const std::string local = Ask(*second, "call gap GAPGetLocalServices &0i 10i", "gap.GAPGetLocalServices=");
  EXPECT_EQ(local.rfind("0x00000000 result=bytes" + std::to_string(10 * tarnwell::LocalServiceState::kSize) + "=", 0),
            0u)
      << local.substr(0, 80);

  // A dial-up connection to B, which offers none, fails on both clients' objects.
  ASSERT_NO_FATAL_FAILURE(CreateOnEach({first.get(), second.get()}, "dun", "Tarnwell.BTDUNApi"));
  const std::string dialUp = ClassGuidHex(0x1103);
  ASSERT_EQ(Ask(*first, "call dun DUNCreateConnection " + m.bravoHex + " " + dialUp + " \"Dial-up\" 0",
                "dun.DUNCreateConnection="),
            "0x00000000");
  ASSERT_NO_FATAL_FAILURE(
      ExpectFailedConnection({first.get(), second.get()}, "dun", m.bravoHex, static_cast<LONG>(0x81000006)));

  // B pairs with A; the security client answers A's question (B's own PIN is "1234").
  auto pair = [&](platform::testing::ChildProcess* security, const char* pinHex, std::uint8_t* hciStatus) {
    DWORD bonded = ERROR_GEN_FAILURE;
    std::thread pairing([&] { bonded = m.bravo->Bond(m.alphaAddr, "1234", hciStatus); });
    if (security) {
      const auto asked = security->WaitLine("event sec.BTPINCodeRequest=", 60000);
      EXPECT_TRUE(asked) << security->Describe();
      if (asked) {
        EXPECT_EQ(asked->rfind("bytes6=" + m.bravoHex + ",bytes3=", 0), 0u) << *asked;
        EXPECT_EQ(Ask(*security,
                      "call sec BTPINCodeRequestCallback " + m.bravoHex + " 00:00:00 00:00 " + pinHex + " 4s 4u 0u 1",
                      "sec.BTPINCodeRequestCallback="),
                  "0x00000000");
      }
    }
    pairing.join();
    return bonded;
  };
  auto security = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security);
  // A wrong PIN: B's pairing fails with an authentication failure. (The result reaches the side
  // that asked for the authentication, B; A's clients hear of no authentication result.)
  std::uint8_t hciStatus = 0xFF;
  ASSERT_EQ(pair(security.get(), "30:30:30:30", &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(hciStatus, 5) << "a wrong PIN does not pair";

  // The security client killed: B's next question is refused at once.
  ASSERT_EQ(kill(security->pid(), SIGKILL), 0);
  ASSERT_TRUE(security->WaitExit(60000));
  hciStatus = 0xFF;
  ASSERT_EQ(pair(nullptr, "", &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(hciStatus, 0);

  // A new security client answers "1234": B and A pair.
  security = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security);
  hciStatus = 0xFF;
  ASSERT_EQ(pair(security.get(), "31:32:33:34", &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(hciStatus, 0);
  // The accepted answer's mask (0x4) is the device's trust once the pairing completed: the new
  // key's report reaches the GAP clients as B found again.
  ASSERT_TRUE(first->WaitLine("event gap.DeviceFound=bytes6=" + m.bravoHex, 60000)) << first->Describe();
  {
    // An earlier attempt's report of B can satisfy that wait; the mask is written by A's server
    // process as the new key is stored, so it is polled for.
    tarnwell::CBTDevPerUserCfg trust(tarnwell::BtDeviceKeyName(m.bravoAddr.bytes.data()).c_str());
    EXPECT_TRUE(platform::testing::PollUntil(
        [&] {
          trust.GetTrustedMask();
          return trust.m_trustedMaskLow == 0x4u;
        },
        60000));
    EXPECT_EQ(trust.m_trustedMaskLow, 0x4u);
    EXPECT_EQ(trust.m_trustedMaskHigh, 0u);
  }

  // Terminate stops the stack for every client; Initialize starts it again and both hear of it.
  ASSERT_EQ(Ask(*first, "call btm Terminate", "btm.Terminate="), "0x00000000");
  EXPECT_EQ(Ask(*second, "call btm DeviceUp &9", "btm.DeviceUp="), "0x00000000 out1=0");
  ASSERT_EQ(Ask(*second, "call btm Initialize", "btm.Initialize="), "0x00000000");
  for (auto* client : {first.get(), second.get()})
    EXPECT_TRUE(client->WaitLine("event btm.DeviceStatus=0,1", 60000)) << client->Describe();

  // The clients go: the stack stops, every reader thread ends, and so does the server.
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({first.get(), second.get(), security.get()}, m.server));
  for (const char* line : {"BTM_IF - Read Thread Exit", "BTStop END"})
    EXPECT_TRUE(trace_.WaitFor(line)) << line << "\n" << trace_.All();
  EXPECT_FALSE(trace_.Seen("BTStop: a reader thread did not end")) << trace_.All();
  // Leaving the device manager ends the waiting read empty, not with an error; the protocol-trace
  // reader, started before the stack, lasted until the stop.
  EXPECT_FALSE(trace_.Seen("BTM_IF - Read IOCtl failed")) << trace_.All();
  EXPECT_TRUE(trace_.WaitFor("TRACE_IF - Read Thread Exit")) << trace_.All();
}

// The rest of what the server does for its user-interface clients, on the same two machines:
// connection requests while one is pending, a group network as server, a group network asked for
// through the LAN access class; bonding from A's side (a wrong PIN, the right one, unbonding); a
// killed GAP client and A's radio taken away.
TEST_F(RadioScenario, ConnectionRequestsBondingFromTheServerAndClientsOrRadiosGoing) {
  using tarnwell::automation::testing::Ask;
  Machines m;
  ASSERT_NO_FATAL_FAILURE(OpenBravo(m));
  // B's radio answers every pairing with "1234" by itself.
  ASSERT_EQ(m.bravo->SetPinType(true, "1234"), static_cast<DWORD>(ERROR_SUCCESS));
  std::uint32_t bravoEvents = 0;
  ASSERT_EQ(m.bravo->SubscribeDeviceEvents(&bravoEvents), static_cast<DWORD>(ERROR_SUCCESS));

  ClientProcess first, second;
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, MachineRadio::kOwnStack, 1, {&first, &second}));

  // A dial-up request to an address nobody answers is pending for the page time-out: a second
  // request meanwhile is refused as busy; the first one's failure reaches both clients.
  ASSERT_NO_FATAL_FAILURE(CreateOnEach({first.get(), second.get()}, "dun", "Tarnwell.BTDUNApi"));
  const std::string nobodyHex = "00:0a:0b:0c:0d:0e";
  const std::string dialUp = ClassGuidHex(0x1103);
  ASSERT_EQ(Ask(*first, "call dun DUNCreateConnection " + nobodyHex + " " + dialUp + " \"Dial-up\" 0",
                "dun.DUNCreateConnection="),
            "0x00000000");
  EXPECT_EQ(Ask(*second, "call dun DUNCreateConnection " + m.bravoHex + " " + dialUp + " \"Dial-up\" 0",
                "dun.DUNCreateConnection="),
            "0x81000001");
  ASSERT_NO_FATAL_FAILURE(ExpectFailedConnection({first.get(), second.get()}, "dun", nobodyHex));

  // A group network cannot be offered as a server.
  ASSERT_NO_FATAL_FAILURE(CreateOnEach({first.get()}, "gnw", "Tarnwell.BTGNWApi"));
  EXPECT_EQ(Ask(*first, "call gnw GNWCreateConnection " + m.bravoHex + " " + ClassGuidHex(0x1116) + " \"Group\" 1",
                "gnw.GNWCreateConnection="),
            "0x80004005");

  // A group network asked for through the LAN access class: B offers neither network class, so
  // after the retry with the other class the failure reaches every LAN access object, port 0.
  ASSERT_NO_FATAL_FAILURE(CreateOnEach({first.get(), second.get()}, "lap", "Tarnwell.BTLAPApi"));
  ASSERT_EQ(Ask(*first, "call lap LAPCreateConnection " + m.bravoHex + " " + ClassGuidHex(0x1116) + " \"Network\" 0",
                "lap.LAPCreateConnection="),
            "0x00000000");
  ASSERT_NO_FATAL_FAILURE(
      ExpectFailedConnection({first.get(), second.get()}, "lap", m.bravoHex, static_cast<LONG>(0x81000006)));

  // Bonding from A with a wrong PIN: the security client hears of the failed authentication,
  // mapped; no key is kept.
  auto security = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security);
  auto bond = [&](const std::string& pinHex, int length) {
    return Ask(*first, "call gap GAPBond " + m.bravoHex + " " + std::to_string(length) + " " + pinHex + " 4u 0u",
               "gap.GAPBond=");
  };
  ASSERT_EQ(bond("30:30:30:30", 4), "0x00000000");
  {
    const auto result = security->WaitLine("event sec.BTAuthenticationComplete=", 60000);
    ASSERT_TRUE(result) << security->Describe();
    const auto args = EventArgs(*result);
    ASSERT_EQ(args.size(), 4u) << *result;
    EXPECT_EQ(args[0], "bytes6=" + m.bravoHex);
    EXPECT_EQ(args[3], std::to_string(static_cast<LONG>(0x810000F1)));
  }
  EXPECT_FALSE(HasLinkKey(m.alphaMachine.root(), m.bravoAddr, m.alphaAddr));

  // The right PIN: both radios keep the new key.
  ASSERT_EQ(bond("31:32:33:34", 4), "0x00000000");
  bool keyed = false;
  while (!keyed) {
    platform::radio::service::DeviceEvent event;
    ASSERT_EQ(m.bravo->WaitDeviceEvent(bravoEvents, 60000, &event), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(event.kind, platform::radio::service::DeviceEventKind::kNone) << "no key on B";
    keyed = event.kind == platform::radio::service::DeviceEventKind::kLinkKey && event.peer == m.alphaAddr;
  }
  EXPECT_TRUE(HasLinkKey(m.bravoMachine.root(), m.alphaAddr, m.bravoAddr));
  EXPECT_TRUE(platform::testing::PollUntil(
      [&] { return HasLinkKey(m.alphaMachine.root(), m.bravoAddr, m.alphaAddr); }, 60000, 20));
  // The new key's report: B found again, paired (the link of the searches above is still up).
  const std::string foundBravo = "event gap.DeviceFound=bytes6=" + m.bravoHex;
  for (auto* client : {first.get(), second.get()})
    EXPECT_TRUE(client->WaitLine(foundBravo, 60000)) << client->Describe();

  // Unbonding (an empty PIN of any other length than 1): A's key goes, and the GAP clients see
  // B once more, now unpaired.
  ASSERT_EQ(bond("00:00", 4), "0x00000000");
  EXPECT_FALSE(HasLinkKey(m.alphaMachine.root(), m.bravoAddr, m.alphaAddr));
  for (auto* client : {first.get(), second.get()}) {
    const auto found = client->WaitLine(foundBravo, 60000);
    ASSERT_TRUE(found) << client->Describe();
    EXPECT_EQ(EventArgs(*found).back(), "1") << "the link is up";
  }

  // One GAP client killed: the next event reaches the other all the same.
  ASSERT_EQ(kill(second->pid(), SIGKILL), 0);
  ASSERT_TRUE(second->WaitExit(60000));
  ASSERT_EQ(Ask(*first, "call gap GAPStartDiscovery " + m.bravoHex + " 1", "gap.GAPStartDiscovery="), "0x00000000");
  const auto discovered = first->WaitLine("event gap.DiscoveryEvent=", 60000);
  ASSERT_TRUE(discovered) << first->Describe();
  EXPECT_EQ(EventArgs(*discovered)[0], "bytes6=" + m.bravoHex);

  // A's radio taken away (its radio service ends): the device-management clients hear the radio
  // went down.
  {
    auto alpha = RadioClient::Attach(m.alphaMachine.root() / "radio" / "service.sock");
    ASSERT_TRUE(alpha);
    ASSERT_EQ(kill(alpha->ServicePid(), SIGKILL), 0);
  }
  EXPECT_TRUE(first->WaitLine("event btm.DeviceStatus=0,0", 60000)) << first->Describe();
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({first.get(), security.get()}, m.server));
}

// Over the Windows stack, the server lists the services of a discovered device whole: each record
// of B that the server supports as one 2435-byte record with its name, its class and its
// attributes as read from B (the record's handle first); a class the server does not list stays
// out.
TEST_F(RadioScenario, TheServicesOfADiscoveredDeviceAreListedWhole) {
  using tarnwell::automation::testing::Ask;
  using tarnwell::LocalServiceState;
  Machines m;
  ASSERT_NO_FATAL_FAILURE(OpenBravo(m));
  struct Published {
    std::uint16_t serviceClass;
    std::uint8_t channel;
    const char* name;
    bool listed;
    std::uint32_t handle;
  };
  Published published[] = {
      {0x1101, 3, "Serial Port", true, 0},
      {0x1116, 4, "Network", false, 0},
      {0x1105, 9, "Object Push", true, 0},
  };
  for (Published& record : published)
    ASSERT_EQ(m.bravo->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(record.serviceClass, record.channel,
                                                                              record.name),
                                  &record.handle),
              static_cast<DWORD>(ERROR_SUCCESS));

  ClientProcess client;
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, MachineRadio::kWindowsStack, 2, {&client}));

  ASSERT_EQ(Ask(*client, "call gap GAPStartDiscovery " + m.bravoHex + " 1", "gap.GAPStartDiscovery="), "0x00000000");
  const auto discovered = client->WaitLine("event gap.DiscoveryEvent=", 60000);
  ASSERT_TRUE(discovered) << client->Describe();
  EXPECT_EQ(EventArgs(*discovered).back(), "0") << *discovered;

  const std::string answer =
      Ask(*client, "call gap GAPGetAvailableServices " + m.bravoHex + " &0i 20i", "gap.GAPGetAvailableServices=");
  const std::string head = "0x00000000 result=bytes";
  ASSERT_EQ(answer.rfind(head, 0), 0u) << answer.substr(0, 80);
  const std::size_t equals = answer.find('=', head.size());
  ASSERT_NE(equals, std::string::npos) << answer.substr(0, 80);
  const std::size_t length = std::stoul(answer.substr(head.size(), equals - head.size()));
  const std::size_t listed = static_cast<std::size_t>(
      std::count_if(std::begin(published), std::end(published), [](const Published& p) { return p.listed; }));
  ASSERT_EQ(length, listed * LocalServiceState::kSize);
  const std::vector<std::uint8_t> bytes = HexToBytes(answer.substr(equals + 1, answer.find(' ', equals) - equals - 1));
  ASSERT_EQ(bytes.size(), length);
  for (std::size_t i = 0; i < listed; ++i) {
    const std::uint8_t* record = bytes.data() + i * LocalServiceState::kSize;
    const std::string name(reinterpret_cast<const char*>(record + LocalServiceState::kName));
    SCOPED_TRACE(name);
    const auto match = std::find_if(std::begin(published), std::end(published),
                                    [&](const Published& p) { return p.listed && name == p.name; });
    ASSERT_NE(match, std::end(published));
    // The class as a GUID on the base UUID.
    EXPECT_EQ(record[LocalServiceState::kUuid], match->serviceClass & 0xFF);
    EXPECT_EQ(record[LocalServiceState::kUuid + 1], match->serviceClass >> 8);
    EXPECT_EQ(record[LocalServiceState::kUuid + 8], 0x80);
    // The attributes: their length, then the record's handle (attribute 0, a 4-byte integer).
    const std::uint8_t* text = record + LocalServiceState::kAttributes;
    EXPECT_GT(text[0] | text[1] << 8, 0);
    EXPECT_EQ(text[2] | text[3] << 8, 0x0000);
    EXPECT_EQ(static_cast<std::uint32_t>(text[6] | text[7] << 8 | text[8] << 16 | text[9] << 24), match->handle);
  }

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
}

}  // namespace
