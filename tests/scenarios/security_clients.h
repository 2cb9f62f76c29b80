// What the security scenarios share: a TCP connection to a radio bridge's side on 127.0.0.1, a
// bridge machine whose TCP connections become RFCOMM connections to channels of machine A, and
// the security client (an automation client registered with BTSecurityCallback) with its
// authorisation questions and answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tests/scenarios/trace_lines.h"

namespace scenarios {

inline constexpr DWORD kSecurityWaitMs = 60000;

// The scenario's own air: a folder that the radio processes started from here use, removed at
// the end (once they have gone).
class ScenarioAir {
 public:
  explicit ScenarioAir(const std::string& name) : folder_(platform::testing::MakeTempDir(name)) {
    setenv("PLATFORM_AIR", folder_.c_str(), 1);
  }
  ~ScenarioAir() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ScenarioAir(const ScenarioAir&) = delete;
  ScenarioAir& operator=(const ScenarioAir&) = delete;

 private:
  std::filesystem::path folder_;
};

// Hex text of a name's bytes, as the automation client prints a byte array.
inline std::string HexText(const std::string& text) {
  return HexOf(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A TCP connection to a bridge's side on 127.0.0.1; closed at the end.
class TcpConnection {
 public:
  explicit TcpConnection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      timeval patience{kSecurityWaitMs / 1000, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
  }
  ~TcpConnection() {
    if (fd_ >= 0) close(fd_);
  }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& text) { return send(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()); }
  // Up to `count` bytes, waiting for the first; "" when the other side closed (or nothing came).
  std::string Receive(std::size_t count) {
    std::string text(count, '\0');
    const ssize_t got = recv(fd_, text.data(), count, 0);
    return got > 0 ? text.substr(0, static_cast<std::size_t>(got)) : std::string();
  }
  // Exactly `count` bytes, or fewer when the other side closed first.
  std::string ReceiveAll(std::size_t count) {
    std::string text;
    while (text.size() < count) {
      const std::string part = Receive(count - text.size());
      if (part.empty()) break;
      text += part;
    }
    return text;
  }
  // Whether the bridge closed its side (its RFCOMM connection failed or ended).
  bool ClosedByPeer() {
    char byte = 0;
    return recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_;
};

// A bridge machine whose connections to 127.0.0.1:tcp[i] become RFCOMM connections to the i-th
// channel of the target.
struct Bridge {
  std::unique_ptr<platform::testing::ChildProcess> process;
  platform::hci::BdAddr address;
  std::vector<std::uint16_t> tcp;
};

// A bridge with the name, class and address (when given) towards the target's channels (with
// none, a machine that inquiries find and nothing else).
inline Bridge StartBridge(const platform::hci::BdAddr& target, const std::string& name,
                          const std::vector<std::uint8_t>& channels, const std::string& classOfDevice = "",
                          const std::optional<platform::hci::BdAddr>& address = std::nullopt) {
  std::vector<std::string> argv = {PLATFORM_RADIO_BRIDGE_PATH, "--name", name};
  if (!classOfDevice.empty()) argv.insert(argv.end(), {"--class", classOfDevice});
  if (address) argv.insert(argv.end(), {"--address", address->ToString()});
  for (std::uint8_t channel : channels)
    argv.insert(argv.end(), {"--tcp-listen", "0", "--to", target.ToString() + ":" + std::to_string(channel)});
  if (channels.empty()) argv.insert(argv.end(), {"--offer", "serial", "--to-tcp", "9"});
  Bridge bridge;
  std::string error;
  bridge.process = platform::testing::ChildProcess::Start(argv, {}, &error);
  EXPECT_TRUE(bridge.process) << error;
  if (!bridge.process) return bridge;
  const auto addressLine = bridge.process->WaitLine("address ", platform::testing::kReadyMs);
  EXPECT_TRUE(addressLine) << bridge.process->Describe();
  if (const auto parsed = addressLine ? platform::hci::BdAddr::Parse(*addressLine) : std::nullopt)
    bridge.address = *parsed;
  for (std::size_t route = 0; route < channels.size(); ++route) {
    const auto tcpLine = bridge.process->WaitLine("tcp ", platform::testing::kReadyMs);
    EXPECT_TRUE(tcpLine) << bridge.process->Describe();
    bridge.tcp.push_back(tcpLine ? static_cast<std::uint16_t>(std::stoul(*tcpLine)) : 0);
  }
  return bridge;
}

// An automation client on the process's machine with the object NAME of the class made and its
// events advised (with a test failure when it could not be).
inline std::unique_ptr<platform::testing::ChildProcess> StartClientWith(const std::string& name,
                                                                        const std::string& progId) {
  using tarnwell::automation::testing::Ask;
  auto client = tarnwell::automation::testing::StartAutomationClient(AUTOMATION_CLIENT);
  if (!client) return client;
  EXPECT_EQ(Ask(*client, "create " + name + " " + progId, "created " + name + "="), "0x00000000");
  EXPECT_NE(Ask(*client, "advise " + name, "advised " + name + "="), "");
  return client;
}

// The user's device-management client (its activation starts the server): its BTMApi "btm" and
// its BTGAPApi "gap" with its sink registered, once the radio is up in the mode (1 own stack, 2
// Windows stack).
inline std::unique_ptr<platform::testing::ChildProcess> StartGapClient(int mode) {
  using tarnwell::automation::testing::Ask;
  auto gap = StartClientWith("btm", "Tarnwell.BTMApi");
  if (!gap) return gap;
  EXPECT_EQ(Ask(*gap, "create gap Tarnwell.BTGAPApi", "created gap="), "0x00000000");
  EXPECT_EQ(Ask(*gap, "call gap RegisterSink sink pid", "gap.RegisterSink="), "0x00000000");
  if (Ask(*gap, "call btm DeviceUp &9", "btm.DeviceUp=") != "0x00000000 out1=" + std::to_string(mode)) {
    EXPECT_TRUE(gap->WaitLine("event btm.DeviceStatus=0," + std::to_string(mode), kSecurityWaitMs))
        << gap->Describe();
  }
  return gap;
}

// A client whose security object "sec" is the target of the server's security questions.
inline std::unique_ptr<platform::testing::ChildProcess> StartSecurityClient() {
  using tarnwell::automation::testing::Ask;
  auto security = StartClientWith("sec", "Tarnwell.BTSecurityCallback");
  if (security) {
    EXPECT_EQ(Ask(*security, "call sec RegisterSecurity sink", "sec.RegisterSecurity="), "0x00000000");
  }
  return security;
}

inline constexpr char kAuthorizeQuestion[] = "event sec.BTAuthorizeRequest=";

// The security client's next authorisation question (the text after the event's name).
inline std::string NextQuestion(platform::testing::ChildProcess& security) {
  const auto asked = security.WaitLine(kAuthorizeQuestion, kSecurityWaitMs);
  EXPECT_TRUE(asked) << security.Describe();
  return asked.value_or("");
}

// The security client's answer for the device: authorised with the trusted mask, or refused.
inline void AnswerAuthorisation(platform::testing::ChildProcess& security, const platform::hci::BdAddr& device,
                                bool authorised, std::uint32_t maskLow = 0) {
  using tarnwell::automation::testing::Ask;
  EXPECT_EQ(Ask(security,
                "call sec BTAuthorizeRequestCallback " + HexBytes(device) + " 00:00:00 00:00 " +
                    std::to_string(maskLow) + "u 0u " + (authorised ? "1" : "0"),
                "sec.BTAuthorizeRequestCallback="),
            "0x00000000");
}

// How many times the client's output so far holds the event (its line's start).
inline std::size_t EventsSoFar(const platform::testing::ChildProcess& client, const std::string& event) {
  const std::string output = client.Output();
  std::size_t count = 0;
  for (std::size_t at = output.find(event); at != std::string::npos; at = output.find(event, at + 1)) ++count;
  return count;
}

}  // namespace scenarios
