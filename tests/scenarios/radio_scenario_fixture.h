// The stack server with a radio, for the scenarios: machine A runs the real program (the test
// server or the shipped one), machine B has its radio service only, both on an air of the test's
// own; clients of the server are automation clients (real processes). The server's trace comes to
// the test as datagrams on a loopback address of its own. Real clock: every wait is for an event,
// with a generous deadline.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/machine.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/processes/process_calls.h"
#include "platform/radio/service/radio_client.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/server/testing/server_process.h"
#include "tests/scenarios/trace_lines.h"
#include "tests/scenarios/server_machines.h"

namespace scenarios {

namespace tt = tarnwell::testing;

// Machine A runs the server; the air is the test's own. Radio services started for a machine are
// ended at the end.
class RadioScenarioFixture : public ::testing::Test {
 protected:
  void SetUp() override {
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

  // Makes the process's machine A ready for the server with the radio given.
  void PrepareServer(const platform::testing::TempMachine& machine, tt::MachineRadio radio,
                     const char* program = TARNWELL_TEST_SERVER) {
    platform::SetMachineRoot(machine.root());
    ASSERT_TRUE(tt::PrepareServerMachine(program));
    ASSERT_TRUE(tt::SetMachineRadio(radio));
    ASSERT_TRUE(trace_.Direct());
    ASSERT_EQ(tt::WaitForEnd(tt::StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  }

  // The running server's process, to wait for its end.
  static HANDLE OpenServerProcess() {
    const DWORD pid = tt::WaitForServerId();
    return pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid) : nullptr;
  }

  // B, a machine with its radio service only, driven from here, and A, the server's machine; the
  // radio services started for them end with the object.
  struct Machines {
    platform::testing::TempMachine bravoMachine;
    platform::testing::TempMachine alphaMachine;
    RadioServiceEnd endBravo{bravoMachine.root()};
    RadioServiceEnd endAlpha{alphaMachine.root()};
    std::unique_ptr<platform::radio::service::RadioClient> bravo;
    platform::hci::BdAddr bravoAddr;
    platform::hci::BdAddr alphaAddr;
    std::string bravoHex;
    HANDLE server = nullptr;
  };

  // B's radio service, opened.
  static void OpenBravo(Machines& m) {
    platform::SetMachineRoot(m.bravoMachine.root());
    m.bravo = OpenRadio(m.bravoMachine, &m.bravoAddr);
    ASSERT_TRUE(m.bravo);
    m.bravoHex = HexBytes(m.bravoAddr);
  }

  // A: the shipped server with the radio given, started by the first user-interface client's
  // activation; the clients, once the radio is up in the mode given. `prepared` runs on A's machine
  // before the server starts (settings the server reads at its start).
  void StartServerAndClients(Machines& m, tt::MachineRadio radio, int mode, std::initializer_list<ClientProcess*> clients,
                             const std::function<void()>& prepared = {}) {
    PrepareServer(m.alphaMachine, radio, TARNWELL_PROGRAM);
    if (prepared) prepared();
    for (ClientProcess* client : clients) {
      *client = StartUiClient(AUTOMATION_CLIENT);
      ASSERT_TRUE(*client);
    }
    m.server = OpenServerProcess();
    ASSERT_NE(m.server, nullptr);
    ASSERT_NO_FATAL_FAILURE(WaitRadioUp(***clients.begin(), mode));
    // The radio may be up before the server has done bringing the device up.
    ASSERT_TRUE(trace_.WaitForLine("BtComIf::device up")) << trace_.All();
    ASSERT_TRUE(OpenRadio(m.alphaMachine, &m.alphaAddr));
  }

  // Machine B running the shipped server too, with a UI client and a security client.
  struct Bravo {
    ClientProcess ui, security;
    HANDLE server = nullptr;
  };
  // B started; `prepare` runs on B's machine once its server is up.
  void StartBravo(Machines& m, Bravo& bravo, const std::function<void()>& prepare = {}) {
    PrepareServer(m.bravoMachine, tt::MachineRadio::kOwnStack, TARNWELL_PROGRAM);
    bravo.ui = StartUiClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(bravo.ui);
    bravo.security = StartSecurityClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(bravo.security);
    bravo.server = OpenServerProcess();
    ASSERT_NE(bravo.server, nullptr);
    ASSERT_NO_FATAL_FAILURE(WaitRadioUp(*bravo.ui, 1));
    ASSERT_TRUE(trace_.WaitForLine("BtComIf::device up")) << trace_.All();
    ASSERT_TRUE(OpenRadio(m.bravoMachine, &m.bravoAddr));
    if (prepare) {
      ASSERT_NO_FATAL_FAILURE(prepare());
    }
  }

  // The clients go; then the server ends by itself.
  void EndClientsAndServer(std::initializer_list<platform::testing::ChildProcess*> clients, HANDLE server) {
    for (auto* client : clients) {
      ASSERT_TRUE(client->WriteLine("quit"));
      EXPECT_TRUE(client->WaitExit(60000)) << client->Describe();
    }
    EXPECT_EQ(tt::WaitForEnd(server), 0u) << trace_.All();
    EXPECT_EQ(tt::StatusValue("ServerStatus"), 0u);
  }

  std::filesystem::path airFolder_;
  TraceLines trace_;
};

}  // namespace scenarios
