// Machines on one air for the scenarios that run the shipped server: a machine's radio service
// opened from the test and ended with the scope, the server's automation clients (the stand-ins
// for the user-interface programs) with their objects made and registered, and the client's
// texts (an event's arguments, a byte array's hex) read back.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/radio/service/radio_client.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "platform/testing/watched_process.h"
#include "tarnwell/automation/client/client_process.h"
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

// Ends the machine's radio service and waits until it has gone (its links with it).
inline void EndRadioService(const std::filesystem::path& root) {
  auto client = platform::radio::service::RadioClient::Attach(root / "radio" / "service.sock");
  const pid_t pid = client ? client->ServicePid() : 0;
  client.reset();
  ASSERT_GT(pid, 0) << "no radio service on " << root;
  platform::testing::EndServiceAndWait(pid, SIGTERM);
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

// The object NAME of the class on each client, with its events advised.
inline void CreateOnEach(std::initializer_list<platform::testing::ChildProcess*> clients, const std::string& name,
                         const std::string& progId) {
  for (auto* client : clients) ASSERT_TRUE(CreateWithEvents(*client, name, progId)) << client->Describe();
}

// A client (the program given) of the server on the process's machine with its objects (name,
// ProgID) made and their events advised, then registered through the call "NAME MEMBER ARG ..."
// (the first client's activation starts the server).
inline ClientProcess StartClient(const std::string& program,
                                 std::initializer_list<std::pair<std::string, std::string>> objects,
                                 const std::string& registration) {
  using tarnwell::automation::testing::Ask;
  auto client = tarnwell::automation::testing::StartAutomationClient(program);
  if (!client) return client;
  for (const auto& [name, progId] : objects) EXPECT_TRUE(CreateWithEvents(*client, name, progId)) << name;
  std::string answer = registration.substr(0, registration.find(' ', registration.find(' ') + 1));  // NAME MEMBER
  answer[answer.find(' ')] = '.';
  EXPECT_EQ(Ask(*client, "call " + registration, answer + "="), "0x00000000");
  return client;
}

// A user-interface client: the one shared BTMApi and a GAP object whose sink is registered.
inline ClientProcess StartUiClient(const std::string& program) {
  return StartClient(program, {{"btm", "Tarnwell.BTMApi"}, {"gap", "Tarnwell.BTGAPApi"}}, "gap RegisterSink sink pid");
}

// A client whose security object is the server's target of every security question.
inline ClientProcess StartSecurityClient(const std::string& program) {
  return StartClient(program, {{"sec", "Tarnwell.BTSecurityCallback"}}, "sec RegisterSecurity sink");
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

// The bytes of the client's hex text (aa:bb:..).
inline std::vector<std::uint8_t> HexToBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 2 <= text.size(); i += 3)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The bytes of a call's byte-array result ("... result=bytesN=aa:bb:.. ..."); none without one.
inline std::vector<std::uint8_t> ResultBytes(const std::string& answer) {
  const std::size_t result = answer.find(" result=bytes");
  if (result == std::string::npos) return {};
  const std::size_t equals = answer.find('=', result + 13);
  const std::size_t end = answer.find(' ', result + 1);
  if (equals == std::string::npos || equals > end) return {};
  return HexToBytes(answer.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1));
}

// The state and peer of a LocalServiceStateChange event's record (its byte array's hex).
struct StateRecord {
  unsigned state = 99;
  std::string peer;
};
inline StateRecord ReadState(const std::string& line) {
  StateRecord record;
  const std::size_t equals = line.find('=', line.find("bytes"));
  if (equals == std::string::npos) return record;
  const auto bytes = HexToBytes(line.substr(equals + 1));
  if (bytes.size() < 2136) return record;
  record.state = bytes[2122] | bytes[2123] << 8;
  record.peer = HexOf(bytes.data() + 2130, 6);
  return record;
}

}  // namespace scenarios
