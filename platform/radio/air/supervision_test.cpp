/*
 * A link must end with a connection time-out when the radio at its far end vanishes, loses its
 * host, falls silent or resets, and not before the supervision time-out has run. Time here is
 * virtual, so tests read Now() just before the loss and compare the elapsed time exactly. Tests
 * that keep the default of 20 s pass 60 s to their waits, and the others set a shorter time-out
 * first, counted in slots of 0.625 ms.
 */
#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class SupervisionTest : public AirTest {};

TEST_F(SupervisionTest, AVanishedRadiosLinksDropAfterTheSupervisionTimeout) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  Radio c(air_, "00:00:00:00:00:0C", "Charlie");
  auto ab = Connect(a, b);
  auto ac = Connect(a, c);
  ASSERT_TRUE(ab && ac);
  // The voice link is set up on top of the existing link to C and gets a handle of its own,
  // through the same request and accept steps.
  ASSERT_EQ(a.host.Status(cmd::AddScoConnection{ac->initiator, kScoHv3}), status::kSuccess);
  ASSERT_TRUE(c.host.Wait<evt::ConnectionRequest>());
  ASSERT_EQ(c.host.Status(cmd::AcceptConnectionRequest{a.addr, kRoleSlave}), status::kSuccess);
  auto sco = a.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(sco && sco->status == 0);

  const std::uint64_t start = Now();
  ASSERT_TRUE(air_.Vanish(c.addr));
  // Besides checking for silence, this reads the stream to its end, which is what sets closed()
  // for the next line.
  EXPECT_TRUE(c.host.Quiet(ev::kDisconnectionComplete, 1)) << "a dead radio tells its host nothing";
  EXPECT_TRUE(c.host.closed());

  // Both waits take the next disconnection of any handle, so the checks below also fix the order:
  // the voice link goes first, then the link that carried it.
  auto voice = a.host.Wait<evt::DisconnectionComplete>({}, 60000);
  auto link = a.host.Wait<evt::DisconnectionComplete>({}, 60000);
  ASSERT_TRUE(voice && link);
  EXPECT_EQ(voice->handle, sco->handle);
  EXPECT_EQ(link->handle, ac->initiator);
  EXPECT_EQ(link->reason, status::kConnectionTimeout);
  EXPECT_EQ(Now() - start, 20000u) << "the default supervision time-out, 20 s";

  // The other link lives on.
  ASSERT_TRUE(a.host.SendAcl(ab->initiator, kPbFirstFlushable, Bytes{1, 2, 3}));
  EXPECT_TRUE(b.host.WaitAcl());
}

TEST_F(SupervisionTest, AHostThatGoesAwayIsADeadMachine) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  // Held by pointer so that the whole radio can be destroyed in the middle of the test.
  auto b = std::make_unique<Radio>(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, *b);
  ASSERT_TRUE(handles);
  // 0x0640 is 1600 slots, and 1600 times 0.625 ms gives the 1000 ms checked below.
  ASSERT_EQ(a.host.Status(cmd::WriteLinkSupervisionTimeout{handles->initiator, 0x0640}), status::kSuccess);
  const std::uint64_t start = Now();
  b.reset();  // the machine dies: its end of the stream closes
  auto gone = a.host.Wait<evt::DisconnectionComplete>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->reason, status::kConnectionTimeout);
  EXPECT_EQ(Now() - start, 1000u);
  // Only A is left, so B's address is free again for the radio made below.
  EXPECT_EQ(air_.ControllerCount(), 1u);

  // Its machine comes back with the same address and the two meet again.
  Radio again(air_, "00:00:00:00:00:0B", "Bravo");
  EXPECT_TRUE(Connect(a, again));
}

TEST_F(SupervisionTest, ASilentRadioTimesOutOnBothSidesUnlessHeardInTime) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, b);
  ASSERT_TRUE(handles);
  ASSERT_EQ(a.host.Status(cmd::WriteLinkSupervisionTimeout{handles->initiator, 0x0C80}), status::kSuccess);  // 2 s

  // The drop is set before the data is sent, so the packet cannot reach B until the drop is
  // lifted.
  ASSERT_TRUE(air_.SetDrop(b.addr, kDropAll));
  ASSERT_TRUE(a.host.SendAcl(handles->initiator, kPbFirstFlushable, Bytes{7}));
  // 1500 ms of the 2000 ms pass in silence, so the link is still up when B is heard again.
  EXPECT_TRUE(a.host.Quiet(ev::kDisconnectionComplete, 1500));
  ASSERT_TRUE(air_.SetDrop(b.addr, 0));
  auto late = b.host.WaitAcl();
  ASSERT_TRUE(late) << "held while the radio was silent, carried when heard again";
  EXPECT_EQ(late->bytes, Bytes{7});
  // 5000 ms is more than twice the time-out, so the earlier silence must no longer count against
  // the link.
  EXPECT_TRUE(a.host.Quiet(ev::kDisconnectionComplete, 5000));

  // This time the silence is not lifted, and each side has to notice the loss by itself.
  ASSERT_TRUE(air_.SetDrop(b.addr, kDropAll));
  auto atA = a.host.Wait<evt::DisconnectionComplete>();
  auto atB = b.host.Wait<evt::DisconnectionComplete>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->reason, status::kConnectionTimeout);
  EXPECT_EQ(atB->reason, status::kConnectionTimeout);
}

TEST_F(SupervisionTest, ResetDropsTheLinksWithoutTellingTheOtherSideAtOnce) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, b);
  ASSERT_TRUE(handles);
  const std::uint64_t start = Now();
  ASSERT_EQ(b.host.Status(cmd::Reset{}), status::kSuccess);
  // The host that sent the reset gets no disconnection event for the links it dropped.
  EXPECT_FALSE(b.host.Wait<evt::DisconnectionComplete>({}, 1));
  auto gone = a.host.Wait<evt::DisconnectionComplete>({}, 60000);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->reason, status::kConnectionTimeout);
  // A is not told of the reset, so it finds the loss only after the full default time-out.
  EXPECT_EQ(Now() - start, 20000u);
}

}  // namespace
}  // namespace platform::air::testing
