/*
 * Sets up, uses and tears down voice links between two radios sharing one air, with HCI commands
 * going in at each host and events coming back. The fixture first joins the radios by an ACL link,
 * whose two handles the setup commands and the final teardown name. One host then asks for voice,
 * the other waits for the connection request and answers it, and the completion events carry the
 * new handles or the reason for failure. Where a link comes up to carry voice, bytes are sent
 * through it in both directions and compared.
 */
#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class SyncTest : public AirTest {
 protected:
  void SetUp() override {
    // A failed connect becomes a default Handles, which the assertion below turns into a fatal
    // failure; that keeps the test body from running with handles that name no link.
    handles_ = Connect(a_, b_).value_or(Handles{});
    ASSERT_NE(handles_.initiator, 0);
  }

  // Voice from one side arrives at the other in packets of the link's length, bytes intact.
  void ExpectVoice(Radio& from, std::uint16_t fromHandle, Radio& to, std::uint16_t toHandle, std::size_t length) {
    // The step of 7 is odd, so the pattern repeats only after 256 bytes and the 60 sent here all
    // differ: a lost, doubled or swapped byte shows. Adding the handle shifts the pattern from one
    // link end to another.
    Bytes sent;
    for (std::size_t i = 0; i < 2 * length; ++i) sent.push_back(static_cast<std::uint8_t>(i * 7 + fromHandle));
    // In host packets that do not match the air packets: 3/4 of a packet, then the rest.
    const std::size_t first = length * 3 / 4;
    // With a length of 30 the first write has 22 bytes and the second 38, so the first air packet
    // needs 22 bytes from one write and 8 from the next.
    ASSERT_TRUE(from.host.SendSco(fromHandle, ByteSpan(sent).first(first)));
    ASSERT_TRUE(from.host.SendSco(fromHandle, ByteSpan(sent).subspan(first)));
    Bytes received;
    for (int i = 0; i < 2; ++i) {
      // A fatal assertion in this helper leaves the helper but not the calling test, which goes on
      // to its next step.
      auto packet = to.host.WaitSco();
      ASSERT_TRUE(packet);
      EXPECT_EQ(packet->handle, toHandle);
      EXPECT_EQ(packet->bytes.size(), length);
      received.insert(received.end(), packet->bytes.begin(), packet->bytes.end());
    }
    EXPECT_EQ(received, sent);
  }

  // Members of the fixture are destroyed before its base, so both radios go while air_ still
  // exists.
  Radio a_{air_, "00:00:00:00:00:0A", "Alpha"};
  Radio b_{air_, "00:00:00:00:00:0B", "Bravo"};
  Handles handles_;
};

TEST_F(SyncTest, EscoBothWaysAtTheNegotiatedPacketLength) {
  cmd::SetupSynchronousConnection setup;
  setup.handle = handles_.initiator;
  setup.maxLatency = 10;
  ASSERT_EQ(a_.host.Status(setup), status::kSuccess);
  auto request = b_.host.Wait<evt::ConnectionRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->linkType, kLinkEsco);
  // The answer names the asking radio by address, because the voice link has no handle until it
  // completes.
  cmd::AcceptSynchronousConnectionRequest accept;
  accept.addr = a_.addr;
  ASSERT_EQ(b_.host.Status(accept), status::kSuccess);
  auto atA = a_.host.Wait<evt::SynchronousConnectionComplete>();
  auto atB = b_.host.Wait<evt::SynchronousConnectionComplete>();
  ASSERT_TRUE(atA && atB);
  ASSERT_EQ(atA->status, status::kSuccess);
  EXPECT_EQ(atA->linkType, kLinkEsco);
  EXPECT_EQ(atA->transmissionInterval, 6);
  // Thirty bytes in every 6 slots of 0.625 ms is 30 bytes per 3.75 ms, or 8000 bytes a second: the
  // 64 kbit/s of CVSD voice.
  EXPECT_EQ(atA->rxPacketLength, 30);
  EXPECT_EQ(atA->airMode, kAirModeCvsd);
  EXPECT_EQ(atB->txPacketLength, 30);
  ExpectVoice(a_, atA->handle, b_, atB->handle, 30);
  ExpectVoice(b_, atB->handle, a_, atA->handle, 30);

  // Only the voice handle is closed, and by the side that accepted it. Both hosts must hear of it
  // before the ACL check below means anything.
  ASSERT_EQ(b_.host.Status(cmd::Disconnect{atB->handle, status::kRemoteUserTerminated}), status::kSuccess);
  auto goneA = a_.host.Wait<evt::DisconnectionComplete>();
  ASSERT_TRUE(goneA);
  EXPECT_EQ(goneA->handle, atA->handle);
  EXPECT_EQ(goneA->reason, status::kRemoteUserTerminated);
  ASSERT_TRUE(b_.host.Wait<evt::DisconnectionComplete>());
  EXPECT_TRUE(b_.host.SendAcl(handles_.acceptor, kPbFirstFlushable, Bytes{1})) << "the ACL link stays";
  EXPECT_TRUE(a_.host.WaitAcl());
}

TEST_F(SyncTest, OlderScoCommandsFromTheOtherSide) {
  // The side that accepted the ACL link asks this time, so the roles on the ACL link do not decide
  // who may add voice. These older commands finish with ConnectionComplete, not the synchronous
  // event.
  ASSERT_EQ(b_.host.Status(cmd::AddScoConnection{handles_.acceptor, kScoHv3}), status::kSuccess);
  auto request = a_.host.Wait<evt::ConnectionRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->linkType, kLinkSco);
  ASSERT_EQ(a_.host.Status(cmd::AcceptConnectionRequest{b_.addr, kRoleMaster}), status::kSuccess);
  auto atA = a_.host.Wait<evt::ConnectionComplete>();
  auto atB = b_.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->status, status::kSuccess);
  EXPECT_EQ(atA->linkType, kLinkSco);
  EXPECT_EQ(atB->linkType, kLinkSco);
  ExpectVoice(a_, atA->handle, b_, atB->handle, 30);
  ExpectVoice(b_, atB->handle, a_, atA->handle, 30);
}

TEST_F(SyncTest, RejectedOrUnacceptableRequests) {
  cmd::SetupSynchronousConnection setup;
  setup.handle = handles_.initiator;
  ASSERT_EQ(a_.host.Status(setup), status::kSuccess);
  ASSERT_TRUE(b_.host.Wait<evt::ConnectionRequest>());
  ASSERT_EQ(b_.host.Status(cmd::RejectSynchronousConnectionRequest{a_.addr, status::kRejectedLimitedResources}),
            status::kSuccess);
  auto atA = a_.host.Wait<evt::SynchronousConnectionComplete>();
  auto atB = b_.host.Wait<evt::SynchronousConnectionComplete>();
  ASSERT_TRUE(atA && atB);
  // The reason B gave reaches both hosts unchanged, B's own included.
  EXPECT_EQ(atA->status, status::kRejectedLimitedResources);
  EXPECT_EQ(atB->status, status::kRejectedLimitedResources);

  // eSCO only on one side, SCO only on the other: nothing in common.
  setup.packetType = kSyncEv3;
  ASSERT_EQ(a_.host.Status(setup), status::kSuccess);
  ASSERT_TRUE(b_.host.Wait<evt::ConnectionRequest>());
  cmd::AcceptSynchronousConnectionRequest accept;
  accept.addr = a_.addr;
  accept.packetType = kSyncHv3;
  ASSERT_EQ(b_.host.Status(accept), status::kSuccess);
  atA = a_.host.Wait<evt::SynchronousConnectionComplete>();
  ASSERT_TRUE(atA);
  // Failure is required here, but the exact code is left open.
  EXPECT_NE(atA->status, status::kSuccess);

  EXPECT_EQ(a_.host.Status(cmd::AddScoConnection{0x0EEE, kScoHv3}), status::kUnknownConnection);
  // The earlier answer used up the request, even though the negotiation failed, so the same
  // command now finds nothing to accept.
  EXPECT_EQ(b_.host.Status(accept), status::kUnknownConnection) << "no request waiting";
}

TEST_F(SyncTest, DroppingTheAclLinkDropsItsVoiceFirst) {
  ASSERT_EQ(a_.host.Status(cmd::AddScoConnection{handles_.initiator, kScoHv3}), status::kSuccess);
  ASSERT_TRUE(b_.host.Wait<evt::ConnectionRequest>());
  ASSERT_EQ(b_.host.Status(cmd::AcceptConnectionRequest{a_.addr, kRoleSlave}), status::kSuccess);
  auto sco = a_.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(sco && sco->status == 0);
  // Only the ACL handle is named, yet B must report two disconnections.
  ASSERT_EQ(a_.host.Status(cmd::Disconnect{handles_.initiator, status::kRemoteUserTerminated}), status::kSuccess);
  auto first = b_.host.Wait<evt::DisconnectionComplete>();
  auto second = b_.host.Wait<evt::DisconnectionComplete>();
  ASSERT_TRUE(first && second);
  // B's voice handle was not read above, so the voice link is recognised by not being the ACL
  // handle.
  EXPECT_NE(first->handle, handles_.acceptor) << "the voice link goes first";
  EXPECT_EQ(second->handle, handles_.acceptor);
}

}  // namespace
}  // namespace platform::air::testing
