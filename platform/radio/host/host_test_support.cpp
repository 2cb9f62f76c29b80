/*
 * Puts whole machines on a shared air and turns the stack's callbacks into plain blocking calls. A
 * Machine starts its stack in its constructor, then Connect and Open post work to the loop and
 * wait for the answer. The rest makes bare HCI hosts and repeatable test data.
 */
#include "platform/radio/host/host_test_support.h"

namespace platform::radio::testing {

using namespace hci;

// The text must parse as an address: the result is dereferenced unchecked.
BdAddr Addr(const char* text) { return *BdAddr::Parse(text); }

Machine::Machine(air::Air& air, const char* address, const std::string& name, std::uint32_t classOfDevice)
    : stack(air.AttachInProcess(), keys), addr(Addr(address)) {
  LocalRadioConfig config;
  config.address = addr;
  config.name = name;
  config.classOfDevice = classOfDevice;
  EXPECT_TRUE(stack.Start(config)) << name;
  EXPECT_EQ(stack.address(), addr);
}

std::uint16_t Machine::Connect(const Machine& other) {
  const BdAddr peer = other.addr;
  auto handle = Await<std::uint16_t>([this, peer](std::function<void(std::uint16_t)> done) {
    // Handle 0 means failure here, for a refused connection as well as for a wait that ran out.
    stack.links().Connect(peer, [done](std::uint8_t st, std::uint16_t h) { done(st == 0 ? h : 0); });
  });
  return handle.value_or(0);
}

std::shared_ptr<L2capChannel> Machine::Open(const Machine& other, std::uint16_t psm, std::uint16_t mtu,
                                            L2capResult* result) {
  using Outcome = std::pair<std::shared_ptr<L2capChannel>, L2capResult>;
  const BdAddr peer = other.addr;
  auto outcome = Await<Outcome>([this, peer, psm, mtu](std::function<void(Outcome)> done) {
    stack.l2cap().Open(peer, psm, mtu,
                       [done](std::shared_ptr<L2capChannel> c, L2capResult r) { done(Outcome{std::move(c), r}); });
  });
  // An empty outcome means that no answer came in time, which differs from an answer carrying a
  // null channel.
  if (result) *result = outcome ? outcome->second : L2capResult::kTimeout;
  return outcome ? outcome->first : nullptr;
}

std::unique_ptr<air::RawHost> RawMachine(air::Air& air, const char* address) {
  auto host = std::make_unique<air::RawHost>(air.AttachInProcess());
  EXPECT_EQ(host->Status(cmd::Reset{}), status::kSuccess);
  EXPECT_EQ(host->Status(cmd::VendorWriteBdAddr{Addr(address)}), status::kSuccess);
  EXPECT_EQ(host->Status(cmd::WriteScanEnable{kScanInquiry | kScanPage}), status::kSuccess);
  return host;
}

std::uint64_t Checksum(ByteSpan data, std::uint64_t seed) {
  std::uint64_t h = seed;
  // Passing one run's result as the seed of the next gives the checksum of both runs joined.
  for (std::uint8_t b : data) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  // The added 1 keeps seed 0 from starting the xorshift at zero, where it would stay; from x = 1
  // the first byte is 0x21.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace platform::radio::testing
