// Two machines on an air of their own, A and B, each running the shipped server over its own stack
// (as the client scenarios start them) with its GAP client, B with a security client that says yes
// to the questions of one profile's server; and obex_peer, the stack server's OBEX engine alone,
// started on either machine beside the server, for the benchmarks that compare a profile's
// transfer between the two machines with the engine's.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/obex/interop/engine_peers.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/object_push_requests.h"

namespace bench {

inline constexpr int kAlpha = 0, kBravo = 1;

struct ServerPair {
  std::filesystem::path air = platform::testing::MakeTempDir("server-pair-air");
  platform::testing::TempMachine machine[2];
  scenarios::GuardedServer server[2];
  std::unique_ptr<scenarios::ServerAuthoriser> authoriser;

  // Both servers up, B's security client answering `profile`'s questions ("OPP", "FTP");
  // `prepareBravo` runs on B's machine root once its server is up (settings it reads again). The
  // process's machine root is A's afterwards.
  bool Start(const std::string& profile, const std::function<bool(std::string*)>& prepareBravo, std::string* error) {
    setenv("PLATFORM_AIR", air.c_str(), 1);
    for (const int m : {kBravo, kAlpha}) {
      platform::SetMachineRoot(machine[m].root());
      if (!scenarios::GuardedServer::Prepare(error) || !server[m].Start(error)) return false;
    }
    platform::SetMachineRoot(machine[kBravo].root());
    if (!server[kBravo].StartSecurityClient(error)) return false;
    authoriser = std::make_unique<scenarios::ServerAuthoriser>(*server[kBravo].security, profile);
    if (prepareBravo && !prepareBravo(error)) return false;
    platform::SetMachineRoot(machine[kAlpha].root());
    return true;
  }

  // The environment of a program of machine `m`.
  tarnwell::interop::MachineEnvironment Environment(int m) const {
    return {{"PLATFORM_ROOT", machine[m].root().string()}, {"PLATFORM_AIR", air.string()}};
  }

  // obex_peer's server on B, keeping what it is PUT in `folder` and serving GETs from there.
  tarnwell::interop::ObexPeerServer StartPeerServer(const std::filesystem::path& folder, std::string* error) const {
    return tarnwell::interop::StartObexPeerServer(Environment(kBravo), folder, error);
  }

  // obex_peer's client on A running `script` against the channel of B's obex_peer server.
  std::unique_ptr<platform::testing::ChildProcess> StartPeerClient(std::uint8_t channel, const std::string& script,
                                                                   std::string* error) const {
    return tarnwell::interop::StartObexPeerClient(Environment(kAlpha), server[kBravo].address, channel, script, error);
  }

  ~ServerPair() {
    authoriser.reset();
    std::string ignored;
    for (const int m : {kAlpha, kBravo}) {
      platform::SetMachineRoot(machine[m].root());
      server[m].Stop(&ignored);
    }
    std::error_code ec;
    std::filesystem::remove_all(air, ec);
  }
};

}  // namespace bench
