// Debian's OBEX tools as peers of the engine, reached through the radio service's TCP bridge
// (platform_radio_bridge, a machine of its own on the air):
//   - obexftp, a client, connects to an outward bridge: a TCP port on 127.0.0.1 whose every
//     connection becomes an RFCOMM connection to a machine's channel;
//   - obexftpd, a server, sits behind an inward bridge: an RFCOMM channel with the file transfer
//     record, whose every connection becomes a TCP connection to obexftpd. obexftpd always listens
//     on port 650 and serves a single connection, so each one runs with its bridge in a network
//     namespace of their own (unshare), started afresh for each session; obex_tcp, an object-push
//     receiver, likewise.
// Every start waits for the program's own "ready" line; a peer that is missing or fails ends the
// wait with its error output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/testing/child_process.h"

namespace platform::radio::bridged {

using platform::testing::ChildOptions;
using platform::testing::ChildProcess;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;

struct OutwardBridge {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t tcpPort = 0;
};

// A bridge given `pinFile` (a file whose first line is the PIN) answers pairing with that PIN, for
// peers that demand authentication.
//
// An outward bridge to `peer`'s RFCOMM channel; no process, with a message, on failure.
OutwardBridge StartOutwardBridge(const platform::hci::BdAddr& peer, std::uint8_t channel, std::string* error,
                                 const std::filesystem::path& pinFile = {});

struct BridgedObexftpd {
  std::unique_ptr<ChildProcess> process;  // the namespace's first process; ending it ends both
  platform::hci::BdAddr address;        // the bridge's radio address
  std::uint8_t channel = 0;               // its file transfer channel
};

struct InwardBridge {
  std::unique_ptr<ChildProcess> process;
  platform::hci::BdAddr address;  // the bridge's radio address
  std::uint8_t channel = 0;       // its channel
};

// An inward bridge offering `profile` (serial, opush, ftp or syncml) whose every connection becomes a TCP
// connection to 127.0.0.1:tcpPort.
InwardBridge StartInwardBridge(const std::string& profile, std::uint16_t tcpPort, std::string* error,
                               const std::filesystem::path& pinFile = {});

// obexftpd serving `folder`, behind an inward bridge.
BridgedObexftpd StartBridgedObexftpd(const std::filesystem::path& folder, std::string* error,
                                     const std::filesystem::path& pinFile = {});
// obex_tcp receiving pushed objects into `folder`, behind an inward bridge offering `profile`
// (object push, or file transfer for an FTP client's PUTs); obex_tcp serves one connection at a
// time and is started again after each.
BridgedObexftpd StartBridgedObexTcp(const std::filesystem::path& folder, std::string* error,
                                    const char* profile = "opush");

// Runs obexftp against 127.0.0.1:tcpPort with the operation's arguments (e.g. {"-p", "name"}) in
// `folder`, to its end; its process (ended, with its output) or null with a message.
std::unique_ptr<ChildProcess> RunObexftp(std::uint16_t tcpPort, const std::vector<std::string>& operation,
                                         const std::filesystem::path& folder, std::string* error);

}  // namespace platform::radio::bridged
