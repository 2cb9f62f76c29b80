/*
 * Drives simulated radios on one shared air and checks what each host sees while links are made,
 * refused, changed and ended. A test sends a command through one host, where Status gives the
 * immediate answer and Query the decoded return values, and then uses Wait on either side for the
 * events that follow. Bad parameters show in the immediate answer, while the other side's refusals
 * and the time-outs arrive in a later event. Handles belong to one controller, so each side uses
 * its own from Connect. Elapsed time is compared exactly, in milliseconds.
 */
#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class ConnectionTest : public AirTest {};

TEST_F(ConnectionTest, PagesAndAcceptsWithRoles) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, b);
  ASSERT_TRUE(handles);
  auto roleA = a.host.Query<ret::StatusHandleValue<std::uint8_t>>(cmd::RoleDiscovery{handles->initiator});
  auto roleB = b.host.Query<ret::StatusHandleValue<std::uint8_t>>(cmd::RoleDiscovery{handles->acceptor});
  ASSERT_TRUE(roleA && roleB);
  EXPECT_EQ(roleA->value, kRoleMaster);
  EXPECT_EQ(roleB->value, kRoleSlave);

  // A link to B exists already, so a second attempt is refused at once instead of paging again.
  cmd::CreateConnection again;
  again.addr = b.addr;
  EXPECT_EQ(a.host.Status(again), status::kConnectionAlreadyExists);

  // The acceptor asks to be master: both learn of the switch before the link is up.
  Radio c(air_, "00:00:00:00:00:0C", "Charlie");
  auto switched = Connect(a, c, kRoleMaster);
  ASSERT_TRUE(switched);
  auto changeA = a.host.Wait<evt::RoleChange>();
  auto changeC = c.host.Wait<evt::RoleChange>();
  ASSERT_TRUE(changeA && changeC);
  EXPECT_EQ(changeA->role, kRoleSlave);
  EXPECT_EQ(changeA->addr, c.addr);
  EXPECT_EQ(changeC->role, kRoleMaster);
}

TEST_F(ConnectionTest, RejectedPageGivesBothSidesTheReason) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  cmd::CreateConnection create;
  create.addr = b.addr;
  ASSERT_EQ(a.host.Status(create), status::kSuccess);
  auto request = b.host.Wait<evt::ConnectionRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->classOfDevice.value, 0x5A020Cu);
  // 0x42 is not accepted as a reason to reject. The failed command must leave the request pending,
  // or the valid rejection on the next line would find nothing.
  EXPECT_EQ(b.host.Status(cmd::RejectConnectionRequest{a.addr, 0x42}), status::kInvalidParameters);
  EXPECT_EQ(b.host.Status(cmd::RejectConnectionRequest{a.addr, status::kRejectedSecurity}), status::kSuccess);
  auto atA = a.host.Wait<evt::ConnectionComplete>();
  auto atB = b.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->status, status::kRejectedSecurity);
  EXPECT_EQ(atB->status, status::kRejectedSecurity);
  EXPECT_EQ(b.host.Status(cmd::AcceptConnectionRequest{a.addr, kRoleSlave}), status::kUnknownConnection);
}

TEST_F(ConnectionTest, PageTimesOutAfterThePageTimeout) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  // This radio scans for inquiries but not for pages, so it is present yet cannot be reached. The
  // second target has no radio at all; the caller must see the same result after the same time for
  // both.
  Radio deaf(air_, "00:00:00:00:00:0B", "Deaf", 0x5A020C, kScanInquiry);
  for (const char* target : {"00:00:00:00:00:0B", "00:00:00:00:00:99"}) {
    const std::uint64_t start = Now();
    cmd::CreateConnection create;
    create.addr = Addr(target);
    ASSERT_EQ(a.host.Status(create), status::kSuccess);
    auto complete = a.host.Wait<evt::ConnectionComplete>({}, 60000);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->status, status::kPageTimeout) << target;
    // HCI counts this time in slots of 0.625 ms: the standard default of 0x2000 is 8192 slots, and
    // 8192 * 0.625 = 5120.
    EXPECT_EQ(Now() - start, 5120u) << "the default page time-out, 5.12 s";
  }
}

TEST_F(ConnectionTest, UnansweredRequestTimesOutAndCancelEndsAPage) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  // 0x0C80 is 3200 slots of 0.625 ms. The limit is set on B, the side that is asked, and yet it
  // decides when A's attempt ends too.
  EXPECT_EQ(b.host.Status(cmd::WriteConnectionAcceptTimeout{0x0C80}), status::kSuccess);  // 2 s
  cmd::CreateConnection create;
  create.addr = b.addr;
  // Taken before the page, so the exact 2000 below also requires that reaching B adds no time.
  const std::uint64_t start = Now();
  ASSERT_EQ(a.host.Status(create), status::kSuccess);
  ASSERT_TRUE(b.host.Wait<evt::ConnectionRequest>());
  auto atA = a.host.Wait<evt::ConnectionComplete>();
  auto atB = b.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->status, status::kAcceptTimeoutExceeded);
  EXPECT_EQ(atB->status, status::kAcceptTimeoutExceeded);
  EXPECT_EQ(Now() - start, 2000u);

  ASSERT_EQ(a.host.Status(create), status::kSuccess);
  ASSERT_TRUE(b.host.Wait<evt::ConnectionRequest>());
  // The cancel succeeds as a command, and the attempt it ends still gets its own Connection
  // Complete, with kUnknownConnection as the status. A second cancel then finds no attempt.
  EXPECT_EQ(a.host.Status(cmd::CreateConnectionCancel{b.addr}), status::kSuccess);
  auto cancelled = a.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, status::kUnknownConnection);
  EXPECT_EQ(a.host.Status(cmd::CreateConnectionCancel{b.addr}), status::kUnknownConnection);
}

TEST_F(ConnectionTest, DisconnectTellsEachSideItsReason) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, b);
  ASSERT_TRUE(handles);
  // Neither bad command may touch the link: 0x42 is not an allowed reason and 0x0EEE names no link
  // of A. The valid disconnect after them still needs the link.
  EXPECT_EQ(a.host.Status(cmd::Disconnect{handles->initiator, 0x42}), status::kInvalidParameters);
  EXPECT_EQ(a.host.Status(cmd::Disconnect{0x0EEE, status::kRemoteUserTerminated}), status::kUnknownConnection);
  EXPECT_EQ(a.host.Status(cmd::Disconnect{handles->initiator, status::kRemotePowerOff}), status::kSuccess);
  auto atA = a.host.Wait<evt::DisconnectionComplete>();
  auto atB = b.host.Wait<evt::DisconnectionComplete>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->handle, handles->initiator);
  // A sees that its own host ended the link; the reason A passed, here kRemotePowerOff, goes to B.
  EXPECT_EQ(atA->reason, status::kLocalHostTerminated);
  EXPECT_EQ(atB->handle, handles->acceptor);
  EXPECT_EQ(atB->reason, status::kRemotePowerOff);
  // A link left behind at A would make this page fail with kConnectionAlreadyExists.
  EXPECT_TRUE(Connect(a, b)) << "and they can meet again";
}

TEST_F(ConnectionTest, ConnectionSetupFiltersAcceptOrRefuseWithoutTheHost) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  Radio c(air_, "00:00:00:00:00:0C", "Charlie");
  cmd::SetEventFilter filter;
  filter.filterType = cmd::kFilterConnectionSetup;
  // The condition kind comes first, then the address lowest byte first, so 00:00:00:00:00:0A
  // starts with 0x0A, then the accept mode.
  filter.condition.bytes = {cmd::kConditionAddr, 0x0A, 0, 0, 0, 0, 0, cmd::kAutoAccept};
  ASSERT_EQ(b.host.Status(filter), status::kSuccess);

  cmd::CreateConnection create;
  create.addr = b.addr;
  ASSERT_EQ(a.host.Status(create), status::kSuccess);
  auto atA = a.host.Wait<evt::ConnectionComplete>();
  auto atB = b.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->status, status::kSuccess);
  // Both completions are in by now and a request would have come before them, so a wait of 1 is
  // enough to show there was none.
  EXPECT_FALSE(b.host.Wait<evt::ConnectionRequest>({}, 1)) << "accepted by the controller alone";

  // The same command still points at B. Charlie does not match the filter, and B's controller
  // refuses without its host taking part.
  ASSERT_EQ(c.host.Status(create), status::kSuccess);
  auto refused = c.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, status::kRejectedBdAddr) << "not on the list";

  filter.condition.bytes = {cmd::kConditionAll, 9};
  EXPECT_EQ(b.host.Status(filter), status::kInvalidParameters);
}

TEST_F(ConnectionTest, RemoteInformationAndLinkValues) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, b);
  ASSERT_TRUE(handles);
  const std::uint16_t h = handles->initiator;
  ASSERT_EQ(a.host.Status(cmd::ReadRemoteSupportedFeatures{h}), status::kSuccess);
  auto features = a.host.Wait<evt::ReadRemoteSupportedFeaturesComplete>();
  auto local = a.host.Query<ret::StatusValue<Features>>(cmd::ReadLocalSupportedFeatures{});
  ASSERT_TRUE(features && local);
  EXPECT_EQ(features->value, local->value);

  ASSERT_EQ(a.host.Status(cmd::ReadRemoteVersionInformation{h}), status::kSuccess);
  auto version = a.host.Wait<evt::ReadRemoteVersionInformationComplete>();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->version, 0x03);

  ASSERT_EQ(a.host.Status(cmd::ReadClockOffset{h}), status::kSuccess);
  ASSERT_TRUE(a.host.Wait<evt::ReadClockOffsetComplete>());

  auto rssi = a.host.Query<ret::StatusHandleValue<std::int8_t>>(cmd::ReadRssi{h});
  ASSERT_TRUE(rssi);
  EXPECT_EQ(rssi->status, status::kSuccess);
  // An unknown handle still yields return values that decode; the failure shows only in their
  // status.
  auto unknown = a.host.Query<ret::StatusHandleValue<std::int8_t>>(cmd::ReadRssi{0x0777});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, status::kUnknownConnection);

  // A writes through its handle and B reads through its own, which shows that the value is kept
  // with the link and not per side. 0x0320 is 800 slots, or 500 ms.
  EXPECT_EQ(a.host.Status(cmd::WriteLinkSupervisionTimeout{h, 0x0320}), status::kSuccess);
  auto timeout =
      b.host.Query<ret::StatusHandleValue<std::uint16_t>>(cmd::ReadLinkSupervisionTimeout{handles->acceptor});
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->value, 0x0320) << "one value for the link";
}

TEST_F(ConnectionTest, RoleSwitchAndLowPowerModesFollowTheOtherSidesPolicy) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, b);
  ASSERT_TRUE(handles);
  const std::uint16_t ha = handles->initiator, hb = handles->acceptor;

  // The policy of A, the side being asked, does not yet allow a switch. B's command is still
  // accepted, and the refusal comes in the Role Change event.
  ASSERT_EQ(b.host.Status(cmd::SwitchRole{a.addr, kRoleMaster}), status::kSuccess);
  auto refused = b.host.Wait<evt::RoleChange>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, status::kRoleChangeNotAllowed);

  EXPECT_EQ(a.host.Status(cmd::WriteLinkPolicySettings{ha, kPolicyRoleSwitch | kPolicySniff}), status::kSuccess);
  ASSERT_EQ(b.host.Status(cmd::SwitchRole{a.addr, kRoleMaster}), status::kSuccess);
  auto atB = b.host.Wait<evt::RoleChange>();
  auto atA = a.host.Wait<evt::RoleChange>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atB->status, status::kSuccess);
  EXPECT_EQ(atB->role, kRoleMaster);
  EXPECT_EQ(atA->role, kRoleSlave);
  EXPECT_EQ(b.host.Status(cmd::SwitchRole{a.addr, kRoleMaster}), status::kCommandDisallowed) << "already master";

  // The arguments are the longest interval, the shortest, the attempt and the time-out; the link
  // takes the longest, 0x0800 slots or 1.28 s.
  ASSERT_EQ(b.host.Status(cmd::SniffMode{hb, 0x0800, 0x0400, 4, 1}), status::kSuccess);
  auto sniffB = b.host.Wait<evt::ModeChange>();
  auto sniffA = a.host.Wait<evt::ModeChange>();
  ASSERT_TRUE(sniffA && sniffB);
  EXPECT_EQ(sniffA->mode, kModeSniff);
  EXPECT_EQ(sniffA->interval, 0x0800);
  // A link already in sniff cannot enter it again, and further down an active one cannot leave it;
  // both are refused in the immediate answer.
  EXPECT_EQ(b.host.Status(cmd::SniffMode{hb, 0x0800, 0x0400, 4, 1}), status::kCommandDisallowed);
  ASSERT_EQ(a.host.Status(cmd::ExitSniffMode{ha}), status::kSuccess);
  auto active = b.host.Wait<evt::ModeChange>();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->mode, kModeActive);
  EXPECT_EQ(a.host.Status(cmd::ExitSniffMode{ha}), status::kCommandDisallowed);

  // Park is not in A's policy: refused by A's side.
  ASSERT_EQ(b.host.Status(cmd::ParkState{hb, 0x0800, 0x0400}), status::kSuccess);
  auto park = b.host.Wait<evt::ModeChange>();
  ASSERT_TRUE(park);
  EXPECT_EQ(park->status, status::kCommandDisallowed);

  // Hold ends by itself after the hold time.
  EXPECT_EQ(a.host.Status(cmd::WriteLinkPolicySettings{ha, kPolicyHold}), status::kSuccess);
  const std::uint64_t start = Now();
  ASSERT_EQ(b.host.Status(cmd::HoldMode{hb, 0x0640, 0x0320}), status::kSuccess);
  auto hold = b.host.Wait<evt::ModeChange>();
  // One hold command brings two Mode Change events, on entry and on return. The hold lasts for the
  // first time given: 0x0640 is 1600 slots, and 1600 * 0.625 = 1000 ms.
  auto back = b.host.Wait<evt::ModeChange>();
  ASSERT_TRUE(hold && back);
  EXPECT_EQ(hold->mode, kModeHold);
  EXPECT_EQ(back->mode, kModeActive);
  EXPECT_EQ(Now() - start, 1000u);

  auto policy = a.host.Query<ret::StatusHandleValue<std::uint16_t>>(cmd::ReadLinkPolicySettings{ha});
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->value, kPolicyHold);
}

TEST_F(ConnectionTest, PacketTypeChangeIsConfirmed) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a, b);
  ASSERT_TRUE(handles);
  // 0x3306 is refused in the immediate answer; the accepted mask is confirmed by the later event,
  // which carries the types now in use.
  EXPECT_EQ(a.host.Status(cmd::ChangeConnectionPacketType{handles->initiator, 0x3306}), status::kInvalidParameters);
  ASSERT_EQ(a.host.Status(cmd::ChangeConnectionPacketType{handles->initiator, kPacketDm1 | kPacketDh1}),
            status::kSuccess);
  auto changed = a.host.Wait<evt::ConnectionPacketTypeChanged>();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->value, kPacketDm1 | kPacketDh1);
}

TEST_F(ConnectionTest, AddressesAreTheMachinesAndUniqueOnTheAir) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  // A bare host on a fresh controller, with no address written by a machine, so it still has the
  // one the air assigned.
  RawHost other(air_.AttachInProcess());
  auto assigned = other.Query<ret::StatusAddr>(cmd::ReadBdAddr{});
  ASSERT_TRUE(assigned);
  EXPECT_FALSE(assigned->value.IsZero()) << "an address before the machine sets one";
  EXPECT_EQ(other.Status(cmd::VendorWriteBdAddr{a.addr}), status::kCommandDisallowed) << "taken";
  EXPECT_EQ(other.Status(cmd::VendorWriteBdAddr{BdAddr{}}), status::kInvalidParameters);

  // The first machine's radio dies; its machine comes back with the same address.
  EXPECT_TRUE(air_.Vanish(a.addr));
  // The same command failed as taken above; Vanish has freed the address.
  EXPECT_EQ(other.Status(cmd::VendorWriteBdAddr{a.addr}), status::kSuccess);
  auto now = other.Query<ret::StatusAddr>(cmd::ReadBdAddr{});
  ASSERT_TRUE(now);
  EXPECT_EQ(now->value, a.addr);
  EXPECT_EQ(other.Status(cmd::Reset{}), status::kSuccess);
  now = other.Query<ret::StatusAddr>(cmd::ReadBdAddr{});
  EXPECT_EQ(now->value, a.addr) << "reset keeps the machine's address";
}

TEST_F(ConnectionTest, LocalInformation) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  auto buffers = a.host.Query<ret::BufferSize>(cmd::ReadBufferSize{});
  ASSERT_TRUE(buffers);
  EXPECT_EQ(buffers->aclLength, 1021);
  EXPECT_EQ(buffers->aclCount, 8);
  auto commands = a.host.Query<ret::SupportedCommands>(cmd::ReadLocalSupportedCommands{});
  ASSERT_TRUE(commands);
  // These octets and masks mirror the command table, so a row added or moved there can break them.
  EXPECT_TRUE(commands->value[0] & 0x01) << "inquiry";
  EXPECT_FALSE(commands->value[0] & 0x04) << "periodic inquiry is not served";
  EXPECT_TRUE(commands->value[16] & 0x08) << "synchronous connections";
  auto name = a.host.Query<ret::StatusValue<LocalName>>(cmd::ReadLocalName{});
  ASSERT_TRUE(name);
  EXPECT_EQ(name->value.text, "Alpha");
  auto cls = a.host.Query<ret::StatusValue<Uint24>>(cmd::ReadClassOfDevice{});
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->value.value, 0x5A020Cu);
  // Scan enable has two bits, inquiry scan and page scan, so 3 is the highest value.
  EXPECT_EQ(a.host.Status(cmd::WriteScanEnable{4}), status::kInvalidParameters);
  // A scan window of 0x0900 would be longer than its interval of 0x0800.
  EXPECT_EQ(a.host.Status(cmd::WritePageScanActivity{0x0800, 0x0900}), status::kInvalidParameters);

  // Reset puts the settings back.
  EXPECT_EQ(a.host.Status(cmd::Reset{}), status::kSuccess);
  auto scan = a.host.Query<ret::StatusValue<std::uint8_t>>(cmd::ReadScanEnable{});
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->value, 0);
}

TEST_F(ConnectionTest, MaskedEventsAreNotSent) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  // Everything but Inquiry Result (bit 1).
  EXPECT_EQ(a.host.Status(cmd::SetEventMask{0x00001FFFFFFFFFFDULL}), status::kSuccess);
  ASSERT_EQ(a.host.Status(cmd::Inquiry{Uint24{kGeneralIac}, 1, 0}), status::kSuccess);
  // Inquiry Complete is awaited first, since results come before it. Bravo is there to be found,
  // so a wait of 1 then shows that its result was held back.
  ASSERT_TRUE(a.host.Wait<evt::InquiryComplete>());
  EXPECT_FALSE(a.host.Wait<evt::InquiryResult>({}, 1));
}

}  // namespace
}  // namespace platform::air::testing
