// RFCOMM between two machines of one air (each with its host stack: HCI, L2CAP, the security
// manager, RFCOMM), against the same air's raw ACL in the same run:
//   - throughput: 1 MiB through a connected port (credit flow, frames of the L2CAP MTU) against
//     1 MiB of ACL packets between two raw hosts that honour the controller's buffers;
//   - set-up: a new RFCOMM channel (PN, security, SABM/UA, MSC) on a standing session, and one
//     from nothing (ACL link, L2CAP, session, channel), against an ACL connection alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/radio/air/air.h"
#include "platform/radio/air/raw_host.h"
#include "platform/radio/host/host_stack.h"
#include "platform/radio/rfcomm/rfcomm.h"

namespace {

using namespace platform;
using namespace platform::radio;
using namespace platform::radio::rfcomm;

constexpr std::size_t kBytes = 1024 * 1024;
constexpr std::uint64_t kWaitMs = 60000;
const BdAddr kA = *BdAddr::Parse("00:00:00:00:00:0A");
const BdAddr kB = *BdAddr::Parse("00:00:00:00:00:0B");

struct Node {
  Node(air::Air& air, const BdAddr& addr, const Options& options) : stack(air.AttachInProcess(), keys) {
    stack.Start(LocalRadioConfig{.address = addr, .name = "bench"});
    stack.Call([&] {
      rfcomm = std::make_unique<Rfcomm>(stack.loop(), stack.l2cap(), stack.security(), options);
      rfcomm->Start();
    });
  }
  ~Node() {
    stack.Call([&] { rfcomm.reset(); });
  }
  // Runs `start` on the loop; true once it calls its callback.
  bool Await(const std::function<void(std::function<void(bool)>)>& start) {
    return AwaitOnLoop<bool>(stack.loop(), start, kWaitMs).value_or(false);
  }
  MemoryLinkKeyStore keys;
  HostStack stack;
  std::unique_ptr<Rfcomm> rfcomm;
};

// A client port of `from` connected to a server port of `to`; the port, or null.
std::shared_ptr<Port> ConnectPort(Node& from, std::uint8_t channel, PortCode* outcome = nullptr) {
  std::shared_ptr<Port> port;
  PortCode code = PortCode::kTimeout;
  from.Await([&](std::function<void(bool)> done) {
    port = from.rfcomm->Connect(kB, channel, 0, {[&code, done](PortCode c) {
                                                   code = c;
                                                   done(true);
                                                 },
                                                 {}});
  });
  if (outcome) *outcome = code;
  return code == PortCode::kConnected ? port : nullptr;
}

void BM_RfcommThroughput(benchmark::State& state) {
  air::Air air;
  Node a(air, kA, {}), b(air, kB, {});
  std::shared_ptr<Port> server;
  b.stack.Call([&] { server = b.rfcomm->Listen(1, 0, {}); });
  auto client = ConnectPort(a, 1);
  if (!client) return state.SkipWithError("no connection");
  const Bytes data(kBytes, 0x5A);
  for (auto _ : state) {
    std::size_t received = 0;
    std::function<void(bool)> finished;
    b.stack.Call([&] {
      server->SetCallbacks({{}, [&](std::uint32_t) {
                              Bytes buffer(16384);
                              while (std::size_t n = server->Read(buffer)) received += n;
                              if (received == kBytes && finished) finished(true);
                            }});
    });
    // The bytes may all be in before this thread's task reaches the loop.
    std::thread receiver([&] {
      b.Await([&](std::function<void(bool)> done) {
        if (received == kBytes) return done(true);
        finished = done;
      });
    });
    std::size_t sent = 0;
    a.Await([&](std::function<void(bool)> done) {
      auto pump = std::make_shared<std::function<void()>>();
      *pump = [&, done] {
        std::size_t written = 0;
        while (sent < kBytes && client->Write(ByteSpan(data).subspan(sent), written) && written > 0) sent += written;
        if (sent == kBytes) done(true);
      };
      client->SetCallbacks({{}, [pump](std::uint32_t events) {
                              if (events & (kEventTxEmpty | kEventFlowOn)) (*pump)();
                            }});
      (*pump)();
    });
    receiver.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_RfcommThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: ACL packets of 1021 bytes between two raw hosts on the same kind of air.
void BM_AclThroughput(benchmark::State& state) {
  air::Air air;
  air::RawHost a(air.AttachInProcess()), b(air.AttachInProcess());
  a.Command(hci::cmd::VendorWriteBdAddr{kA});
  b.Command(hci::cmd::VendorWriteBdAddr{kB});
  b.Command(hci::cmd::WriteScanEnable{hci::kScanPage});
  hci::cmd::CreateConnection create;
  create.addr = kB;
  a.Command(create);
  if (!b.Wait<hci::evt::ConnectionRequest>()) return state.SkipWithError("no request");
  b.Command(hci::cmd::AcceptConnectionRequest{kA, hci::kRoleSlave});
  auto complete = a.Wait<hci::evt::ConnectionComplete>();
  if (!complete || complete->status != 0 || !b.Wait<hci::evt::ConnectionComplete>()) {
    return state.SkipWithError("no link");
  }
  constexpr std::size_t kPayload = 1021;
  const Bytes payload(kPayload, 0x5A);
  int credits = 8;
  for (auto _ : state) {
    std::thread receiver([&] {
      std::size_t received = 0;
      while (received < kBytes) {
        auto packet = b.WaitAcl();
        if (!packet) return;
        received += packet->bytes.size();
      }
    });
    for (std::size_t sent = 0; sent < kBytes; sent += kPayload) {
      while (credits == 0) {
        auto done = a.Wait<hci::evt::NumberOfCompletedPackets>();
        if (!done) break;
        for (const auto& entry : done->entries) credits += entry.count;
      }
      a.SendAcl(complete->handle, hci::kPbFirstFlushable, ByteSpan(payload).first(std::min(kPayload, kBytes - sent)));
      --credits;
    }
    receiver.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_AclThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// A new channel on a session that stays up (another channel holds it). The channels rotate, so
// that the one closed before has long finished its DISC/UA on both sides when it comes round.
void BM_RfcommChannelSetup(benchmark::State& state) {
  air::Air air;
  Node a(air, kA, {}), b(air, kB, {});
  constexpr std::uint8_t kChannels = 8;
  std::vector<std::shared_ptr<Port>> servers;
  b.stack.Call([&] {
    for (std::uint8_t channel = 1; channel <= kChannels + 1; ++channel) servers.push_back(b.rfcomm->Listen(channel, 0, {}));
  });
  auto anchor = ConnectPort(a, kChannels + 1);
  if (!anchor) return state.SkipWithError("no connection");
  std::uint8_t channel = 0;
  for (auto _ : state) {
    channel = static_cast<std::uint8_t>(channel % kChannels + 1);
    auto port = ConnectPort(a, channel);
    if (!port) return state.SkipWithError("no channel");
    state.PauseTiming();
    a.stack.Call([&] { port->Close(); });
    for (;;) {
      bool listening = false;
      b.stack.Call([&] { listening = servers[channel - 1]->GetState() == Port::State::kListening; });
      if (listening) break;
      std::this_thread::yield();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RfcommChannelSetup)->UseRealTime()->Unit(benchmark::kMicrosecond);

// From nothing: ACL link, L2CAP channel, session and channel; then everything is taken down.
void BM_RfcommSetupFromNothing(benchmark::State& state) {
  air::Air air;
  Options quick;
  quick.idleMs = 20;
  Node a(air, kA, quick), b(air, kB, quick);
  b.stack.Call([&] { b.rfcomm->Listen(1, 0, {}); });
  for (auto _ : state) {
    PortCode outcome;
    auto port = ConnectPort(a, 1, &outcome);
    if (!port) {
      const std::string error = "no connection: " + std::to_string(static_cast<int>(outcome));
      return state.SkipWithError(error.c_str());
    }
    state.PauseTiming();
    a.stack.Call([&] { port->Close(); });
    // Down to no session and no link before the next round.
    for (bool down = false; !down; std::this_thread::yield()) {
      a.stack.Call([&] {
        if (a.rfcomm->Sessions() != 0) return;
        for (const AclLinkInfo& link : a.stack.links().Links()) a.stack.links().Disconnect(link.handle);
        down = a.stack.links().Links().empty();
      });
      b.stack.Call([&] { down = down && b.rfcomm->Sessions() == 0 && b.stack.links().Links().empty(); });
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RfcommSetupFromNothing)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The peer: an ACL connection alone, and its disconnection (not timed).
void BM_AclSetup(benchmark::State& state) {
  air::Air air;
  Node a(air, kA, {}), b(air, kB, {});
  for (auto _ : state) {
    std::uint16_t handle = 0;
    a.Await([&](std::function<void(bool)> done) {
      a.stack.links().Connect(kB, [&, done](std::uint8_t status, std::uint16_t h) {
        handle = status == 0 ? h : 0;
        done(true);
      });
    });
    if (handle == 0) return state.SkipWithError("no link");
    state.PauseTiming();
    a.stack.Call([&] { a.stack.links().Disconnect(handle); });
    for (;;) {
      bool down = false;
      a.stack.Call([&] { down = a.stack.links().Links().empty(); });
      b.stack.Call([&] { down = down && b.stack.links().Links().empty(); });
      if (down) break;
      std::this_thread::yield();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AclSetup)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
