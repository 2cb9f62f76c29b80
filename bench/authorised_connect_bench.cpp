// A remote device's RFCOMM connection to a channel whose security level asks for the user's
// authorisation, answered at once by the security client, against the same connection to a channel
// of the same machine without authorisation, in the same run (the ratio "authorised/plain").
// Machine A runs the shipped server over its own stack with its GAP and security clients (as the
// security scenarios set it up); two bridge machines connect to A's channels when this program
// opens their TCP side. A's server admits a device it has just let through again for a minute
// without asking, and a question about another device closes that window: the iterations take
// the two bridges in turn, so that every authorised connection is asked about. A connection is
// timed from the TCP connect to A's port reporting it connected; the two kinds alternate, each
// going first in half of the iterations, so that both see the same load and the same links (a
// link that went down meanwhile is paged again by whichever connection comes first).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/machine.h"
#include "platform/com/apartment.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tarnwell/server/testing/test_automation.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/trace_lines.h"

namespace {

using scenarios::Bridge;
using scenarios::GuardedServer;
using scenarios::TcpConnection;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Machine A with a guarded and a plain channel, each with a listening port, the security client
// registered, and two bridges that A's GAP client has found (so that A knows their names).
struct Setup {
  platform::testing::TempMachine machine;
  std::filesystem::path air = platform::testing::MakeTempDir("authorised-connect-air");
  GuardedServer a;
  Bridge bridges[2];
  std::uint32_t guardedPort = 0;
  std::uint32_t plainPort = 0;

  bool Start(std::string* error) {
    setenv("PLATFORM_AIR", air.c_str(), 1);
    platform::SetMachineRoot(machine.root());
    tarnwell::testing::UseTestClassTables();
    if (!GuardedServer::Prepare(error) || !a.Start(error) || !a.StartSecurityClient(error)) return false;
    const std::uint8_t guarded = a.OfferGuarded(19, "Guarded 19");
    std::uint8_t plain = 0;
    if (guarded == 0 || a.radio->AllocateChannel(&plain) != ERROR_SUCCESS) {
      *error = "A's channels could not be offered";
      return false;
    }
    const char* names[2] = {"Bravo", "Charlie"};
    for (int i = 0; i < 2; ++i) {
      bridges[i] = scenarios::StartBridge(a.address, names[i], {guarded, plain}, "", std::nullopt, error);
      if (!bridges[i].process) return false;
    }
    if (tarnwell::automation::testing::AskClient(*a.gap, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry=") !=
        "0x00000000") {
      *error = "no inquiry: " + a.gap->Describe();
      return false;
    }
    for (const Bridge& bridge : bridges) {
      if (!a.gap->WaitLine("event gap.DeviceFound=bytes6=" + scenarios::HexBytes(bridge.address),
                           scenarios::kScenarioWaitMs)) {
        *error = "A did not find a bridge: " + a.gap->Describe();
        return false;
      }
    }
    guardedPort = a.Listen(guarded);
    plainPort = a.Listen(plain);
    if (guardedPort == 0 || plainPort == 0) {
      *error = "A's ports do not listen";
      return false;
    }
    // The first links to A are made before the timing starts.
    for (const Bridge& bridge : bridges)
      if (!Connect(bridge, false, error)) return false;
    return true;
  }

  // The seconds of one connection of the bridge to A's channel (route 0 guarded, 1 plain), the
  // question answered yes (with nothing trusted) when one comes; then the connection is closed and
  // its end awaited. Nothing (with a message) when it failed.
  std::optional<double> Connect(const Bridge& bridge, bool guarded, std::string* error) {
    const std::uint32_t port = guarded ? guardedPort : plainPort;
    std::optional<double> seconds;
    {
      const auto start = std::chrono::steady_clock::now();
      TcpConnection tcp(bridge.tcp[guarded ? 0 : 1]);
      if (!tcp.ok()) {
        *error = "no TCP connection to the bridge";
        return std::nullopt;
      }
      if (guarded && (!a.NextQuestion() || !a.Answer(bridge.address, true))) {
        *error = "the question was not asked or not answered: " + a.security->Describe();
        return std::nullopt;
      }
      if (const std::string failure = a.WaitConnected(port); !failure.empty()) {
        *error = "A's port did not connect: " + failure;
        return std::nullopt;
      }
      seconds = SecondsSince(start);
    }
    if (const std::string failure = a.WaitEnded(port); !failure.empty()) {
      *error = "the connection did not end: " + failure;
      return std::nullopt;
    }
    return seconds;
  }

  ~Setup() {
    for (Bridge& bridge : bridges)
      if (bridge.process) bridge.process->Stop();
    a.Abandon();
    std::error_code ec;
    std::filesystem::remove_all(air, ec);
  }
};

void MeasureConnects(benchmark::State& state) {
  Setup setup;
  std::string error;
  if (!setup.Start(&error)) return state.SkipWithError(error.c_str());
  double authorised = 0, plain = 0;
  int turn = 0;
  for (auto _ : state) {
    const Bridge& bridge = setup.bridges[turn % 2];
    const bool guardedFirst = turn / 2 % 2 == 0;
    ++turn;
    std::optional<double> asked, unasked;
    for (const bool guarded : {guardedFirst, !guardedFirst}) {
      auto& seconds = guarded ? asked : unasked;
      seconds = setup.Connect(bridge, guarded, &error);
      if (!seconds) return state.SkipWithError(error.c_str());
    }
    authorised += *asked;
    plain += *unasked;
    state.SetIterationTime(*asked);
  }
  const double perConnect = 1000.0 / static_cast<double>(state.iterations());
  state.counters["authorised_ms"] = authorised * perConnect;
  state.counters["plain_ms"] = plain * perConnect;
  state.counters["authorised/plain"] = authorised / plain;
}

void BM_AuthorisedConnectAgainstPlain(benchmark::State& state) {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return state.SkipWithError("no COM apartment");
  MeasureConnects(state);
  CoUninitialize();
}
BENCHMARK(BM_AuthorisedConnectAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
