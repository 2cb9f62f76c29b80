// ACL throughput between two controllers of the air, against the same bytes copied through a
// Unix socket pair, in the same run. The air's side is what a host stack sees of the served air:
// both hosts on stream sockets, the sender honouring the controller's buffers (it waits for
// Number of Completed Packets), the receiver reading every packet; the peer writes the very
// packets the air delivers (H4 ACL, 1021 bytes of data) through one socket pair and reads them
// back whole. The air does more (two socket hops, flow control, the loop between), so the
// figure to watch is the air's share of the peer's rate.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/radio/air/air.h"
#include "platform/radio/air/raw_host.h"

namespace {

using namespace platform::air;
using namespace platform::hci;

constexpr std::size_t kPayload = 1021;
constexpr int kPacketsPerIteration = 1024;  // 1 MiB of data

// A host on a stream socket whose other end the air serves, as with the served air.
std::unique_ptr<HostLink> SocketController(Air& air) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  air.AttachSocket(fds[0]);
  return MakeSocketHostLink(fds[1]);
}

struct Pair {
  std::unique_ptr<RawHost> a, b;
  std::uint16_t handleA = 0;
};

bool Setup(Air& air, Pair& pair, bool sockets) {
  pair.a = std::make_unique<RawHost>(sockets ? SocketController(air) : air.AttachInProcess());
  pair.b = std::make_unique<RawHost>(sockets ? SocketController(air) : air.AttachInProcess());
  const BdAddr addrA = *BdAddr::Parse("00:00:00:00:00:0A"), addrB = *BdAddr::Parse("00:00:00:00:00:0B");
  pair.a->Command(cmd::VendorWriteBdAddr{addrA});
  pair.b->Command(cmd::VendorWriteBdAddr{addrB});
  pair.b->Command(cmd::WriteScanEnable{kScanPage});
  cmd::CreateConnection create;
  create.addr = addrB;
  pair.a->Command(create);
  if (!pair.b->Wait<evt::ConnectionRequest>()) return false;
  pair.b->Command(cmd::AcceptConnectionRequest{addrA, kRoleSlave});
  auto complete = pair.a->Wait<evt::ConnectionComplete>();
  if (!complete || complete->status != 0 || !pair.b->Wait<evt::ConnectionComplete>()) return false;
  pair.handleA = complete->handle;
  return true;
}

void AirThroughput(benchmark::State& state, bool sockets) {
  Air air;
  Pair pair;
  if (!Setup(air, pair, sockets)) {
    state.SkipWithError("the link did not come up");
    return;
  }
  const Bytes payload(kPayload, 0x5A);
  int credits = 8;  // the controller's ACL buffers
  for (auto _ : state) {
    std::thread receiver([&] {
      std::size_t received = 0;
      while (received < kPayload * kPacketsPerIteration) {
        auto packet = pair.b->WaitAcl();
        if (!packet) return;
        received += packet->bytes.size();
      }
    });
    for (int i = 0; i < kPacketsPerIteration; ++i) {
      while (credits == 0) {
        auto done = pair.a->Wait<evt::NumberOfCompletedPackets>();
        if (!done) break;
        for (const auto& entry : done->entries) credits += entry.count;
      }
      pair.a->SendAcl(pair.handleA, kPbFirstFlushable, payload);
      --credits;
    }
    receiver.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload * kPacketsPerIteration);
}

void BM_AirAclSockets(benchmark::State& state) { AirThroughput(state, true); }
BENCHMARK(BM_AirAclSockets)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AirAclInProcess(benchmark::State& state) { AirThroughput(state, false); }
BENCHMARK(BM_AirAclInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer: the same H4 ACL packets written one by one into a socket pair and read back whole.
void BM_UnixSocketCopy(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  const Bytes packet = AclPacket(0x0001, kPbFirstFlushable, 0, Bytes(kPayload, 0x5A));
  for (auto _ : state) {
    std::thread receiver([&] {
      class Count : public H4Deframer::Sink {
       public:
        void OnPacket(PacketType, ByteSpan p) override { bytes += p.size() - kAclHeader; }
        void OnBadType(std::uint8_t) override {}
        std::size_t bytes = 0;
      } count;
      H4Deframer deframer(H4Deframer::Side::Host);
      std::vector<std::uint8_t> buffer(64 * 1024);
      while (count.bytes < kPayload * kPacketsPerIteration) {
        const ssize_t n = read(fds[1], buffer.data(), buffer.size());
        if (n <= 0) return;
        deframer.Feed(ByteSpan(buffer.data(), static_cast<std::size_t>(n)), count);
      }
    });
    for (int i = 0; i < kPacketsPerIteration; ++i) {
      std::size_t sent = 0;
      while (sent < packet.size()) {
        const ssize_t n = write(fds[0], packet.data() + sent, packet.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    receiver.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload * kPacketsPerIteration);
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_UnixSocketCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
