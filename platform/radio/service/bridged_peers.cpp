/*
 * Starts the bridge program and the OBEX tools as child processes and turns the lines they print
 * into the ports, channels and radio addresses a caller connects to. The starters build an
 * argument vector, start the child, then block until its lines arrive; on failure they return a
 * null `process` with a message in `error`. A returned bridge lives as long as its `process` is
 * held, so the caller must keep the struct while using the port or channel in it.
 */
#include "platform/radio/service/bridged_peers.h"

#include <cstdlib>

namespace platform::radio::bridged {
namespace {

// Accepts a whole decimal number from 1 to `most`. "12x" fails because parsing stops at the x, and
// an overflowing number becomes ULONG_MAX, which fails the upper bound. `*value` may be written
// even when the result is false.
bool Number(const std::optional<std::string>& text, unsigned long most, unsigned long* value) {
  if (!text || text->empty()) return false;
  char* end = nullptr;
  *value = std::strtoul(text->c_str(), &end, 10);
  return end && !*end && *value != 0 && *value <= most;
}

// Appends at the end of `argv`, so the bridge's own arguments must be the last ones there when
// this is called.
void AddPinFile(const std::filesystem::path& pinFile, std::vector<std::string>* argv) {
  if (pinFile.empty()) return;
  argv->push_back("--pin-file");
  argv->push_back(pinFile.string());
}

// The address and channel an inward bridge prints once up; false when it printed none.
bool ReadInwardBridge(ChildProcess& process, platform::hci::BdAddr* address, std::uint8_t* channel) {
  // The address is waited for before the channel, the order in which the bridge prints them.
  const auto line = process.WaitLine("address ", kReadyMs);
  const auto parsed = line ? platform::hci::BdAddr::Parse(*line) : std::nullopt;
  unsigned long number = 0;
  // RFCOMM server channels run from 1 to 30, so the later cast to one byte loses nothing. The
  // outputs are set only once both lines have parsed.
  if (!parsed || !Number(process.WaitLine("channel ", kReadyMs), 30, &number)) return false;
  *address = *parsed;
  *channel = static_cast<std::uint8_t>(number);
  return true;
}

}  // namespace

OutwardBridge StartOutwardBridge(const platform::hci::BdAddr& peer, std::uint8_t channel, std::string* error,
                                 const std::filesystem::path& pinFile) {
  OutwardBridge bridge;
  // Port 0 lets the system choose a free TCP port, so several bridges can run at once; the port
  // chosen is learned from the "tcp " line below.
  std::vector<std::string> argv{PLATFORM_RADIO_BRIDGE_PATH, "--name", "Outward", "--tcp-listen", "0", "--to",
                                peer.ToString() + ":" + std::to_string(channel)};
  AddPinFile(pinFile, &argv);
  bridge.process = ChildProcess::Start(argv, {}, error);
  if (!bridge.process) return bridge;
  unsigned long port = 0;
  if (!Number(bridge.process->WaitLine("tcp ", kReadyMs), 0xFFFF, &port)) {
    *error = "the outward bridge did not come up: " + bridge.process->Describe();
    // Dropped only after Describe() has put its state into the message.
    bridge.process.reset();
    return bridge;
  }
  bridge.tcpPort = static_cast<std::uint16_t>(port);
  return bridge;
}

namespace {

// A server on TCP port 650 with its inward bridge offering `profile`, in a namespace of their own.
BridgedObexftpd StartBridgedServer(const char* server, const char* profile, const std::filesystem::path& folder,
                                   std::string* error, const std::filesystem::path& pinFile) {
  BridgedObexftpd peer;
  // The user namespace with a mapped root lets an ordinary user create the network namespace and
  // bind port 650, which is below 1024. With a network of its own, one server's port 650 does not
  // collide with another's. --kill-child ends the forked child when unshare itself ends.
  std::vector<std::string> argv{"unshare", "--user", "--map-root-user", "--net", "--pid", "--fork",
                                "--kill-child", "--", OBEX_SERVER_BESIDE_BRIDGE_PATH, server, folder.string(),
                                PLATFORM_RADIO_BRIDGE_PATH, "--name", "Obexftpd", "--offer", profile,
                                "--to-tcp", "650"};
  AddPinFile(pinFile, &argv);
  peer.process = ChildProcess::Start(argv, {.stopThroughChild = true}, error);
  // When Start fails there is no process to read from, and the message is the one Start was given
  // `error` for.
  if (peer.process && !ReadInwardBridge(*peer.process, &peer.address, &peer.channel)) {
    *error = std::string(server) + " and its bridge did not come up: " + peer.process->Describe();
    peer.process.reset();
  }
  return peer;
}

}  // namespace

BridgedObexftpd StartBridgedObexftpd(const std::filesystem::path& folder, std::string* error,
                                     const std::filesystem::path& pinFile) {
  return StartBridgedServer("obexftpd", "ftp", folder, error, pinFile);
}

BridgedObexftpd StartBridgedObexTcp(const std::filesystem::path& folder, std::string* error, const char* profile) {
  return StartBridgedServer("obex_tcp", profile, folder, error, {});
}

InwardBridge StartInwardBridge(const std::string& profile, std::uint16_t tcpPort, std::string* error,
                               const std::filesystem::path& pinFile) {
  InwardBridge bridge;
  std::vector<std::string> argv{PLATFORM_RADIO_BRIDGE_PATH, "--name", "Inward", "--offer", profile, "--to-tcp",
                                std::to_string(tcpPort)};
  AddPinFile(pinFile, &argv);
  bridge.process = ChildProcess::Start(argv, {}, error);
  if (bridge.process && !ReadInwardBridge(*bridge.process, &bridge.address, &bridge.channel)) {
    *error = "the inward bridge did not come up: " + bridge.process->Describe();
    bridge.process.reset();
  }
  return bridge;
}

std::unique_ptr<ChildProcess> RunObexftp(std::uint16_t tcpPort, const std::vector<std::string>& operation,
                                         const std::filesystem::path& folder, std::string* error) {
  std::vector<std::string> argv{"obexftp", "-n", "127.0.0.1:" + std::to_string(tcpPort)};
  argv.insert(argv.end(), operation.begin(), operation.end());
  auto obexftp = ChildProcess::Start(argv, {.folder = folder}, error);
  if (!obexftp) return nullptr;
  // A result that is not null means obexftp ended and its output was read to the end, not that the
  // transfer succeeded; that is for the caller to judge.
  if (!obexftp->WaitExit(kTransferMs)) {
    *error = "obexftp did not finish: " + obexftp->Describe();
    return nullptr;
  }
  // What it printed (a listing) may still be in its pipes.
  if (!obexftp->WaitOutputEnd(kReadyMs)) {
    *error = "obexftp's output did not end: " + obexftp->Describe();
    return nullptr;
  }
  return obexftp;
}

}  // namespace platform::radio::bridged
