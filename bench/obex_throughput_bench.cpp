// OBEX PUT of a 50 MB object between two machines of one served air (each with its radio service;
// the client and the server are each a process with the stack, its OBEX engine over RFCOMM
// ports), against the RFCOMM throughput of the same pair in the same run: 50 MB through a
// connected port of the radio service, written on one machine and read on the other. The server
// keeps the object in memory, so no disk write is timed. Then the PUT to a server whose port is a
// socket of the Windows stack against one whose port is the stack driver's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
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

// The two machines, made once for every benchmark of the run.
RadioMachines& Pair(std::string* error) {
  static RadioMachines machines;
  static const bool up = machines.Add(error) == 0 && machines.Add(error) == 1;
  if (!up && error->empty()) *error = "the machines did not come up";
  return machines;
}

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
  // The milliseconds the stream of `data` took from A to B; nothing when it failed.
  std::optional<std::uint64_t> Stream(const std::vector<std::uint8_t>& data) {
    const std::uint64_t start = platform::clock::NowMs();
    bool read = false;
    std::thread reader([&] { read = ReadAll(*b, server, data.size()); });
    const bool written = WriteAll(*a, client, data);
    reader.join();
    if (!written || !read) return std::nullopt;
    return platform::clock::NowMs() - start;
  }
};

// The milliseconds of one PUT of the object from the engine's client on A to the engine's server
// on B, from the CONNECT's answer to the PUT's final answer as the client reports them; nothing
// (with a message) when it failed.
std::optional<std::uint64_t> ObexPut(RadioMachines& machines, const ObexPeerServer& server, std::string* error) {
  const std::string script = "connect,put:object.bin:" + std::to_string(kObject) + ",disconnect";
  auto client = StartObexPeerClient(machines, 0, machines.address(1), server.channel, script, error);
  if (!client) return std::nullopt;
  if (!client->WaitLine("connect ", kTransferMs)) {
    *error = "no CONNECT: " + client->Describe();
    return std::nullopt;
  }
  const std::uint64_t start = platform::clock::NowMs();
  const auto put = client->WaitLine("put ", kTransferMs);
  const std::uint64_t took = platform::clock::NowMs() - start;
  if (!put || put->find("rsp=0x20") == std::string::npos ||
      !server.process->WaitLine("stored name=object.bin size=" + std::to_string(kObject), kTransferMs)) {
    *error = "the PUT failed: " + client->Describe() + server.process->Describe();
    return std::nullopt;
  }
  client->WaitExit(kTransferMs);
  return took;
}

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
  std::uint64_t rfcommMs = 0, obexMs = 0;
  for (auto _ : state) {
    const auto streamed = rfcomm.Stream(data);
    if (!streamed) return state.SkipWithError("the RFCOMM stream failed");
    const auto put = ObexPut(machines, server, &error);
    if (!put) return state.SkipWithError(error.c_str());
    rfcommMs += *streamed;
    obexMs += *put;
    state.SetIterationTime(static_cast<double>(*put) / 1000.0);
  }
  const double megabytes = static_cast<double>(state.iterations() * kObject) / 1e6;
  state.counters["obex_MB/s"] = megabytes / (static_cast<double>(obexMs) / 1000.0);
  state.counters["rfcomm_MB/s"] = megabytes / (static_cast<double>(rfcommMs) / 1000.0);
  state.counters["obex/rfcomm"] = static_cast<double>(rfcommMs) / static_cast<double>(obexMs);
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
    const auto driver = ObexPut(machines, driverServer, &error);
    if (!driver) return state.SkipWithError(error.c_str());
    const auto socket = ObexPut(machines, socketServer, &error);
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

}  // namespace
