// OBEX PUT of a 50 MB object between two machines of one served air (each with its radio service;
// the client and the server are each a process with the stack, its OBEX engine over RFCOMM
// ports), against the RFCOMM throughput of the same pair in the same run: 50 MB through a
// connected port of the radio service, written on one machine and read on the other. The server
// keeps the object in memory, so no disk write is timed. Then the PUT to a server whose port is a
// socket of the Windows stack against one whose port is the stack driver's. Last, the job a user
// sees: a 1 MB file pushed by a client program started on one machine to the other machine's
// server, which saves it, against the same bytes through the RFCOMM stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "bench/obex_peer_put.h"
#include "bench/radio_pair.h"
#include "platform/radio/rfcomm/port_events.h"
#include "tarnwell/stack/obex/interop/engine_peers.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"

namespace {

using namespace tarnwell::interop;
using platform::radio::service::PortEvent;
using platform::radio::service::RadioClient;

constexpr std::size_t kObject = 50 * 1000 * 1000;
constexpr std::uint32_t kWaitMs = 60000;
constexpr std::size_t kChunk = 64 * 1024;

using bench::ObexPut;
using bench::Pair;
using bench::SecondsSince;

// Reads `total` bytes from a port as they come; false when the port fails first.
bool ReadAll(RadioClient& radio, std::uint32_t port, std::size_t total) {
  std::size_t received = 0;
  while (received < total) {
    PortEvent event;
    if (radio.PortWait(port, platform::radio::rfcomm::kEventRxChar, kWaitMs, &event) != ERROR_SUCCESS ||
        event.events == 0)
      return false;
    for (;;) {
      std::vector<std::uint8_t> data;
      if (radio.PortRead(port, kChunk, &data) != ERROR_SUCCESS) return false;
      if (data.empty()) break;
      received += data.size();
    }
  }
  return true;
}

// Writes `data` to a port, waiting for room whenever a write comes back short.
bool WriteAll(RadioClient& radio, std::uint32_t port, const std::vector<std::uint8_t>& data) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::size_t chunk = std::min(kChunk, data.size() - offset);
    std::uint32_t written = 0;
    if (radio.PortWrite(port, std::span<const std::uint8_t>(data).subspan(offset, chunk), &written) != ERROR_SUCCESS)
      return false;
    offset += written;
    if (written < chunk) {
      PortEvent event;
      radio.PortWait(port, platform::radio::rfcomm::kEventTxEmpty | platform::radio::rfcomm::kEventFlowChanged, 1000,
                     &event);
    }
  }
  return true;
}

// A connected RFCOMM port pair between the two machines' radio services.
struct RfcommPair {
  RadioClient* a = nullptr;
  RadioClient* b = nullptr;
  std::uint8_t channel = 0;
  std::uint32_t client = 0, server = 0;

  bool Open(RadioMachines& machines) {
    a = &machines.radio(0);
    b = &machines.radio(1);
    PortEvent event;
    return b->AllocateChannel(&channel) == ERROR_SUCCESS && b->PortListen(channel, &server) == ERROR_SUCCESS &&
           a->PortConnect(machines.address(1), channel, &client) == ERROR_SUCCESS &&
           a->PortWait(client, 0, kWaitMs, &event) == ERROR_SUCCESS &&
           b->PortWait(server, 0, kWaitMs, &event) == ERROR_SUCCESS;
  }
  ~RfcommPair() {
    if (client) a->Close(client);
    if (server) b->Close(server);
    if (channel) b->FreeChannel(channel);
  }
  // The seconds the stream of `data` took from A to B; nothing when it failed.
  std::optional<double> Stream(const std::vector<std::uint8_t>& data) {
    const auto start = std::chrono::steady_clock::now();
    bool read = false;
    std::thread reader([&] { read = ReadAll(*b, server, data.size()); });
    const bool written = WriteAll(*a, client, data);
    reader.join();
    if (!written || !read) return std::nullopt;
    return SecondsSince(start);
  }
};

// Each iteration streams the object over RFCOMM and PUTs it over OBEX, one after the other, so
// that both see the same machine load; the time is the PUT's, the counters give both rates and
// their ratio.
void BM_ObexPutAgainstRfcomm(benchmark::State& state) {
  std::string error;
  RadioMachines& machines = Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  RfcommPair rfcomm;
  if (!rfcomm.Open(machines)) return state.SkipWithError("no RFCOMM connection");
  ObexPeerServer server = StartObexPeerServer(machines, 1, {}, &error);
  if (!server.process) return state.SkipWithError(error.c_str());
  const std::vector<std::uint8_t> data(kObject, 0x5A);
  double rfcommSeconds = 0;
  std::uint64_t obexMs = 0;
  for (auto _ : state) {
    const auto streamed = rfcomm.Stream(data);
    if (!streamed) return state.SkipWithError("the RFCOMM stream failed");
    const auto put = ObexPut(machines, server, kObject, &error);
    if (!put) return state.SkipWithError(error.c_str());
    rfcommSeconds += *streamed;
    obexMs += *put;
    state.SetIterationTime(static_cast<double>(*put) / 1000.0);
  }
  const double megabytes = static_cast<double>(state.iterations() * kObject) / 1e6;
  const double obexSeconds = static_cast<double>(obexMs) / 1000.0;
  state.counters["obex_MB/s"] = megabytes / obexSeconds;
  state.counters["rfcomm_MB/s"] = megabytes / rfcommSeconds;
  state.counters["obex/rfcomm"] = rfcommSeconds / obexSeconds;
}
BENCHMARK(BM_ObexPutAgainstRfcomm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same PUT to the engine's server on a Windows-stack socket port (sockets of the Windows
// radio library over B's radio service) against its server on a driver port, one after the other
// in each iteration; the time is the socket port's, the counters give both rates and their ratio.
void BM_ObexPutToSocketPortAgainstDriverPort(benchmark::State& state) {
  std::string error;
  RadioMachines& machines = Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  ObexPeerServer driverServer = StartObexPeerServer(machines, 1, {}, &error);
  if (!driverServer.process) return state.SkipWithError(error.c_str());
  ObexPeerServer socketServer = StartObexPeerServer(machines, 1, {}, &error, true);
  if (!socketServer.process) return state.SkipWithError(error.c_str());
  std::uint64_t driverMs = 0, socketMs = 0;
  for (auto _ : state) {
    const auto driver = ObexPut(machines, driverServer, kObject, &error);
    if (!driver) return state.SkipWithError(error.c_str());
    const auto socket = ObexPut(machines, socketServer, kObject, &error);
    if (!socket) return state.SkipWithError(error.c_str());
    driverMs += *driver;
    socketMs += *socket;
    state.SetIterationTime(static_cast<double>(*socket) / 1000.0);
  }
  const double megabytes = static_cast<double>(state.iterations() * kObject) / 1e6;
  state.counters["socket_MB/s"] = megabytes / (static_cast<double>(socketMs) / 1000.0);
  state.counters["driver_MB/s"] = megabytes / (static_cast<double>(driverMs) / 1000.0);
  state.counters["socket/driver"] = static_cast<double>(driverMs) / static_cast<double>(socketMs);
}
BENCHMARK(BM_ObexPutToSocketPortAgainstDriverPort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr std::size_t kPushedObject = 1000 * 1000;

// Times of one object push, in seconds: from the client program's start to the object saved in
// the server's folder (what the user waits for: the program's stack coming up, the link, the
// RFCOMM channel, CONNECT, the PUT, the file written); of that, from the start to the program's
// stack being up (the BTU task alone waits a second at its start, before it takes any work), and
// to the CONNECT's answer at the client; and from the first PUT packet's arrival at the server to
// the file written (the PUT alone).
struct PushTimes {
  double whole = 0;
  double stack = 0;
  double connect = 0;
  double put = 0;
};

// Pushes `file` from machine A's client program to the server on B, which saves it in `inbox`;
// the times, or nothing (with a message) when the push failed or the saved file is not the file.
std::optional<PushTimes> PushFile(RadioMachines& machines, const ObexPeerServer& server,
                                  const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes,
                                  const std::filesystem::path& inbox, std::string* error) {
  const std::filesystem::path saved = inbox / file.filename();
  std::filesystem::remove(saved);
  const std::string name = file.filename().string();
  const auto start = std::chrono::steady_clock::now();
  auto client = StartObexPeerClient(machines, 0, machines.address(1), server.channel,
                                    "connect,put-file:" + file.string() + ",disconnect", error);
  if (!client) return std::nullopt;
  const bool started = client->WaitLine("started", kTransferMs).has_value();
  const double stack = SecondsSince(start);
  const auto connected = client->WaitLine("connect ", kTransferMs);
  const double connect = SecondsSince(start);
  if (!started || !connected || connected->find("rsp=0x20") == std::string::npos ||
      !server.process->WaitLine("ind:put name=" + name, kTransferMs)) {
    *error = "no PUT reached the server: " + client->Describe() + server.process->Describe();
    return std::nullopt;
  }
  const auto firstPacket = std::chrono::steady_clock::now();
  // The server says "stored" once the file is written.
  const auto stored = server.process->WaitLine("stored name=" + name + " size=" + std::to_string(bytes.size()),
                                               kTransferMs);
  PushTimes times{SecondsSince(start), stack, connect, SecondsSince(firstPacket)};
  const auto put = client->WaitLine("put ", kTransferMs);
  if (!stored || !put || put->find("rsp=0x20") == std::string::npos || client->WaitExit(kTransferMs) != 0) {
    *error = "the push failed: " + client->Describe() + server.process->Describe();
    return std::nullopt;
  }
  std::ifstream in(saved, std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (written != bytes) {
    *error = "the saved file differs from the pushed one: " + saved.string();
    return std::nullopt;
  }
  return times;
}

// Each iteration streams the object's bytes over RFCOMM and then pushes the file, so that both
// see the same machine load; the time is the push's, the counters give the rates and the ratios
// of the whole push and of its PUT alone to the stream.
void BM_ObjectPushAgainstRfcomm(benchmark::State& state) {
  std::string error;
  RadioMachines& machines = Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  RfcommPair rfcomm;
  if (!rfcomm.Open(machines)) return state.SkipWithError("no RFCOMM connection");
  const std::filesystem::path outbox = machines.root(0) / "outbox", inbox = machines.root(1) / "inbox";
  std::filesystem::create_directories(outbox);
  std::filesystem::create_directories(inbox);
  ObexPeerServer server = StartObexPeerServer(machines, 1, inbox, &error);
  if (!server.process) return state.SkipWithError(error.c_str());
  std::vector<std::uint8_t> bytes(kPushedObject);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  const std::filesystem::path file = outbox / "object.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  double rfcommSeconds = 0, pushSeconds = 0, stackSeconds = 0, connectSeconds = 0, putSeconds = 0;
  for (auto _ : state) {
    const auto streamed = rfcomm.Stream(bytes);
    if (!streamed) return state.SkipWithError("the RFCOMM stream failed");
    const auto push = PushFile(machines, server, file, bytes, inbox, &error);
    if (!push) return state.SkipWithError(error.c_str());
    rfcommSeconds += *streamed;
    pushSeconds += push->whole;
    stackSeconds += push->stack;
    connectSeconds += push->connect;
    putSeconds += push->put;
    state.SetIterationTime(push->whole);
  }
  const double megabytes = static_cast<double>(state.iterations() * kPushedObject) / 1e6;
  state.counters["push_MB/s"] = megabytes / pushSeconds;
  state.counters["put_MB/s"] = megabytes / putSeconds;
  state.counters["rfcomm_MB/s"] = megabytes / rfcommSeconds;
  state.counters["push/rfcomm"] = rfcommSeconds / pushSeconds;
  state.counters["put/rfcomm"] = rfcommSeconds / putSeconds;
  const double perPush = 1000.0 / static_cast<double>(state.iterations());
  state.counters["stack_ms"] = stackSeconds * perPush;
  state.counters["connect_ms"] = connectSeconds * perPush;
  state.counters["link_ms"] = (connectSeconds - stackSeconds) * perPush;
}
BENCHMARK(BM_ObjectPushAgainstRfcomm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
