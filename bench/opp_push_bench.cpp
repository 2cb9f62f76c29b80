// A 20 MB object pushed from machine A to machine B, each running the shipped server over its own
// stack (as the object-push client scenario starts them): A's automation client calls
// Tarnwell.BTOPPApi's OPP_Push and waits for OnPush, B's security client says yes to its server's
// question, and B saves the object in the user's exchange folder. Against it, in the same
// iteration and between the same two machines, the stack server's OBEX engine alone: obex_peer's
// client on A PUTs the same number of bytes to obex_peer's server on B, which writes them to a
// folder. The push is timed from the call to OnPush (the search of B's services, the link,
// CONNECT, the question, the PUTs and the file written); the raw PUT from its first packet's
// arrival at the server to its final answer (bench/obex_peer_put.h). The counter "push/put" is
// the ratio of the two times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/obex_peer_put.h"
#include "bench/server_pair.h"
#include "platform/testing/child_process.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tests/scenarios/object_push_requests.h"

namespace {

using platform::testing::ChildProcess;
using tarnwell::automation::testing::AskClient;
using tarnwell::interop::ObexPeerServer;

constexpr std::size_t kObject = 20u << 20;
using bench::kAlpha;
using bench::kBravo;

// The two machines (bench/server_pair.h), B's security client answering its object push
// server; A's client has an object push object with its events advised, and A's file to push.
struct Machines : bench::ServerPair {
  std::string pushCall;

  bool Start(std::string* error) {
    if (!ServerPair::Start("OPP", {}, error)) return false;
    ChildProcess& client = *server[kAlpha].gap;
    if (AskClient(client, "create opp Tarnwell.BTOPPApi", "created opp=") != "0x00000000" ||
        AskClient(client, "advise opp", "advised opp=").value_or("").empty()) {
      *error = "no object push object on A: " + client.Describe();
      return false;
    }
    const std::filesystem::path outbox = machine[kAlpha].root() / "drive_c" / "Push";
    std::filesystem::create_directories(outbox);
    std::vector<char> bytes(kObject);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    std::ofstream(outbox / "object.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    pushCall = "call opp OPP_Push " + scenarios::HexBytes(server[kBravo].address) + " " +
               scenarios::ClassGuidHex(0x1105) + " \"PIM Item Transfer\" \"C:\\Push\\object.bin\" &0";
    return true;
  }

  // The seconds of one push, call to OnPush, with the object whole in B's exchange folder (and
  // removed again); nothing (with a message) when it failed.
  std::optional<double> Push(std::string* error) {
    const std::filesystem::path saved = scenarios::ExchangeFolder(machine[kBravo].root()) / "object.bin";
    ChildProcess& client = *server[kAlpha].gap;
    const auto start = std::chrono::steady_clock::now();
    const auto pushed =
        scenarios::ObjectPushRequest(client, pushCall, "opp.OPP_Push=", "0x00000000 out5=1", "event opp.OnPush=");
    const double seconds = bench::SecondsSince(start);
    std::error_code ec;
    if (!pushed || scenarios::LastField(*pushed) != "0" || std::filesystem::file_size(saved, ec) != kObject) {
      *error = "the push failed: " + pushed.value_or("no OnPush") + "\n" + client.Describe();
      return std::nullopt;
    }
    std::filesystem::remove(saved, ec);
    return seconds;
  }

  // The milliseconds of the engine's PUT of the object's size from A to the server on B.
  std::optional<std::uint64_t> EnginePut(const ObexPeerServer& peer, std::string* error) {
    return bench::ObexPut(
        [&](const std::string& script, std::string* failure) { return StartPeerClient(peer.channel, script, failure); },
        peer, kObject, error);
  }
};

// Each iteration pushes through BTOPPApi and then PUTs through the engine, so that both see the
// same machine load; the time is the push's. The engine's server on B runs for its PUT only: while
// its stack runs, it answers B's service searches (which then find no object push record).
void BM_ObjectPushAgainstEnginePut(benchmark::State& state) {
  std::string error;
  Machines machines;
  if (!machines.Start(&error)) return state.SkipWithError(error.c_str());
  const std::filesystem::path raw = machines.machine[kBravo].root() / "raw";
  std::filesystem::create_directories(raw);
  double pushSeconds = 0, putSeconds = 0;
  for (auto _ : state) {
    const auto push = machines.Push(&error);
    if (!push) return state.SkipWithError(error.c_str());
    const ObexPeerServer peer = machines.StartPeerServer(raw, &error);
    if (!peer.process) return state.SkipWithError(error.c_str());
    const auto put = machines.EnginePut(peer, &error);
    if (!put) return state.SkipWithError(error.c_str());
    peer.process->Stop();
    std::filesystem::remove(raw / "object.bin");
    pushSeconds += *push;
    putSeconds += static_cast<double>(*put) / 1000.0;
    state.SetIterationTime(*push);
  }
  const double megabytes = static_cast<double>(state.iterations() * kObject) / 1e6;
  state.counters["push_MB/s"] = megabytes / pushSeconds;
  state.counters["put_MB/s"] = megabytes / putSeconds;
  state.counters["push/put"] = pushSeconds / putSeconds;
}
BENCHMARK(BM_ObjectPushAgainstEnginePut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
