// A serial-port connection between two machines of one served air (each with its radio service):
// the time from the hub's request (CBtComIf::SPPCreateConnection, this process being A's stack
// server over the stack driver KESTRA) to its connected callback, against A's radio service's own
// SDP search plus RFCOMM connect to the same channel of B in the same run. B offers the serial
// port through its radio service.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/radio_pair.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/kernel/threads.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/user/messages.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/main_thread_calls.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"

namespace {

using namespace tarnwell;
using platform::radio::service::RadioClient;

constexpr std::uint32_t kWaitMs = 60000;

using bench::Pair;

// The hub's connected callbacks.
struct Connected {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  UINT16 port = 0;
  LONG status = -1;
};
Connected g_connected;

void PortReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, UINT16 port, LONG status) {
  std::lock_guard<std::mutex> guard(g_connected.lock);
  ++g_connected.count;
  g_connected.port = port;
  g_connected.status = status;
  g_connected.changed.notify_all();
}

// B's serial port: its record once, a listening port per connection.
struct Bravo {
  RadioClient* radio = nullptr;
  std::uint8_t channel = 0;
  std::uint32_t listener = 0;

  bool Offer(interop::RadioMachines& machines) {
    radio = &machines.radio(1);
    std::uint32_t record = 0;
    return radio->AllocateChannel(&channel) == ERROR_SUCCESS &&
           radio->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1101, channel, "Bench"), &record) ==
               ERROR_SUCCESS;
  }
  bool Listen() { return radio->PortListen(channel, &listener) == ERROR_SUCCESS; }
  // Waits for the connection's end at B and closes the port.
  void Close() {
    if (!listener) return;
    radio->Close(listener);
    listener = 0;
  }
};

// Machine A's stack with its hub.
struct Hub {
  bool Start(interop::RadioMachines& machines) {
    platform::SetMachineRoot(machines.root(0));
    platform::radio::drivers::InstallDrivers();
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetMainThread(GetCurrentThreadId());
    BTStart(BtReadTransportSettings());
    BTLowerEdgeStart(BtReadTransportSettings());
    bStackStopped = FALSE;
    if (BTStartStack() != 1) return false;
    CBtComIf::Init();
    const std::uint64_t start = platform::clock::NowMs();
    while (!CBtComIf::IsDeviceUp()) {
      if (platform::clock::NowMs() - start > kWaitMs) return false;
      Sleep(5);
    }
    return true;
  }
  ~Hub() {
    CBtComIf::DeviceStatusChanged2(0);
    BTStop();
  }
  // One request to its connected callback; the link removed again.
  std::optional<std::uint64_t> Connect(const platform::hci::BdAddr& peer) {
    GUID serial{};
    BtUuidFromShort(0x1101, &serial);
    int before = 0;
    {
      std::lock_guard<std::mutex> guard(g_connected.lock);
      before = g_connected.count;
    }
    const std::uint64_t start = platform::clock::NowMs();
    if (CBtComIf::SPPCreateConnection(nullptr, PortReport, peer.bytes.data(), serial, "", FALSE) != 0)
      return std::nullopt;
    std::unique_lock<std::mutex> guard(g_connected.lock);
    if (!g_connected.changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                      [&] { return g_connected.count != before; }) ||
        g_connected.status != 0)
      return std::nullopt;
    const std::uint64_t elapsed = platform::clock::NowMs() - start;
    const UINT16 port = g_connected.port;
    guard.unlock();
    CBtComIf::SPPRemoveConnection(FALSE, static_cast<BYTE>(port));
    return elapsed;
  }
};

// A's radio service itself: the SDP search for the serial port, then the RFCOMM connect.
std::optional<std::uint64_t> ServiceConnect(RadioClient& alpha, const platform::hci::BdAddr& peer,
                                            std::uint8_t channel) {
  const std::uint64_t start = platform::clock::NowMs();
  std::uint8_t status = 0xFF;
  std::vector<std::uint8_t> raw;
  if (alpha.SdpSearchAttributes(peer, {platform::radio::sdp::Uuid::From16(0x1101)}, {platform::radio::sdp::kAllAttributes},
                                &status, &raw) != ERROR_SUCCESS ||
      status != 0)
    return std::nullopt;
  std::uint32_t port = 0;
  if (alpha.PortConnect(peer, channel, &port) != ERROR_SUCCESS || !port) return std::nullopt;
  const std::uint64_t elapsed = platform::clock::NowMs() - start;
  alpha.Close(port);
  return elapsed;
}

void BM_HubSerialConnectAgainstServiceSearchAndConnect(benchmark::State& state) {
  std::string error;
  interop::RadioMachines& machines = Pair(&error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  Bravo bravo;
  if (!bravo.Offer(machines)) return state.SkipWithError("B offers no serial port");
  Hub hub;
  if (!hub.Start(machines)) return state.SkipWithError("A's stack and hub did not come up");
  const platform::hci::BdAddr peer = machines.address(1);
  std::uint64_t hubMs = 0, serviceMs = 0;
  for (auto _ : state) {
    if (!bravo.Listen()) return state.SkipWithError("B cannot listen");
    const auto viaService = ServiceConnect(machines.radio(0), peer, bravo.channel);
    bravo.Close();
    if (!viaService) return state.SkipWithError("the service's search and connect failed");
    if (!bravo.Listen()) return state.SkipWithError("B cannot listen");
    const auto viaHub = hub.Connect(peer);
    bravo.Close();
    if (!viaHub) return state.SkipWithError("the hub's request failed");
    serviceMs += std::max<std::uint64_t>(*viaService, 1);
    hubMs += std::max<std::uint64_t>(*viaHub, 1);
    state.SetIterationTime(static_cast<double>(*viaHub) / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["hub_ms"] = static_cast<double>(hubMs) / n;
  state.counters["service_ms"] = static_cast<double>(serviceMs) / n;
  state.counters["hub/service"] = static_cast<double>(hubMs) / static_cast<double>(serviceMs);
}
BENCHMARK(BM_HubSerialConnectAgainstServiceSearchAndConnect)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
