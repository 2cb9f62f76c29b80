/*
 * Sends ACL packets between connected radios and checks what arrives, how it is cut and when the
 * sender's buffers return. Each test starts from a fresh link between two radios; what a host
 * sends under its own handle reaches the other under that side's handle. The tests then limit one
 * thing, such as the receiver's buffers, the packet types, the delay or the link's mode, and watch
 * packets wait, split or get lost.
 */
#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class DataTest : public AirTest {
 protected:
  void SetUp() override {
    // A failed Connect leaves default handles, which the check below turns into a fatal failure
    // before a test body runs.
    handles_ = Connect(a_, b_).value_or(Handles{});
    ASSERT_NE(handles_.initiator, 0);
  }

  // Byte i is seed + 31 * i modulo 256, so Payload(5, 1) is 1, 32, 63, 94, 125. Payloads of one
  // size with different seeds differ in every byte, which exposes mixed-up or reordered packets.
  static Bytes Payload(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31);
    return out;
  }

  // Completed packets reported for a handle, over every Number of Completed Packets that came.
  int Completed(Radio& radio, std::uint16_t handle) {
    int total = 0;
    // Waiting consumes the events, so a second call counts only what was reported since the first.
    while (auto done = radio.host.Wait<evt::NumberOfCompletedPackets>({}, 1))
      for (const auto& entry : done->entries)
        if (entry.handle == handle) total += entry.count;
    return total;
  }

  Radio a_{air_, "00:00:00:00:00:0A", "Alpha"};
  Radio b_{air_, "00:00:00:00:00:0B", "Bravo"};
  Handles handles_;
};

TEST_F(DataTest, AclCrossesBothWaysAndBuffersComeBack) {
  const Bytes big = Payload(1021, 1);
  ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstNonFlushable, big));
  auto atB = b_.host.WaitAcl();
  ASSERT_TRUE(atB);
  EXPECT_EQ(atB->handle, handles_.acceptor);
  EXPECT_EQ(atB->flags, kPbFirstFlushable) << "a start, as a controller tells its host";
  EXPECT_EQ(atB->bytes, big);
  EXPECT_EQ(Completed(a_, handles_.initiator), 1);

  const Bytes small = Payload(10, 9);
  // Pump rewrites a start flag to first-flushable but passes a continuing fragment on as
  // continuing.
  ASSERT_TRUE(b_.host.SendAcl(handles_.acceptor, kPbContinuing, small));
  auto atA = a_.host.WaitAcl();
  ASSERT_TRUE(atA);
  EXPECT_EQ(atA->flags, kPbContinuing);
  EXPECT_EQ(atA->bytes, small);
}

TEST_F(DataTest, SendingBeyondTheBuffersOverflowsAndHostFlowControlHoldsData) {
  // B takes two packets at a time.
  ASSERT_EQ(b_.host.Status(cmd::HostBufferSize{1021, 64, 2, 8}), status::kSuccess);
  // The buffer count has to be set first: with flow control on and a count of 0, Deliverable would
  // refuse every packet.
  ASSERT_EQ(b_.host.Status(cmd::SetControllerToHostFlowControl{1}), status::kSuccess);
  for (int i = 0; i < 11; ++i)
    ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstFlushable, Payload(100, static_cast<std::uint8_t>(i))));
  // Two cross; eight wait in A's eight buffers; the eleventh finds none.
  auto overflow = a_.host.Wait<evt::DataBufferOverflow>();
  ASSERT_TRUE(overflow);
  EXPECT_EQ(overflow->linkType, kLinkAcl);
  // Only the packets that crossed are reported; the queued ones keep their buffers and the
  // overflowed one never had one.
  EXPECT_EQ(Completed(a_, handles_.initiator), 2);
  ASSERT_TRUE(b_.host.WaitAcl());
  ASSERT_TRUE(b_.host.WaitAcl());
  EXPECT_FALSE(b_.host.WaitAcl(100));
  auto counters = air_.Counters(a_.addr);
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->overflows, 1u);

  // B gives its buffers back: the rest crosses, in order.
  for (int given = 0; given < 8; given += 2) {
    cmd::HostNumberOfCompletedPackets done;
    // Returning two buffers lets exactly two more packets cross. Packets 0 and 1 arrived earlier,
    // so the round with given = 2 brings packets 4 and 5.
    done.entries = {{handles_.acceptor, 2}};
    ASSERT_TRUE(b_.host.SendBytes(CommandPacket(done)));
    for (int i = 0; i < 2; ++i) {
      auto packet = b_.host.WaitAcl();
      ASSERT_TRUE(packet);
      EXPECT_EQ(packet->bytes, Payload(100, static_cast<std::uint8_t>(2 + given + i)));
    }
  }
  // The eight that had waited; packet 10 was dropped at the overflow and is never reported as
  // completed.
  EXPECT_EQ(Completed(a_, handles_.initiator), 8);
}

TEST_F(DataTest, PacketsAreCutToTheSendersAirPackets) {
  // A may send only DM1 and DH1, and no EDR packets: 27 bytes at most.
  ASSERT_EQ(a_.host.Status(cmd::ChangeConnectionPacketType{handles_.initiator, kPacketDm1 | kPacketDh1 | 0x3306}),
            status::kSuccess);
  const Bytes sent = Payload(60, 3);
  ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstFlushable, sent));
  Bytes received;
  std::vector<std::uint8_t> flags;
  // At 27 bytes a piece, 60 bytes cross as 27, 27 and 6.
  for (int i = 0; i < 3; ++i) {
    auto piece = b_.host.WaitAcl();
    ASSERT_TRUE(piece);
    received.insert(received.end(), piece->bytes.begin(), piece->bytes.end());
    flags.push_back(piece->flags);
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{kPbFirstFlushable, kPbContinuing, kPbContinuing}));
  EXPECT_EQ(Completed(a_, handles_.initiator), 1) << "one host packet, one buffer";
}

TEST_F(DataTest, DelayedAndDroppedFrames) {
  ASSERT_TRUE(air_.SetDelay(a_.addr, 500));
  const std::uint64_t start = Now();
  ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstFlushable, Payload(5, 1)));
  ASSERT_TRUE(b_.host.WaitAcl());
  // The frame's ready time is fixed when the host sends it, from both controllers' delays added
  // up: 500 + 0. Exact equality relies on a clock that jumps to the loop's next deadline.
  EXPECT_EQ(Now() - start, 500u);
  ASSERT_TRUE(air_.SetDelay(a_.addr, 0));

  ASSERT_TRUE(air_.SetDrop(a_.addr, 1));
  ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstFlushable, Payload(5, 1)));
  ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstFlushable, Payload(5, 2)));
  auto packet = b_.host.WaitAcl();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->bytes, Payload(5, 2)) << "the first was lost";
  EXPECT_FALSE(b_.host.WaitAcl(100));
  // One delayed, one dropped and one delivered: Pump counts a lost frame as sent too.
  EXPECT_EQ(Completed(a_, handles_.initiator), 3) << "the sender's buffers come back all the same";
  EXPECT_EQ(air_.Counters(a_.addr)->dropped, 1u);
}

TEST_F(DataTest, ParkedLinksHoldTheirData) {
  ASSERT_EQ(b_.host.Status(cmd::WriteLinkPolicySettings{handles_.acceptor, kPolicyPark}), status::kSuccess);
  ASSERT_EQ(a_.host.Status(cmd::ParkState{handles_.initiator, 0x0100, 0x0080}), status::kSuccess);
  // The data must go out after the mode has changed, or it could cross while the link is still
  // active.
  ASSERT_TRUE(a_.host.Wait<evt::ModeChange>());
  ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstFlushable, Payload(5, 1)));
  // Pump returns at once for a parked link, so the frame stays in the sender's queue until the
  // link is active again.
  EXPECT_FALSE(b_.host.WaitAcl(1000));
  ASSERT_EQ(a_.host.Status(cmd::ExitParkState{handles_.initiator}), status::kSuccess);
  EXPECT_TRUE(b_.host.WaitAcl());
}

TEST_F(DataTest, ThreeRadiosKeepTheirStreamsApart) {
  Radio c(air_, "00:00:00:00:00:0C", "Charlie");
  auto ac = Connect(a_, c);
  ASSERT_TRUE(ac);
  ASSERT_TRUE(a_.host.SendAcl(handles_.initiator, kPbFirstFlushable, Payload(8, 1)));
  // Both packets leave through one controller, told apart only by its handle for each link.
  ASSERT_TRUE(a_.host.SendAcl(ac->initiator, kPbFirstFlushable, Payload(8, 2)));
  auto atB = b_.host.WaitAcl();
  auto atC = c.host.WaitAcl();
  ASSERT_TRUE(atB && atC);
  EXPECT_EQ(atB->bytes, Payload(8, 1));
  EXPECT_EQ(atC->bytes, Payload(8, 2));
}

}  // namespace
}  // namespace platform::air::testing
