// L2CAP between two machines of one served air (each with its radio service), 1 MiB from A to B
// per iteration: through the stack server's L2CAP interface over the stack driver KESTRA (this
// process is A's stack server: a registered PSM, writes of the channel's MTU answered
// "congested" and written again), against a channel of A's radio service itself in the same run
// (the service's listener and its sends). B reads both through its radio service.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/radio_pair.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/radio/drivers/drivers.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/l2cap_if.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"

namespace {

using namespace tarnwell;
using platform::radio::service::RadioClient;

constexpr std::size_t kBytes = 1024 * 1024;
constexpr UINT16 kMtu = 1000;
constexpr std::uint32_t kWaitMs = 60000;

using bench::Pair;

// What A's L2CAP callbacks saw.
struct Alpha {
  std::mutex lock;
  std::condition_variable changed;
  UINT16 cid = 0;
  bool configured = false;
  std::uint64_t uncongested = 0;
};
Alpha g_alpha;

void ConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
  L2CA_ConnectRsp(bd_addr, id, lcid, 0, 0);
  tL2CAP_CFG_INFO cfg{};
  cfg.mtuPresent = true;
  cfg.mtu = kMtu;
  L2CA_ConfigReq(lcid, &cfg);
  std::lock_guard<std::mutex> guard(g_alpha.lock);
  g_alpha.cid = lcid;
}
void ConnectCfm(UINT16, UINT16) {}
void ConfigInd(UINT16, tL2CAP_CFG_INFO*) {}
void ConfigCfm(UINT16, tL2CAP_CFG_INFO*) {
  std::lock_guard<std::mutex> guard(g_alpha.lock);
  g_alpha.configured = true;
  g_alpha.changed.notify_all();
}
void DisconnectInd(UINT16 lcid, UINT8 ack) {
  if (ack) L2CA_DisconnectRsp(lcid);
}
void DataInd(UINT16, BT_HDR* p_buf) { GKI_freebuf(p_buf); }
void Congestion(UINT16, UINT8 congested) {
  if (congested) return;
  std::lock_guard<std::mutex> guard(g_alpha.lock);
  ++g_alpha.uncongested;
  g_alpha.changed.notify_all();
}
const tL2CAP_APPL_INFO kCallbacks = {ConnectInd, ConnectCfm, nullptr, ConfigInd, ConfigCfm,
                                     DisconnectInd, nullptr, nullptr, DataInd, Congestion};

// Reads `total` bytes from B's channel; false when it fails first.
bool ReadAll(RadioClient& radio, std::uint32_t channel, std::size_t total) {
  std::size_t received = 0;
  while (received < total) {
    bool got = false;
    std::vector<std::uint8_t> sdu;
    if (radio.L2capReceive(channel, kWaitMs, &got, &sdu) != ERROR_SUCCESS || !got) return false;
    received += sdu.size();
  }
  return true;
}

// One write of the interface, written again while the driver answers "congested".
bool WriteThroughInterface(const std::uint8_t* data, UINT16 length) {
  for (;;) {
    auto* buffer = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_DATA_POOL));
    if (!buffer) return false;
    buffer->offset = 0;
    buffer->len = length;
    std::memcpy(reinterpret_cast<UINT8*>(buffer + 1), data, length);
    std::uint64_t before = 0;
    UINT16 cid = 0;
    {
      std::lock_guard<std::mutex> guard(g_alpha.lock);
      before = g_alpha.uncongested;
      cid = g_alpha.cid;
    }
    const UINT8 written = L2CA_DataWrite(cid, buffer);
    if (written == L2CAP_DW_SUCCESS) return true;
    if (written == L2CAP_DW_FAILED) return false;
    std::unique_lock<std::mutex> guard(g_alpha.lock);
    g_alpha.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return g_alpha.uncongested != before; });
  }
}

// Machine A's stack over KESTRA with a registered PSM, and B's channel to it.
struct InterfaceChannel {
  UINT16 psm = 0;
  std::uint32_t atB = 0;
  RadioClient* b = nullptr;

  bool Open(interop::RadioMachines& machines) {
    platform::SetMachineRoot(machines.root(0));
    platform::radio::drivers::InstallDrivers();
    GKI_init();
    l2cap_if_init();
    BTLowerEdgeStart(BtReadTransportSettings());
    bStackStopped = FALSE;
    if (BTStartStack() != 1) return false;
    const UINT8 id[16] = {0x42};
    psm = L2CA_AllocatePSM(id);
    if (!psm || !L2CA_Register(psm, &kCallbacks)) return false;
    b = &machines.radio(1);
    UINT16 result = 0xFFFF;
    if (b->L2capOpen(machines.address(0), psm, kMtu, &result, &atB) != ERROR_SUCCESS || result != 0) return false;
    std::unique_lock<std::mutex> guard(g_alpha.lock);
    return g_alpha.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [] { return g_alpha.configured; });
  }
  ~InterfaceChannel() {
    if (atB) b->Close(atB);
    if (psm) {
      L2CA_Deregister(psm);
      L2CA_FreePSM(psm);
    }
    BTLowerEdgeExit();
    bStackStopped = TRUE;
    BTLowerEdgeStop(10000);
    l2cap_if_cleanup();
  }
  std::optional<std::uint64_t> Stream(const std::vector<std::uint8_t>& data) {
    const std::uint64_t start = platform::clock::NowMs();
    bool read = false;
    std::thread reader([&] { read = ReadAll(*b, atB, data.size()); });
    bool written = true;
    for (std::size_t at = 0; written && at < data.size(); at += kMtu)
      written = WriteThroughInterface(data.data() + at, static_cast<UINT16>(std::min<std::size_t>(kMtu, data.size() - at)));
    reader.join();
    if (!written || !read) return std::nullopt;
    return platform::clock::NowMs() - start;
  }
};

// A channel of A's radio service itself to B.
struct ServiceChannel {
  RadioClient* a = nullptr;
  RadioClient* b = nullptr;
  std::uint32_t listener = 0, atA = 0, atB = 0;

  bool Open(interop::RadioMachines& machines) {
    a = &machines.radio(0);
    b = &machines.radio(1);
    std::uint16_t psm = 0;
    UINT16 result = 0xFFFF;
    if (a->L2capListen(0, kMtu, &listener, &psm) != ERROR_SUCCESS) return false;
    if (b->L2capOpen(machines.address(0), psm, kMtu, &result, &atB) != ERROR_SUCCESS || result != 0) return false;
    return a->L2capAccept(listener, kWaitMs, &atA) == ERROR_SUCCESS && atA != 0;
  }
  ~ServiceChannel() {
    if (atB) b->Close(atB);
    if (atA) a->Close(atA);
    if (listener) a->Close(listener);
  }
  std::optional<std::uint64_t> Stream(const std::vector<std::uint8_t>& data) {
    const std::uint64_t start = platform::clock::NowMs();
    bool read = false;
    std::thread reader([&] { read = ReadAll(*b, atB, data.size()); });
    bool written = true;
    for (std::size_t at = 0; written && at < data.size();) {
      const std::size_t n = std::min<std::size_t>(kMtu, data.size() - at);
      bool queued = false;
      written = a->L2capSend(atA, std::span<const std::uint8_t>(data).subspan(at, n), &queued) == ERROR_SUCCESS;
      if (queued) at += n;
    }
    reader.join();
    if (!written || !read) return std::nullopt;
    return platform::clock::NowMs() - start;
  }
};

// Each iteration streams 1 MiB through the interface and through the service's channel, one after
// the other, so that both see the same machine load; the time is the interface's, the counters
// give both rates and their ratio.
void BM_L2capInterfaceAgainstServiceChannel(benchmark::State& state) {
  std::string error;
  interop::RadioMachines& machines = Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  ServiceChannel service;
  if (!service.Open(machines)) return state.SkipWithError("no channel of the radio service");
  InterfaceChannel kestra;
  if (!kestra.Open(machines)) return state.SkipWithError("no channel through the L2CAP interface");
  const std::vector<std::uint8_t> data(kBytes, 0x5A);
  std::uint64_t kestraMs = 0, serviceMs = 0;
  for (auto _ : state) {
    const auto viaService = service.Stream(data);
    if (!viaService) return state.SkipWithError("the service's stream failed");
    const auto viaKestra = kestra.Stream(data);
    if (!viaKestra) return state.SkipWithError("the interface's stream failed");
    serviceMs += std::max<std::uint64_t>(*viaService, 1);
    kestraMs += std::max<std::uint64_t>(*viaKestra, 1);
    state.SetIterationTime(static_cast<double>(*viaKestra) / 1000.0);
  }
  const double megabytes = static_cast<double>(state.iterations() * kBytes) / 1e6;
  state.counters["kestra_MB/s"] = megabytes / (static_cast<double>(kestraMs) / 1000.0);
  state.counters["service_MB/s"] = megabytes / (static_cast<double>(serviceMs) / 1000.0);
  state.counters["kestra/service"] = static_cast<double>(serviceMs) / static_cast<double>(kestraMs);
}
BENCHMARK(BM_L2capInterfaceAgainstServiceChannel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
