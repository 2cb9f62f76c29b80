#include "tarnwell/stack/obex/interop/engine_peers.h"

#include <cstdlib>

#include "platform/testing/child_process.h"

namespace tarnwell::interop {

ObexPeerServer StartObexPeerServer(const MachineEnvironment& environment, const std::filesystem::path& folder,
                                   std::string* error, bool windowsStack) {
  ObexPeerServer server;
  std::vector<std::string> argv{OBEX_PEER_PATH, "--role", "server"};
  if (windowsStack) argv.insert(argv.end(), {"--radio", "windows"});
  if (!folder.empty()) argv.insert(argv.end(), {"--folder", folder.string()});
  server.process = ChildProcess::Start(argv, {.environment = environment}, error);
  if (!server.process) return server;
  // "ready CHANNEL ADDRESS"
  const auto ready = server.process->WaitLine("ready ", kReadyMs);
  const unsigned long channel = ready ? std::strtoul(ready->c_str(), nullptr, 10) : 0;
  if (channel == 0 || channel > 30) {
    *error = "obex_peer did not come up as a server: " + server.process->Describe();
    server.process.reset();
    return server;
  }
  server.channel = static_cast<std::uint8_t>(channel);
  return server;
}

ObexPeerServer StartObexPeerServer(RadioMachines& machines, int machine, const std::filesystem::path& folder,
                                   std::string* error, bool windowsStack) {
  return StartObexPeerServer(machines.Environment(machine), folder, error, windowsStack);
}

std::unique_ptr<ChildProcess> StartObexPeerClient(const MachineEnvironment& environment,
                                                  const platform::hci::BdAddr& peer, std::uint8_t channel,
                                                  const std::string& script, std::string* error) {
  return ChildProcess::Start({OBEX_PEER_PATH, "--role", "client", "--peer", peer.ToString(), "--channel",
                              std::to_string(channel), "--script", script},
                             {.environment = environment}, error);
}

std::unique_ptr<ChildProcess> StartObexPeerClient(RadioMachines& machines, int machine,
                                                  const platform::hci::BdAddr& peer, std::uint8_t channel,
                                                  const std::string& script, std::string* error) {
  return StartObexPeerClient(machines.Environment(machine), peer, channel, script, error);
}

std::unique_ptr<ChildProcess> RunObexPeerClient(RadioMachines& machines, int machine,
                                                const platform::hci::BdAddr& peer, std::uint8_t channel,
                                                const std::string& script, std::string* error) {
  auto client = StartObexPeerClient(machines, machine, peer, channel, script, error);
  if (!client) return nullptr;
  if (!client->WaitExit(kTransferMs)) {
    *error = "obex_peer did not finish its script: " + client->Describe();
    return nullptr;
  }
  return client;
}

}  // namespace tarnwell::interop
