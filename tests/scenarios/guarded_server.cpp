/*
 * Runs the processes of a radio scenario and gives the calling process simple, blocking steps over
 * them. GuardedServer launches automation clients and talks to them in text lines, checking each
 * reply against the expected one, while its own RadioClient offers channels and waits on ports.
 * StartBridge launches a separate bridge process and reads its address and TCP ports from its
 * output; TcpConnection and ObexAnswer then carry traffic through those ports. Prepare comes
 * before Start, Start before OfferGuarded and Listen, and StartSecurityClient before NextQuestion
 * and Answer, since these use the client pointers unchecked. A run ends with Stop or Abandon,
 * which both finish in EndRadio.
 */
#include "tests/scenarios/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/machine.h"
#include "platform/kernel/processes.h"
#include "platform/radio/host/security_manager.h"
#include "platform/radio/l2cap_channel.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/testing/watched_process.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tarnwell/server/testing/server_process.h"
#include "tests/scenarios/trace_lines.h"

namespace scenarios {

using platform::hci::BdAddr;
using platform::radio::service::PortEvent;
using platform::radio::service::RadioClient;
using platform::testing::ChildProcess;
using tarnwell::automation::testing::AskClient;
using tarnwell::automation::testing::LaunchAutomationClient;
namespace sec = platform::radio::sec;
namespace rfcomm = platform::radio::rfcomm;
namespace server = tarnwell::testing;

TcpConnection::TcpConnection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A refused connection leaves fd_ at -1, which is what ok() reports and what keeps the
  // destructor from closing the descriptor twice.
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    // The receive timeout is in whole seconds (60000 ms gives 60), so a silent peer ends a read
    // instead of hanging the run.
    timeval patience{kScenarioWaitMs / 1000, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) close(fd_);
}

bool TcpConnection::Send(const std::string& text) {
  // One send call and no retry: a partial write counts as failure.
  return send(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::string TcpConnection::Receive(std::size_t count) {
  std::string text(count, '\0');
  const ssize_t got = recv(fd_, text.data(), count, 0);
  // End of stream, a timeout and an error all come back as the same empty string; ClosedByPeer
  // tells the first from the others.
  return got > 0 ? text.substr(0, static_cast<std::size_t>(got)) : std::string();
}

std::string TcpConnection::ReceiveAll(std::size_t count) {
  std::string text;
  while (text.size() < count) {
    // Asks only for what is still missing, so bytes of a following packet stay in the socket for
    // the next read.
    const std::string part = Receive(count - text.size());
    if (part.empty()) break;
    text += part;
  }
  return text;
}

std::pair<int, std::string> ObexAnswer(TcpConnection& session) {
  std::string packet = session.ReceiveAll(3);
  if (packet.size() < 3) return {0, packet};
  // The length is big-endian and counts the three header bytes: 90 01 05 means 261, so 258 more
  // are read, while A0 00 03 is already complete. The casts keep a byte of 0x80 or above from
  // being sign-extended.
  const std::size_t length = static_cast<std::uint8_t>(packet[1]) << 8 | static_cast<std::uint8_t>(packet[2]);
  if (length > 3) packet += session.ReceiveAll(length - 3);
  // A packet cut short, or one whose length field is below 3, fails this comparison and gets code
  // 0, with the bytes that did arrive kept for the caller's message.
  return {packet.size() == length ? static_cast<std::uint8_t>(packet[0]) : 0, packet};
}

bool TcpConnection::ClosedByPeer() {
  char byte = 0;
  // Waits up to the receive timeout. Only an orderly close yields 0; a timeout or error yields -1
  // and so false, and a pending data byte is consumed and also gives false.
  return recv(fd_, &byte, 1, 0) == 0;
}

Bridge StartBridge(const BdAddr& target, const std::string& name, const std::vector<std::uint8_t>& channels,
                   const std::string& classOfDevice, const std::optional<BdAddr>& address, std::string* error,
                   const std::filesystem::path& pinFile) {
  std::vector<std::string> argv = {PLATFORM_RADIO_BRIDGE_PATH, "--name", name};
  if (!pinFile.empty()) argv.insert(argv.end(), {"--pin-file", pinFile.string()});
  if (!classOfDevice.empty()) argv.insert(argv.end(), {"--class", classOfDevice});
  if (address) argv.insert(argv.end(), {"--address", address->ToString()});
  // One route per channel: channels 5 and 6 give two listen/to pairs. Each listens on port 0, and
  // the port really used is read back below.
  for (std::uint8_t channel : channels)
    argv.insert(argv.end(), {"--tcp-listen", "0", "--to", target.ToString() + ":" + std::to_string(channel)});
  // Without channels there are no routes, so the bridge is given a service to offer instead and
  // the port loop below does not run.
  if (channels.empty()) argv.insert(argv.end(), {"--offer", "serial", "--to-tcp", "9"});
  Bridge bridge;
  bridge.process = ChildProcess::Start(argv, {}, error);
  if (!bridge.process) return bridge;
  const auto addressLine = bridge.process->WaitLine("address ", platform::testing::kReadyMs);
  // A missing line and an address that does not parse take the same failure path. The message is
  // built before the process is reset, because it quotes the process's own description.
  const auto parsed = addressLine ? BdAddr::Parse(*addressLine) : std::nullopt;
  if (!parsed) {
    *error = "the bridge " + name + " gave no address: " + bridge.process->Describe();
    bridge.process.reset();
    return bridge;
  }
  bridge.address = *parsed;
  // The n-th "tcp " line is taken as the port of the n-th channel, so the order of the routes in
  // the arguments matters.
  for (std::size_t route = 0; route < channels.size(); ++route) {
    const auto tcpLine = bridge.process->WaitLine("tcp ", platform::testing::kReadyMs);
    if (!tcpLine) {
      *error = "the bridge " + name + " gave no TCP port: " + bridge.process->Describe();
      bridge.process.reset();
      return bridge;
    }
    bridge.tcp.push_back(static_cast<std::uint16_t>(std::stoul(*tcpLine)));
  }
  return bridge;
}

bool GuardedServer::Prepare(std::string* error) {
  if (!server::PrepareServerMachine(TARNWELL_PROGRAM) || !server::SetMachineRadio(server::MachineRadio::kOwnStack)) {
    *error = "the server's machine could not be prepared";
    return false;
  }
  // Registration is a separate run of the server that must exit with S_OK before a client can
  // create its objects.
  if (server::WaitForEnd(server::StartServer(u" /RegServer")) != static_cast<DWORD>(S_OK)) {
    *error = "the server did not register";
    return false;
  }
  return true;
}

bool GuardedServer::Start(std::string* error) {
  gap = LaunchAutomationClient(AUTOMATION_CLIENT, error);
  if (!gap) return false;
  // Sends a command and demands an exact answer; no answer at all fails like a wrong one, and the
  // message names the command.
  const auto expect = [&](const std::string& command, const std::string& prefix, const std::string& answer) {
    const auto got = AskClient(*gap, command, prefix);
    if (got && *got == answer) return true;
    *error = command + " answered " + got.value_or("nothing") + ": " + gap->Describe();
    return false;
  };
  if (!expect("create btm Tarnwell.BTMApi", "created btm=", "0x00000000")) return false;
  if (AskClient(*gap, "advise btm", "advised btm=").value_or("").empty()) {
    *error = "advise btm failed: " + gap->Describe();
    return false;
  }
  if (!expect("create gap Tarnwell.BTGAPApi", "created gap=", "0x00000000") ||
      !expect("call gap RegisterSink sink pid", "gap.RegisterSink=", "0x00000000"))
    return false;
  // The radio may be up as soon as the call returns (out1=1); for any other answer the status
  // event 0,1 is awaited. The advise above has to come first for that event to reach the client.
  if (AskClient(*gap, "call btm DeviceUp &9", "btm.DeviceUp=") != "0x00000000 out1=1" &&
      !gap->WaitLine("event btm.DeviceStatus=0,1", kScenarioWaitMs)) {
    *error = "the radio did not come up: " + gap->Describe();
    return false;
  }
  radio = RadioClient::Open(platform::MachineRoot(), error);
  if (!radio) return false;
  platform::radio::service::LocalDevice device;
  if (radio->LocalInfo(&device) != ERROR_SUCCESS) {
    *error = "A's radio gave no local information";
    return false;
  }
  address = device.address;
  return true;
}

bool GuardedServer::StartSecurityClient(std::string* error) {
  security = LaunchAutomationClient(AUTOMATION_CLIENT, error);
  if (!security) return false;
  // The three steps short-circuit in order: the object must exist before it is advised, and its
  // sink before it is registered.
  if (AskClient(*security, "create sec Tarnwell.BTSecurityCallback", "created sec=") != "0x00000000" ||
      AskClient(*security, "advise sec", "advised sec=").value_or("").empty() ||
      AskClient(*security, "call sec RegisterSecurity sink", "sec.RegisterSecurity=") != "0x00000000") {
    *error = "the security client did not register: " + security->Describe();
    return false;
  }
  return true;
}

// Carries on after a failure so that everything is still shut down, and appends to the message so
// that several failures can be reported together.
bool GuardedServer::Stop(std::string* error) {
  bool ended = true;
  for (auto* client : {gap.get(), security.get()}) {
    if (!client) continue;
    if (!client->WriteLine("quit") || !client->WaitExit(kScenarioWaitMs)) {
      *error += "a client did not quit: " + client->Describe();
      ended = false;
    }
  }
  gap.reset();
  security.reset();
  // The clients are gone by now, so the server is expected to exit with code 0 unasked. No
  // recorded id, or a process that cannot be opened, counts as already ended.
  const std::optional<DWORD> pid = server::StatusValue("ServerId");
  if (pid && *pid) {
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, *pid)) {
      if (server::WaitForEnd(process, kScenarioWaitMs) != 0) {
        *error += "the server did not end by itself; ";
        ended = false;
      }
    }
  }
  radio.reset();
  EndRadio();
  return ended;
}

// Skips clients that are null, so it also fits a Start that failed halfway or a run already
// stopped. It does not wait for the server.
void GuardedServer::Abandon() {
  for (auto* client : {gap.get(), security.get()})
    if (client) client->Stop();
  gap.reset();
  security.reset();
  radio.reset();
  EndRadio();
}

void GuardedServer::EndRadio() {
  // Attaches afresh just to learn the service's pid, then detaches before ending it. When nothing
  // answers the pid stays 0 and no process is signalled.
  auto service = RadioClient::Attach(platform::MachineRoot() / "radio" / "service.sock");
  const pid_t pid = service ? service->ServicePid() : 0;
  service.reset();
  if (pid > 0) platform::testing::EndServiceAndWait(pid, SIGTERM);
}

std::uint8_t GuardedServer::OfferGuarded(std::uint8_t securityId, const std::string& name) {
  std::uint8_t channel = 0;
  if (radio->AllocateChannel(&channel) != ERROR_SUCCESS) return 0;
  // The level is set before the channel is handed out, so a caller cannot listen on it unguarded.
  if (radio->SetSecurityLevel(false, securityId, sec::kInAuthorize, platform::radio::kPsmRfcomm, sec::kProtoRfcomm,
                              channel, name) != ERROR_SUCCESS)
    return 0;
  return channel;
}

std::uint32_t GuardedServer::Listen(std::uint8_t channel) {
  std::uint32_t port = 0;
  return radio->PortListen(channel, &port) == ERROR_SUCCESS ? port : 0;
}

std::string GuardedServer::WaitConnected(std::uint32_t port, DWORD waitMs) {
  PortEvent event;
  const DWORD status = radio->PortWait(port, 0, waitMs, &event);
  if (status != ERROR_SUCCESS) return "PortWait " + std::to_string(status);
  // An event without a code means the wait ran out; the port's state goes into the message to show
  // how far the connection got.
  if (!event.code) return "no code in time, state " + std::to_string(static_cast<int>(event.state));
  if (*event.code != static_cast<std::uint32_t>(rfcomm::PortCode::kConnected)) return "code " + std::to_string(*event.code);
  return {};
}

// Any code but kConnected counts as the end, so WaitConnected has to take the connection's own
// code first.
std::string GuardedServer::WaitEnded(std::uint32_t port) {
  PortEvent event;
  const DWORD status = radio->PortWait(port, 0, kScenarioWaitMs, &event);
  if (status != ERROR_SUCCESS || !event.code) return "no end " + std::to_string(status);
  if (*event.code == static_cast<std::uint32_t>(rfcomm::PortCode::kConnected)) return "connected again";
  return {};
}

std::optional<std::string> GuardedServer::NextQuestion(DWORD waitMs) {
  return security->WaitLine("event sec.BTAuthorizeRequest=", waitMs);
}

bool GuardedServer::Answer(const BdAddr& device, bool authorised, std::uint32_t maskLow) {
  // The mask is sent even with a refusal; only the last argument decides. Authorising with maskLow
  // 4 ends the command in "4u 0u 1", refusing with the default in "0u 0u 0".
  return AskClient(*security,
                   "call sec BTAuthorizeRequestCallback " + HexBytes(device) + " 00:00:00 00:00 " +
                       std::to_string(maskLow) + "u 0u " + (authorised ? "1" : "0"),
                   "sec.BTAuthorizeRequestCallback=") == "0x00000000";
}

}  // namespace scenarios
