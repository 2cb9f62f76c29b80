// The suite's OBEX engine liblorrin.so. First a 50 MB PUT between two machines of one served air
// (each with its radio service and a test host of the RFCOMM library carrying the engine: the
// client on machine 0, the folder-browsing server on machine 1, which writes the object to its
// folder), against the RFCOMM library's raw stream of the same pair of hosts (BTRF_SendData from
// machine 0 to a server channel of machine 1) and against the stack server's engine (obex_peer's
// client and in-memory server on the same machines), one after the other in each iteration so
// that all see the same machine load. Then the parser alone: ParseInput over 64 KB of PUT
// packets, fed in RFCOMM frames, against memcpy of the same frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/library/ftp/obex/obex_roles.h"
#include "bench/obex_peer_put.h"
#include "bench/radio_pair.h"
#include "platform/testing/child_process.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;

constexpr std::size_t kObject = 50 * 1000 * 1000;
constexpr std::size_t kRawPackets = 1000, kRawPacket = 50000;  // kObject through BTRF_SendData
constexpr const char* kPin = "4711";                           // the folder-browsing server demands pairing

// A test host's answer to a command: the rest of the first line starting with `answer`.
std::optional<std::string> Ask(ChildProcess& host, const std::string& command, const std::string& answer,
                               DWORD waitMs = kReadyMs) {
  if (!host.WriteLine(command)) return std::nullopt;
  return host.WaitLine(answer, waitMs);
}

// A test host on each machine: machine 1's serves the folder-browsing target over C:\srv and has
// a raw server channel open to machine 0's, whose OBEX client is connected to that server.
struct LorrinHosts {
  std::unique_ptr<ChildProcess> alpha, bravo;
  std::string alphaChannel;  // machine 0's raw channel
  std::size_t rawReceived = 0;

  bool Up(tarnwell::interop::RadioMachines& machines, std::string* error) {
    for (int machine : {0, 1})
      if (machines.radio(machine).SetPinType(true, kPin) != ERROR_SUCCESS) {
        *error = "no PIN for the radio";
        return false;
      }
    for (int machine : {0, 1}) {
      platform::testing::ChildOptions options;
      options.environment = machines.Environment(machine);
      auto host = ChildProcess::Start({DUNMERE_TEST_HOST}, options, error);
      if (!host) return false;
      if (!host->WaitLine("ready", kReadyMs)) return Failed(*host, "no test host", error);
      (machine == 0 ? alpha : bravo) = std::move(host);
    }
    std::filesystem::create_directories(machines.root(1) / "drive_c" / "srv");
    if (Ask(*bravo, "obex server C:\\srv", "obex server ") != "0") return Failed(*bravo, "no server", error);
    const auto device = Ask(*alpha, "device " + machines.address(1).ToString(), "device ");
    if (!device || Ask(*alpha, "obex client " + *device, "obex client ") != "2" ||
        alpha->WaitLine("obce ", kTransferMs) != "1" || Ask(*alpha, "obex connect", "obex request ") != "2" ||
        alpha->WaitLine("obce 4 reason ", kTransferMs) != "32")
      return Failed(*alpha, "no OBEX connection", error);
    if (!Ask(*alpha, "user", "user ") || !Ask(*bravo, "user", "user ")) return Failed(*alpha, "no BTRF user", error);
    const auto server = Ask(*bravo, "server 9", "server ");
    const auto open = Ask(*alpha, "open " + *device + " 14", "open ");
    if (!server || !open || open->find("status 2") == std::string::npos || !bravo->WaitLine("event 1 ", kTransferMs) ||
        Ask(*bravo, "accept " + server->substr(0, server->find(' ')), "accept ") != "0" ||
        !alpha->WaitLine("event 2 ", kTransferMs))
      return Failed(*alpha, "no raw channel", error);
    alphaChannel = open->substr(0, open->find(' '));
    return true;
  }

  static bool Failed(ChildProcess& host, const std::string& what, std::string* error) {
    *error = what + ": " + host.Describe();
    return false;
  }

  // The seconds of kObject bytes from machine 0's raw channel until machine 1's host has them all,
  // from the first packet's handling on (the host makes its pattern bytes before it sends).
  std::optional<double> RawStream(std::string* error) {
    if (!alpha->WriteLine("send " + alphaChannel + " " + std::to_string(kRawPackets) + " " +
                          std::to_string(kRawPacket) + " 7")) {
      *error = "the host took no command";
      return std::nullopt;
    }
    if (!alpha->WaitLine("event 6 ", kTransferMs)) return FailedStream(error);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t handled = 1; handled < kRawPackets; ++handled)
      if (!alpha->WaitLine("event 6 ", kTransferMs)) return FailedStream(error);
    rawReceived += kObject;
    const std::string whole = std::to_string(rawReceived) + " ";
    for (;;) {
      const auto sum = Ask(*bravo, "sum", "sum ");
      if (!sum) return FailedStream(error);
      if (sum->rfind(whole, 0) == 0) break;
      bravo->WaitLine("never printed", 2);  // the last packets are still crossing
    }
    return bench::SecondsSince(start);
  }
  std::optional<double> FailedStream(std::string* error) {
    *error = "the raw stream failed: " + alpha->Describe() + bravo->Describe();
    return std::nullopt;
  }

  // The seconds of one PUT of `local` (machine 0's file) from the first packet's arrival at the
  // server to the PUT's final answer at the client; the object is written to machine 1's folder.
  std::optional<double> Put(const std::filesystem::path& served, std::string* error) {
    std::filesystem::remove(served / "object.bin");
    if (Ask(*alpha, "obex put C:\\files\\object.bin object.bin", "obex request ") != "2" ||
        !bravo->WaitLine("obse 5", kTransferMs)) {
      *error = "no PUT: " + alpha->Describe() + bravo->Describe();
      return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = alpha->WaitLine("obce 4 reason ", kTransferMs);
    const double seconds = bench::SecondsSince(start);
    std::error_code ec;
    if (end != "32" || !bravo->WaitLine("obse 4 object.bin", kTransferMs) ||
        std::filesystem::file_size(served / "object.bin", ec) != kObject) {
      *error = "the PUT failed: " + alpha->Describe() + bravo->Describe();
      return std::nullopt;
    }
    return seconds;
  }

  ~LorrinHosts() {
    for (auto* host : {&alpha, &bravo})
      if (*host) {
        (*host)->WriteLine("quit");
        (*host)->Stop();
      }
  }
};

// The hosts, the stack's server and the object, made once for the run (a host started after
// another of its machine ended could find that one's stale record).
struct Peers {
  LorrinHosts hosts;
  tarnwell::interop::ObexPeerServer stackServer;
  std::string error;
};

Peers& SharedPeers(tarnwell::interop::RadioMachines& machines) {
  static const std::unique_ptr<Peers> peers = [&] {
    auto made = std::make_unique<Peers>();
    if (!made->hosts.Up(machines, &made->error)) return made;
    made->stackServer = tarnwell::interop::StartObexPeerServer(machines, 1, {}, &made->error);
    if (!made->stackServer.process) return made;
    const std::filesystem::path files = machines.root(0) / "drive_c" / "files";
    std::filesystem::create_directories(files);
    std::vector<char> bytes(kObject);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    std::ofstream(files / "object.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kObject));
    return made;
  }();
  return *peers;
}

void BM_LorrinPutAgainstRawStreamAndStackEngine(benchmark::State& state) {
  std::string error;
  tarnwell::interop::RadioMachines& machines = bench::Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  Peers& peers = SharedPeers(machines);
  if (!peers.error.empty()) return state.SkipWithError(peers.error.c_str());
  LorrinHosts& hosts = peers.hosts;
  const tarnwell::interop::ObexPeerServer& stackServer = peers.stackServer;
  const std::filesystem::path served = machines.root(1) / "drive_c" / "srv";
  double lorrinSeconds = 0, rawSeconds = 0, stackSeconds = 0;
  for (auto _ : state) {
    const auto raw = hosts.RawStream(&error);
    if (!raw) return state.SkipWithError(error.c_str());
    const auto lorrin = hosts.Put(served, &error);
    if (!lorrin) return state.SkipWithError(error.c_str());
    const auto stack = bench::ObexPut(machines, stackServer, kObject, &error);
    if (!stack) return state.SkipWithError(error.c_str());
    rawSeconds += *raw;
    lorrinSeconds += *lorrin;
    stackSeconds += static_cast<double>(*stack) / 1000.0;
    state.SetIterationTime(*lorrin);
  }
  const double megabytes = static_cast<double>(state.iterations() * kObject) / 1e6;
  state.counters["lorrin_MB/s"] = megabytes / lorrinSeconds;
  state.counters["dunmere_MB/s"] = megabytes / rawSeconds;
  state.counters["stack_MB/s"] = megabytes / stackSeconds;
  state.counters["lorrin/dunmere"] = rawSeconds / lorrinSeconds;
  state.counters["lorrin/stack"] = stackSeconds / lorrinSeconds;
}
BENCHMARK(BM_LorrinPutAgainstRawStreamAndStackEngine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// The parser's input: 64 KB of non-final PUT packets of 8 KB, each one application-parameters
// header, which the server hands to its user in chunks and answers with Continue.
constexpr std::size_t kParsed = 64 * 1024;
constexpr std::size_t kParsePacket = 8 * 1024;
constexpr std::uint16_t kFrame = 2043;  // the RFCOMM frame the engine's channels use

std::vector<std::uint8_t> PutPackets() {
  std::vector<std::uint8_t> all;
  for (std::size_t at = 0; at < kParsed; at += kParsePacket) {
    const std::size_t header = kParsePacket - 3;
    all.insert(all.end(), {0x02, static_cast<std::uint8_t>(kParsePacket >> 8), static_cast<std::uint8_t>(kParsePacket),
                           0x4C, static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)});
    for (std::size_t i = 6; i < kParsePacket; ++i) all.push_back(static_cast<std::uint8_t>(i * 7));
  }
  return all;
}

int g_responses = 0;
std::uint64_t g_seenBytes = 0;

int IsUp(std::uintptr_t) { return 1; }
int CloseNothing(std::uintptr_t) { return 2; }
std::uint16_t FrameOf(std::uintptr_t) { return kFrame; }
std::uint16_t CountSent(std::uintptr_t, const std::uint8_t*, std::uint16_t) {
  ++g_responses;
  return 2;
}
const lorrin::OBEX_TRANSPORT_OPS kDiscardingOps = {&IsUp, &CloseNothing, &FrameOf, &CountSent};
lorrin::OBEX_TRANSPORT g_discarding = {&kDiscardingOps, 1};

void OnParsedEvent(std::uint8_t event) {
  if (event == lorrin::OBSE_HEADER_RX) g_seenBytes += lorrin::OBEXH_ServerGetHeaderAvailLen();
  if (event == lorrin::OBSE_SEND_RESPONSE || event == lorrin::OBSE_SEND_FINAL_RSP) lorrin::OBEX_ServerSendResponse();
}

void BM_ParseInputAgainstMemcpy(benchmark::State& state) {
  static std::uint8_t headers[512];
  if (lorrin::OBEX_ServerInit(0, &OnParsedEvent, headers, sizeof headers) != 0)
    return state.SkipWithError("no server");
  lorrin::AttachTransport(&lorrin::Server().conn, &g_discarding);
  const std::vector<std::uint8_t> input = PutPackets();
  std::vector<std::uint8_t> copy(input.size());
  double parseSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const int responses = g_responses;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < input.size(); at += kFrame) {
      const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(kFrame, input.size() - at));
      lorrin::ParseInput(&lorrin::Server().conn, input.data() + at, n);
      lorrin::ContinueSend(&lorrin::Server().conn, true);
    }
    const double parse = bench::SecondsSince(start);
    start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < input.size(); at += kFrame) {
      const std::size_t n = std::min<std::size_t>(kFrame, input.size() - at);
      std::memcpy(copy.data() + at, input.data() + at, n);
      benchmark::ClobberMemory();
    }
    const double copied = bench::SecondsSince(start);
    benchmark::DoNotOptimize(copy.data());
    if (g_responses - responses != static_cast<int>(kParsed / kParsePacket))
      return state.SkipWithError("the server did not answer every packet with one response");
    parseSeconds += parse;
    copySeconds += copied;
    state.SetIterationTime(parse);
  }
  lorrin::Server().conn.transport = nullptr;
  lorrin::OBEX_ServerDeinit();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kParsed));
  state.counters["parse_MB/s"] = static_cast<double>(state.iterations() * kParsed) / 1e6 / parseSeconds;
  state.counters["memcpy_MB/s"] = static_cast<double>(state.iterations() * kParsed) / 1e6 / copySeconds;
  state.counters["parse/memcpy"] = copySeconds / parseSeconds;
}
BENCHMARK(BM_ParseInputAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace
