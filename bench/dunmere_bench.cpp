// 50 MB from machine A to machine B of one served air (each with its radio service): through
// libdunmere's BTRF_SendData on a server channel of A that B connected to, against the radio
// service's own port stream of the same pair in the same run (A's port written, B's read, B
// connecting in both cases with the same options).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "application/library/dunmere/dunmere_api.h"
#include "platform/base/machine.h"
#include "platform/kernel/libraries.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_library.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"

namespace {

using platform::radio::service::RadioClient;

constexpr std::size_t kSendBytes = 60000;             // one BTRF_SendData
constexpr std::size_t kTotal = 874 * kSendBytes;      // about 50 MB
constexpr std::uint32_t kWaitMs = 60000;
const platform::radio::service::PortOptions kBravoOptions{};

// The BTRF user's events: the last type seen and the count of each.
struct UserEvents {
  std::mutex lock;
  std::condition_variable changed;
  int counts[7] = {};

  bool WaitFor(std::uint8_t type, int count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return counts[type] >= count; });
  }
};
UserEvents g_events;

int OnUserEvent(dunmere::BtrfEvent* event) {
  std::lock_guard<std::mutex> guard(g_events.lock);
  if (event->type < 7) ++g_events.counts[event->type];
  g_events.changed.notify_all();
  return 0;
}

// Reads on B's port until `total` bytes came; false on a stall.
bool BravoReads(RadioClient& bravo, std::uint32_t port, std::size_t total) {
  std::size_t got = 0;
  while (got < total) {
    platform::radio::Bytes data;
    if (bravo.PortRead(port, 64 * 1024, &data) != ERROR_SUCCESS) return false;
    if (data.empty()) {
      platform::radio::service::PortEvent event;
      if (bravo.PortWait(port, platform::radio::rfcomm::kEventRxChar, kWaitMs, &event) != ERROR_SUCCESS ||
          event.events == 0)
        return false;
      continue;
    }
    got += data.size();
  }
  return true;
}

// Waits for the port's connection code.
bool Connected(RadioClient& radio, std::uint32_t port) {
  for (int i = 0; i < 120; ++i) {
    platform::radio::service::PortEvent event;
    if (radio.PortWait(port, 0, 500, &event) != ERROR_SUCCESS) return false;
    if (event.code) return *event.code == static_cast<std::uint32_t>(platform::radio::rfcomm::PortCode::kConnected);
  }
  return false;
}

// A's radio service port to B: A writes everything while B reads.
double ServiceSeconds(RadioClient& alpha, RadioClient& bravo, const platform::hci::BdAddr& alphaAddr,
                      const platform::radio::Bytes& data, bool* ok) {
  std::uint8_t channel = 0;
  std::uint32_t listener = 0, client = 0;
  *ok = alpha.AllocateChannel(&channel) == ERROR_SUCCESS && alpha.PortListen(channel, &listener) == ERROR_SUCCESS &&
        bravo.PortConnect(alphaAddr, channel, &client, kBravoOptions) == ERROR_SUCCESS && Connected(bravo, client) &&
        Connected(alpha, listener);
  double seconds = 0;
  if (*ok) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> wrote{true};
    std::thread writer([&] {
      std::size_t offset = 0;
      while (offset < data.size()) {
        std::uint32_t written = 0;
        const std::size_t chunk = std::min<std::size_t>(16 * 1024, data.size() - offset);
        if (alpha.PortWrite(listener, platform::radio::ByteSpan(data).subspan(offset, chunk), &written) !=
            ERROR_SUCCESS) {
          wrote = false;
          return;
        }
        offset += written;
        if (written < chunk) {
          platform::radio::service::PortEvent event;
          alpha.PortWait(listener, platform::radio::rfcomm::kEventTxEmpty | platform::radio::rfcomm::kEventFlowChanged,
                         1000, &event);
        }
      }
    });
    *ok = BravoReads(bravo, client, data.size());
    writer.join();
    *ok = *ok && wrote;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (client) bravo.Close(client);
  if (listener) alpha.Close(listener);
  if (channel) alpha.FreeChannel(channel);
  return seconds;
}

// A's BTRF server channel, B connected to it: every byte through BTRF_SendData until B has read it.
double DunmereSeconds(std::uint8_t channel, RadioClient& bravo, const platform::hci::BdAddr& alphaAddr,
                      const platform::radio::Bytes& data, bool* ok) {
  int opened = 0, handled = 0;
  {
    std::lock_guard<std::mutex> guard(g_events.lock);
    opened = g_events.counts[dunmere::RFCOMM_EVT_OPEN];
    handled = g_events.counts[dunmere::RFCOMM_EVT_PACKET_HANDLED];
  }
  const auto port = static_cast<std::uint8_t>(dunmere::BTRF_GetRfcommPort(channel));
  std::uint32_t client = 0;
  *ok = bravo.PortConnect(alphaAddr, port, &client, kBravoOptions) == ERROR_SUCCESS &&
        g_events.WaitFor(dunmere::RFCOMM_EVT_OPEN_IND, opened + 1) &&
        dunmere::BTRF_AcceptChannel(channel) == dunmere::RF_SUCCESS &&
        g_events.WaitFor(dunmere::RFCOMM_EVT_OPEN, opened + 1) && Connected(bravo, client);
  double seconds = 0;
  if (*ok) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t offset = 0; *ok && offset < data.size(); offset += kSendBytes)
      *ok = dunmere::BTRF_SendData(channel, data.data() + offset, static_cast<std::uint16_t>(kSendBytes), 0) ==
            dunmere::RF_PENDING;
    *ok = *ok && BravoReads(bravo, client, data.size()) &&
          g_events.WaitFor(dunmere::RFCOMM_EVT_PACKET_HANDLED, handled + static_cast<int>(data.size() / kSendBytes));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (client) bravo.Close(client);
  // The server is free for the next client once it saw the close.
  g_events.WaitFor(dunmere::RFCOMM_EVT_CLOSE_IND, opened + 1);
  return seconds;
}

void BM_DunmereSendAgainstServicePortStream(benchmark::State& state) {
  // The machines end with the run, after A's radio library let go of its service.
  std::string error;
  tarnwell::interop::RadioMachines machines;
  if (machines.Add(&error) != 0 || machines.Add(&error) != 1) return state.SkipWithError(error.c_str());
  platform::SetMachineRoot(machines.root(0));
  platform::radio::winradio::RegisterWindowsRadioLibrary();
  const HMODULE module = LoadLibraryA(platform::radio::winradio::kLibraryName);
  if (!module) return state.SkipWithError("no radio library");
  struct Release {
    HMODULE module;
    ~Release() {
      FreeLibrary(module);
      platform::radio::winradio::DropRadio();
    }
  } release{module};
  std::uint8_t user = 0xFF, channel = 0xFF;
  std::uint32_t service = 0;
  if (dunmere::BTRF_RegisterUser(&OnUserEvent, &user) != dunmere::RF_SUCCESS ||
      dunmere::BTRF_RegisterServerChannel(user, 4096, 0, 0, &service, &channel, 16) != dunmere::RF_SUCCESS)
    return state.SkipWithError("no BTRF server channel");
  const platform::radio::Bytes data(kTotal, 0x5A);
  RadioClient& alpha = machines.radio(0);
  RadioClient& bravo = machines.radio(1);
  double dunmereSeconds = 0, serviceSeconds = 0;
  for (auto _ : state) {
    bool ok = false;
    const double viaService = ServiceSeconds(alpha, bravo, machines.address(0), data, &ok);
    if (!ok) return state.SkipWithError("the service's port stream failed");
    const double viaDunmere = DunmereSeconds(channel, bravo, machines.address(0), data, &ok);
    if (!ok) return state.SkipWithError("BTRF_SendData's stream failed");
    serviceSeconds += viaService;
    dunmereSeconds += viaDunmere;
    state.SetIterationTime(viaDunmere);
  }
  dunmere::BTRF_DeregisterService(user, 16);
  dunmere::BTRF_DeregisterUser(user);
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  state.counters["dunmere_MBps"] = static_cast<double>(kTotal) / 1e6 / (dunmereSeconds / n);
  state.counters["service_MBps"] = static_cast<double>(kTotal) / 1e6 / (serviceSeconds / n);
  state.counters["dunmere/service"] = dunmereSeconds / serviceSeconds;
}
BENCHMARK(BM_DunmereSendAgainstServicePortStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
