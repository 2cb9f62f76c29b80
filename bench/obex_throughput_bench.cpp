// OBEX PUT of a 50 MB object between two machines of one served air (each with its radio service;
// the client and the server are each a process with the stack, its OBEX engine over RFCOMM
// ports), against the RFCOMM throughput of the same pair in the same run: 50 MB through a
// connected port of the radio service, written on one machine and read on the other.
#include <benchmark/benchmark.h>

#include <algorithm>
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

void BM_RfcommThroughput(benchmark::State& state) {
  std::string error;
  RadioMachines& machines = Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  RadioClient& a = machines.radio(0);
  RadioClient& b = machines.radio(1);
  std::uint8_t channel = 0;
  std::uint32_t server = 0, client = 0;
  if (b.AllocateChannel(&channel) != ERROR_SUCCESS || b.PortListen(channel, &server) != ERROR_SUCCESS ||
      a.PortConnect(machines.address(1), channel, &client) != ERROR_SUCCESS)
    return state.SkipWithError("no RFCOMM connection");
  PortEvent event;
  if (a.PortWait(client, 0, kWaitMs, &event) != ERROR_SUCCESS || b.PortWait(server, 0, kWaitMs, &event) != ERROR_SUCCESS)
    return state.SkipWithError("the RFCOMM connection did not open");
  const std::vector<std::uint8_t> data(kObject, 0x5A);
  for (auto _ : state) {
    bool read = false;
    std::thread reader([&] { read = ReadAll(b, server, kObject); });
    const bool written = WriteAll(a, client, data);
    reader.join();
    if (!written || !read) return state.SkipWithError("the stream failed");
  }
  a.Close(client);
  b.Close(server);
  b.FreeChannel(channel);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObject));
}
BENCHMARK(BM_RfcommThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The engine's client on machine A PUTs a 50 MB object to the engine's server on machine B, each
// in its own process; timed from the CONNECT's answer to the PUT's final answer, as the client
// reports them.
void BM_ObexPutThroughput(benchmark::State& state) {
  std::string error;
  RadioMachines& machines = Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  const std::filesystem::path folder = machines.root(1) / "received";
  std::filesystem::create_directories(folder);
  ObexPeerServer server = StartObexPeerServer(machines, 1, folder, &error);
  if (!server.process) return state.SkipWithError(error.c_str());
  const std::string script = "connect,put:object.bin:" + std::to_string(kObject) + ",disconnect";
  for (auto _ : state) {
    auto client = StartObexPeerClient(machines, 0, machines.address(1), server.channel, script, &error);
    if (!client) return state.SkipWithError(error.c_str());
    if (!client->WaitLine("connect ", kTransferMs)) return state.SkipWithError("no CONNECT");
    const std::uint64_t start = platform::clock::NowMs();
    const auto put = client->WaitLine("put ", kTransferMs);
    const std::uint64_t end = platform::clock::NowMs();
    if (!put || put->find("rsp=0x20") == std::string::npos ||
        !server.process->WaitLine("stored name=object.bin size=" + std::to_string(kObject), kTransferMs))
      return state.SkipWithError(("the PUT failed: " + client->Describe()).c_str());
    state.SetIterationTime(static_cast<double>(end - start) / 1000.0);
    client->WaitExit(kTransferMs);
    std::filesystem::remove(folder / "object.bin");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObject));
}
BENCHMARK(BM_ObexPutThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
