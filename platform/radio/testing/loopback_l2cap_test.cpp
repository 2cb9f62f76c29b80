#include "platform/radio/testing/loopback_l2cap.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/base/clock.h"

namespace platform::radio::testing {
namespace {

const BdAddr kA = *BdAddr::Parse("00:00:00:00:00:0A");
const BdAddr kB = *BdAddr::Parse("00:00:00:00:00:0B");

class LoopbackTest : public ::testing::Test {
 protected:
  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  air::EventLoop loop_;
  LoopbackL2cap air_{loop_};
  L2capProtocols& a_ = air_.Add(kA);
  L2capProtocols& b_ = air_.Add(kB);
};

TEST_F(LoopbackTest, ChannelCarriesSdusWithinTheMtusAndCloses) {
  std::shared_ptr<L2capChannel> server, client;
  Bytes got;
  std::optional<std::uint8_t> serverClosed;
  loop_.Call([&] {
    ASSERT_TRUE(b_.Listen(0x1001, 100, [&](std::shared_ptr<L2capChannel> ch) {
      server = ch;
      server->SetEvents({.received = [&](ByteSpan sdu) { got.assign(sdu.begin(), sdu.end()); },
                         .closed = [&](std::uint8_t reason) { serverClosed = reason; }});
    }));
    EXPECT_FALSE(b_.Listen(0x1001, 100, {}));
    a_.Open(kB, 0x1001, 200, [&](std::shared_ptr<L2capChannel> ch, L2capResult result) {
      EXPECT_EQ(result, L2capResult::kSuccess);
      client = ch;
    });
  });
  loop_.Call([] {});
  ASSERT_TRUE(client && server);
  loop_.Call([&] {
    EXPECT_EQ(client->PeerMtu(), 100);
    EXPECT_EQ(server->PeerMtu(), 200);
    EXPECT_FALSE(client->Send(Bytes(101, 1)));
    EXPECT_TRUE(client->Send(Bytes(100, 7)));
  });
  loop_.Call([] {});
  EXPECT_EQ(got, Bytes(100, 7));
  loop_.Call([&] {
    client->SetEvents({.closed = [](std::uint8_t) {}});
    air_.DropLink(kA, kB);
  });
  EXPECT_EQ(serverClosed, 0x08);
  EXPECT_EQ(air_.OpenChannels(), 0u);
}

TEST_F(LoopbackTest, OpenFailsForUnknownPeerOrPsm) {
  std::optional<L2capResult> toNobody, toNoPsm;
  loop_.Call([&] {
    a_.Open(*BdAddr::Parse("00:00:00:00:00:0C"), 1, 672, [&](auto ch, L2capResult r) {
      EXPECT_EQ(ch, nullptr);
      toNobody = r;
    });
    a_.Open(kB, 0x1003, 672, [&](auto, L2capResult r) { toNoPsm = r; });
  });
  loop_.Call([] {});
  EXPECT_EQ(toNobody, L2capResult::kLinkFailed);
  EXPECT_EQ(toNoPsm, L2capResult::kPsmNotSupported);
}

}  // namespace
}  // namespace platform::radio::testing
