// The engine's side of the interop cases: obex_peer (one machine's stack with its OBEX engine
// over the radio, driven from its command line) as a server or a client on a machine of
// RadioMachines.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/testing/child_process.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"

namespace tarnwell::interop {

using platform::testing::ChildOptions;
using platform::testing::ChildProcess;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;

struct ObexPeerServer {
  std::unique_ptr<ChildProcess> process;  // its lines: "stored name=...", "ind:get name=..." ...
  std::uint8_t channel = 0;
};

// The environment of a program of one machine (its root and its air).
using MachineEnvironment = std::vector<std::pair<std::string, std::string>>;

// A server on the machine of `environment` that keeps the objects PUT to it in `folder` and
// serves GETs from there (no folder: in memory only); with windowsStack its ports are sockets of
// the Windows stack.
ObexPeerServer StartObexPeerServer(const MachineEnvironment& environment, const std::filesystem::path& folder,
                                   std::string* error, bool windowsStack = false);
// The same on `machine` of RadioMachines.
ObexPeerServer StartObexPeerServer(RadioMachines& machines, int machine, const std::filesystem::path& folder,
                                   std::string* error, bool windowsStack = false);

// A client on the machine of `environment` running `script` (obex_peer's comma-separated
// operations) against a peer's channel, started (a line per operation as each ends); its process
// or null with a message.
std::unique_ptr<ChildProcess> StartObexPeerClient(const MachineEnvironment& environment,
                                                  const platform::hci::BdAddr& peer, std::uint8_t channel,
                                                  const std::string& script, std::string* error);
// The same on `machine` of RadioMachines.
std::unique_ptr<ChildProcess> StartObexPeerClient(RadioMachines& machines, int machine,
                                                  const platform::hci::BdAddr& peer, std::uint8_t channel,
                                                  const std::string& script, std::string* error);
// The same, run to its end.
std::unique_ptr<ChildProcess> RunObexPeerClient(RadioMachines& machines, int machine,
                                                const platform::hci::BdAddr& peer, std::uint8_t channel,
                                                const std::string& script, std::string* error);

}  // namespace tarnwell::interop
