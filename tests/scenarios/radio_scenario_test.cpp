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

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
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
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/server_status.h"
#include "tarnwell/server/testing/server_process.h"
#include "tarnwell/stack/udp_listener.h"
#include "tests/scenarios/event_sink.h"
#include "tests/scenarios/trace_lines.h"

namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;
using platform::radio::service::RadioClient;
using scenarios::HexBytes;
using scenarios::TraceLines;

// The client's sink for the test class's events: the device mode after each transition.
class RadioSink : public scenarios::TestEventsSink {
 public:
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (dispid != kDispDeviceStatus) return DISP_E_MEMBERNOTFOUND;
    std::lock_guard<std::mutex> guard(lock_);
    modes_.push_back(params->rgvarg[0].lVal);
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::vector<LONG> modes_;
};

// Machine A runs the server; the air is the test's own. Radio services started for a machine are
// ended at the end.
class RadioScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestClassTables();
    airFolder_ = platform::testing::MakeTempDir("scenario-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    ASSERT_TRUE(trace_.ok());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // Ends the machine's radio service, when one runs, as the scope ends.
  struct RadioServiceEnd {
    std::filesystem::path root;
    ~RadioServiceEnd() {
      auto client = RadioClient::Attach(root / "radio" / "service.sock");
      if (const pid_t pid = client ? client->ServicePid() : 0) kill(pid, SIGTERM);
    }
  };

  // Makes the process's machine A ready for the server with the radio given.
  void PrepareServer(const platform::testing::TempMachine& machine, MachineRadio radio,
                     const char* program = TARNWELL_TEST_SERVER) {
    platform::SetMachineRoot(machine.root());
    ASSERT_TRUE(PrepareServerMachine(program));
    ASSERT_TRUE(SetMachineRadio(radio));
    ASSERT_TRUE(trace_.Direct());
    ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  }

  // A client of the server: its test object (the activation starts the server) with the sink
  // connected, and the server's process.
  struct Client {
    RadioSink* sink = nullptr;
    ITarnwellTest* test = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    HANDLE server = nullptr;

    bool Start() {
      sink = new RadioSink;
      sink->AddRef();
      if (CoCreateInstance(CLSID_TarnwellTest, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarnwellTest,
                           reinterpret_cast<void**>(&test)) != S_OK ||
          FAILED(scenarios::ConnectPings(test, sink, &point, &cookie)))
        return false;
      const DWORD pid = WaitForServerId();
      server = pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid) : nullptr;
      return server != nullptr;
    }
    // The client goes; the server's exit code once it has ended by itself.
    DWORD End() {
      if (point) {
        point->Unadvise(cookie);
        point->Release();
      }
      if (test) test->Release();
      test = nullptr;
      point = nullptr;
      return server ? WaitForEnd(std::exchange(server, nullptr)) : STILL_ACTIVE;
    }
    ~Client() {
      End();
      if (sink) sink->Release();
    }
  };

  std::filesystem::path airFolder_;
  TraceLines trace_;
};

TEST_F(RadioScenario, TheModeChosenAtStartFollowsTheMachinesRadio) {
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
    Client client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(trace_.WaitFor(c.initLine)) << trace_.All();
    LONG mode = -1;
    EXPECT_EQ(client.test->DeviceMode(&mode), S_OK);
    EXPECT_EQ(mode, c.mode);
    if (c.radio == MachineRadio::kOwnStack) {
      // The own stack's path: the stack driver started, the device manager's reader told of the
      // radio, the hub's device-status callback brought the device up.
      for (const char* line : {"BTStart END", "TRACE_IF - Read Thread Start", "BTM_IF - device detected",
                               "BtComIf::DeviceStatusChanged2 Enter 1", "BtComIf::device up"})
        EXPECT_TRUE(trace_.WaitFor(line)) << line << "\n" << trace_.All();
    }
    EXPECT_EQ(client.End(), 0u);
    EXPECT_EQ(StatusValue("ServerStatus"), 0u);
  }
}

// The shipped server over its own stack on A, two user-interface clients (automation clients) on
// A, and B on the air: both clients see the radio come up, B found by one's inquiry, the
// discovery of B's services and a dial-up connection to B failing; B's pairing asks the security
// client for the PIN, a wrong one fails, a killed security client's next question is refused at
// once, the right PIN pairs; Terminate and Initialize stop and start the stack for both; when the
// clients have gone the stack stops with every reader thread ended.
TEST_F(RadioScenario, TwoClientsInquirePairAndTheStackStops) {
  using tarnwell::automation::testing::Ask;
  using tarnwell::automation::testing::StartAutomationClient;
  platform::testing::TempMachine bravoMachine;
  platform::testing::TempMachine alphaMachine;
  RadioServiceEnd endBravo{bravoMachine.root()};
  RadioServiceEnd endAlpha{alphaMachine.root()};
  // B: a machine with its radio service only, driven from here.
  platform::SetMachineRoot(bravoMachine.root());
  std::string error;
  auto bravo = RadioClient::Open(bravoMachine.root(), &error);
  ASSERT_TRUE(bravo) << error;
  platform::radio::service::LocalDevice device;
  ASSERT_EQ(bravo->LocalInfo(&device), ERROR_SUCCESS);
  const BdAddr bravoAddr = device.address;
  const std::string bravoHex = HexBytes(bravoAddr);
  // B offers a serial port, which A's configured applications use.
  std::uint32_t serialRecord = 0;
  ASSERT_EQ(bravo->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1101, 3, "Serial Port"), &serialRecord),
            static_cast<DWORD>(ERROR_SUCCESS));

  // A: the shipped server over its own stack, started by the first client's activation.
  PrepareServer(alphaMachine, MachineRadio::kOwnStack, TARNWELL_PROGRAM);
  auto first = StartAutomationClient(AUTOMATION_CLIENT), second = StartAutomationClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(first && second);
  for (auto* client : {first.get(), second.get()}) {
    ASSERT_EQ(Ask(*client, "create btm Tarnwell.BTMApi", "created btm="), "0x00000000");
    ASSERT_NE(Ask(*client, "advise btm", "advised btm="), "");
    ASSERT_EQ(Ask(*client, "create gap Tarnwell.BTGAPApi", "created gap="), "0x00000000");
    ASSERT_EQ(Ask(*client, "call gap RegisterSink sink pid", "gap.RegisterSink="), "0x00000000");
  }
  const DWORD serverPid = WaitForServerId();
  ASSERT_NE(serverPid, 0u);
  HANDLE server = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, serverPid);
  ASSERT_NE(server, nullptr);
  // The radio comes up: at once, or with DeviceStatus(0, 1) to the client.
  if (Ask(*first, "call btm DeviceUp &9", "btm.DeviceUp=") != "0x00000000 out1=1") {
    ASSERT_TRUE(first->WaitLine("event btm.DeviceStatus=0,1", 60000)) << first->Describe();
    ASSERT_EQ(Ask(*first, "call btm DeviceUp &9", "btm.DeviceUp="), "0x00000000 out1=1");
  }
  auto alpha = RadioClient::Open(alphaMachine.root(), &error);
  ASSERT_TRUE(alpha) << error;
  ASSERT_EQ(alpha->LocalInfo(&device), ERROR_SUCCESS);
  const BdAddr alphaAddr = device.address;

  // One client inquires; both hear of the inquiry's end and of B (found once its name is read,
  // which the driver does after the inquiry's end, so B's report may come either side of it).
  ASSERT_EQ(Ask(*first, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x00000000");
  for (auto* client : {first.get(), second.get()}) {
    ASSERT_TRUE(client->WaitLine("event gap.InquiryComplete=", 60000)) << client->Describe();
    const std::string found = "event gap.DeviceFound=bytes6=" + bravoHex + ",bytes3";
    if (client->Output().find(found) == std::string::npos) {
      ASSERT_TRUE(client->WaitLine(found, 60000)) << client->Describe();
    }
  }

  // A discovery of B's services reaches both clients with the count of B's services that A's
  // configured applications use (B's serial port); an address the server never saw gives
  // S_FALSE and none; the local list gives as many records as asked for.
  ASSERT_EQ(Ask(*first, "call gap GAPStartDiscovery " + bravoHex + " 1", "gap.GAPStartDiscovery="), "0x00000000");
  std::string discovered;
  for (auto* client : {first.get(), second.get()}) {
    const auto event = client->WaitLine("event gap.DiscoveryEvent=", 60000);
    ASSERT_TRUE(event) << client->Describe();
    discovered = *event;
    EXPECT_EQ(event->rfind("bytes6=" + bravoHex + ",", 0), 0u) << *event;
  }
  const std::string available =
      Ask(*second, "call gap GAPGetAvailableServices " + bravoHex + " &0i 20i", "gap.GAPGetAvailableServices=");
  EXPECT_EQ(available.rfind("0x00000000 result=bytes", 0), 0u) << available.substr(0, 80);
  // "bytes6=<B>,<records>,<status>": B's records found, status 0.
  const std::size_t comma = discovered.find(',');
  const int records = std::atoi(discovered.c_str() + comma + 1);
  EXPECT_GT(records, 0) << discovered;
  EXPECT_EQ(discovered.substr(discovered.rfind(',')), ",0") << discovered;
  EXPECT_EQ(Ask(*second, "call gap GAPGetAvailableServices 00:11:22:33:44:55 &0i 20i", "gap.GAPGetAvailableServices="),
            "0x00000001 result=bytes0 out2=0");
  const std::string local = Ask(*second, "call gap GAPGetLocalServices &0i 10i", "gap.GAPGetLocalServices=");
  EXPECT_EQ(local.rfind("0x00000000 result=bytes" + std::to_string(10 * tarnwell::LocalServiceState::kSize) + "=", 0),
            0u)
      << local.substr(0, 80);

  // A dial-up connection to B, which offers none, fails on both clients' objects.
  for (auto* client : {first.get(), second.get()}) {
    ASSERT_EQ(Ask(*client, "create dun Tarnwell.BTDUNApi", "created dun="), "0x00000000");
    ASSERT_NE(Ask(*client, "advise dun", "advised dun="), "");
  }
  const std::string dialUp = "03:11:00:00:00:00:00:10:80:00:00:80:5f:9b:34:fb";
  ASSERT_EQ(Ask(*first, "call dun DUNCreateConnection " + bravoHex + " " + dialUp + " \"Dial-up\" 0",
                "dun.DUNCreateConnection="),
            "0x00000000");
  for (auto* client : {first.get(), second.get()}) {
    const auto state = client->WaitLine("event dun.StateChange=", 60000);
    ASSERT_TRUE(state) << client->Describe();
    EXPECT_EQ(state->rfind("bytes6=" + bravoHex + ",", 0), 0u) << *state;
    EXPECT_EQ(state->substr(state->size() - 14), ",0," + std::to_string(static_cast<LONG>(0x81000006))) << *state;
  }

  // B pairs with A; the security client answers A's question (B's own PIN is "1234").
  auto pair = [&](platform::testing::ChildProcess* security, const char* pinHex, std::uint8_t* hciStatus) {
    DWORD bonded = ERROR_GEN_FAILURE;
    std::thread pairing([&] { bonded = bravo->Bond(alphaAddr, "1234", hciStatus); });
    if (security) {
      const auto asked = security->WaitLine("event sec.BTPINCodeRequest=", 60000);
      EXPECT_TRUE(asked) << security->Describe();
      if (asked) {
        EXPECT_EQ(asked->rfind("bytes6=" + bravoHex + ",bytes3=", 0), 0u) << *asked;
        EXPECT_EQ(Ask(*security,
                      "call sec BTPINCodeRequestCallback " + bravoHex + " 00:00:00 00:00 " + pinHex + " 4s 4u 0u 1",
                      "sec.BTPINCodeRequestCallback="),
                  "0x00000000");
      }
    }
    pairing.join();
    return bonded;
  };
  auto security = StartAutomationClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security);
  ASSERT_EQ(Ask(*security, "create sec Tarnwell.BTSecurityCallback", "created sec="), "0x00000000");
  ASSERT_NE(Ask(*security, "advise sec", "advised sec="), "");
  ASSERT_EQ(Ask(*security, "call sec RegisterSecurity sink", "sec.RegisterSecurity="), "0x00000000");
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
  security = StartAutomationClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security);
  ASSERT_EQ(Ask(*security, "create sec Tarnwell.BTSecurityCallback", "created sec="), "0x00000000");
  ASSERT_NE(Ask(*security, "advise sec", "advised sec="), "");
  ASSERT_EQ(Ask(*security, "call sec RegisterSecurity sink", "sec.RegisterSecurity="), "0x00000000");
  hciStatus = 0xFF;
  ASSERT_EQ(pair(security.get(), "31:32:33:34", &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(hciStatus, 0);
  // The accepted answer's mask (0x4) is the device's trust once the pairing completed: the new
  // key's report reaches the GAP clients as B found again.
  ASSERT_TRUE(first->WaitLine("event gap.DeviceFound=bytes6=" + bravoHex, 60000)) << first->Describe();
  {
    tarnwell::CBTDevPerUserCfg trust(tarnwell::BtDeviceKeyName(bravoAddr.bytes.data()).c_str());
    trust.GetTrustedMask();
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
  for (auto* client : {first.get(), second.get(), security.get()}) {
    ASSERT_TRUE(client->WriteLine("quit"));
    EXPECT_TRUE(client->WaitExit(60000));
  }
  EXPECT_EQ(WaitForEnd(server), 0u);
  EXPECT_EQ(StatusValue("ServerStatus"), 0u);
  for (const char* line : {"BTM_IF - Read Thread Exit", "BTStop END"})
    EXPECT_TRUE(trace_.WaitFor(line)) << line << "\n" << trace_.All();
  EXPECT_FALSE(trace_.Seen("BTStop: a reader thread did not end")) << trace_.All();
  // Leaving the device manager ends the waiting read empty, not with an error; the protocol-trace
  // reader, started before the stack, lasted until the stop.
  EXPECT_FALSE(trace_.Seen("BTM_IF - Read IOCtl failed")) << trace_.All();
  EXPECT_TRUE(trace_.WaitFor("TRACE_IF - Read Thread Exit")) << trace_.All();
}

}  // namespace
