// The machines of a scenario with the stack server: a machine's radio service opened from the test
// and ended with the scope, the server's machine made ready for the radio given, automation
// clients (the automation_client program) with their objects, and the wait for the radio to come
// up. Real processes on the real clock: every wait is for an event.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/machine.h"
#include "platform/radio/service/radio_client.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/server/testing/server_process.h"
#include "tests/scenarios/trace_lines.h"

namespace scenarios {

using ClientProcess = std::unique_ptr<platform::testing::ChildProcess>;

// Ends the machine's radio service, when one runs, as the scope ends.
struct RadioServiceEnd {
  std::filesystem::path root;
  ~RadioServiceEnd() {
    auto client = platform::radio::service::RadioClient::Attach(root / "radio" / "service.sock");
    if (const pid_t pid = client ? client->ServicePid() : 0) kill(pid, SIGTERM);
  }
};

// Makes the process's machine the server's, with the radio given and the trace sent to the test,
// and registers the program as the server.
inline void PrepareServer(const platform::testing::TempMachine& machine, tarnwell::testing::MachineRadio radio,
                          const char* program, const TraceLines& trace) {
  using namespace tarnwell::testing;
  platform::SetMachineRoot(machine.root());
  ASSERT_TRUE(PrepareServerMachine(program));
  ASSERT_TRUE(SetMachineRadio(radio));
  ASSERT_TRUE(trace.Direct());
  ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
}

// The running server's process, to wait for its end.
inline HANDLE OpenServerProcess() {
  const DWORD pid = tarnwell::testing::WaitForServerId();
  return pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid) : nullptr;
}

// A machine's radio service, driven from here, and its radio's address.
inline std::unique_ptr<platform::radio::service::RadioClient> OpenRadio(const platform::testing::TempMachine& machine,
                                                                        platform::hci::BdAddr* address) {
  std::string error;
  auto radio = platform::radio::service::RadioClient::Open(machine.root(), &error);
  EXPECT_TRUE(radio) << error;
  platform::radio::service::LocalDevice device;
  if (radio) {
    EXPECT_EQ(radio->LocalInfo(&device), ERROR_SUCCESS);
  }
  *address = device.address;
  return radio;
}

// The object NAME of the class on the client, with its events advised.
inline bool CreateWithEvents(platform::testing::ChildProcess& client, const std::string& name,
                             const std::string& progId) {
  using tarnwell::automation::testing::Ask;
  const bool created = Ask(client, "create " + name + " " + progId, "created " + name + "=") == "0x00000000";
  return created && !Ask(client, "advise " + name, "advised " + name + "=").empty();
}

// A client of the server on the process's machine with its objects (name, ProgID) made and their
// events advised, then registered through the call "NAME MEMBER ARG ..." (the first client's
// activation starts the server).
inline ClientProcess StartClient(std::initializer_list<std::pair<std::string, std::string>> objects,
                                 const std::string& registration) {
  using tarnwell::automation::testing::Ask;
  auto client = tarnwell::automation::testing::StartAutomationClient(AUTOMATION_CLIENT);
  if (!client) return client;
  for (const auto& [name, progId] : objects) EXPECT_TRUE(CreateWithEvents(*client, name, progId)) << name;
  std::string answer = registration.substr(0, registration.find(' ', registration.find(' ') + 1));  // NAME MEMBER
  answer[answer.find(' ')] = '.';
  EXPECT_EQ(Ask(*client, "call " + registration, answer + "="), "0x00000000");
  return client;
}

// A user-interface client: the one shared BTMApi and a GAP object whose sink is registered.
inline ClientProcess StartUiClient() {
  return StartClient({{"btm", "Tarnwell.BTMApi"}, {"gap", "Tarnwell.BTGAPApi"}}, "gap RegisterSink sink pid");
}

// The radio comes up: at once, or with DeviceStatus(0, mode) to the client.
inline void WaitRadioUp(platform::testing::ChildProcess& client, int mode) {
  using tarnwell::automation::testing::Ask;
  const std::string up = "0x00000000 out1=" + std::to_string(mode);
  if (Ask(client, "call btm DeviceUp &9", "btm.DeviceUp=") != up) {
    ASSERT_TRUE(client.WaitLine("event btm.DeviceStatus=0," + std::to_string(mode), 60000)) << client.Describe();
    ASSERT_EQ(Ask(client, "call btm DeviceUp &9", "btm.DeviceUp="), up);
  }
}

}  // namespace scenarios
