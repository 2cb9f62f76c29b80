/*
 * Two raw hosts on one air go through PIN pairing, link key authentication, encryption and stored
 * keys, and the tests check the statuses and events each host gets. The fixture connects A and B
 * before each of its tests and keeps both ends' handles for that link. Plain exchanges go through
 * helpers, while tests that refuse, hold back or check single replies send the commands one by
 * one. There the order matters, because a reply is accepted only while its request is open.
 */
#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class SecurityTest : public AirTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use handles_
    // without checking it.
    handles_ = Connect(a_, b_).value_or(Handles{});
    ASSERT_NE(handles_.initiator, 0);
  }
  Radio a_{air_, "00:00:00:00:00:0A", "Alpha"};
  Radio b_{air_, "00:00:00:00:00:0B", "Bravo"};
  Handles handles_;
};

TEST_F(SecurityTest, SamePinPairsAndBothHostsGetTheSameKey) {
  LinkKey keyA{}, keyB{};
  EXPECT_EQ(Pair(a_, handles_.initiator, b_, "1234", "1234", &keyA, &keyB), status::kSuccess);
  EXPECT_EQ(keyA, keyB);
  EXPECT_NE(keyA, LinkKey{});

  // The key now authenticates without any PIN, from either side.
  EXPECT_EQ(Authenticate(a_, handles_.initiator, b_, keyA, keyB), status::kSuccess);
  // B starts this time, so it passes its own handle for the link and its own key comes first.
  EXPECT_EQ(Authenticate(b_, handles_.acceptor, a_, keyB, keyA), status::kSuccess);

  // A new pairing makes a new key, even with the same PIN.
  LinkKey again{};
  EXPECT_EQ(Pair(a_, handles_.initiator, b_, "1234", "1234", &again, nullptr), status::kSuccess);
  EXPECT_NE(again, keyA);
}

TEST_F(SecurityTest, WrongPinFailsWithoutKeys) {
  EXPECT_EQ(Pair(a_, handles_.initiator, b_, "1234", "4321"), status::kAuthenticationFailure);
  // The wait is 1 ms because 0 would mean the host's full default timeout.
  EXPECT_FALSE(a_.host.Wait<evt::LinkKeyNotification>({}, 1));
  EXPECT_FALSE(b_.host.Wait<evt::LinkKeyNotification>({}, 1));
  EXPECT_EQ(a_.host.Status(cmd::SetConnectionEncryption{handles_.initiator, 1}), status::kCommandDisallowed)
      << "no shared key, no encryption";
}

TEST_F(SecurityTest, StaleKeyFailsAndAMissingKeyIsReported) {
  LinkKey keyA{}, keyB{};
  ASSERT_EQ(Pair(a_, handles_.initiator, b_, "0000", "0000", &keyA, &keyB), status::kSuccess);
  LinkKey stale = keyA;
  // One flipped bit is enough to make the key differ, as 0x5A would become 0x5B.
  stale[0] ^= 0x01;
  EXPECT_EQ(Authenticate(a_, handles_.initiator, b_, stale, keyB), status::kAuthenticationFailure);
  // With no key at B the outcome is a different status from the mismatch above, so a host can tell
  // the two cases apart.
  EXPECT_EQ(Authenticate(a_, handles_.initiator, b_, keyA, std::nullopt), status::kPinOrKeyMissing);
}

TEST_F(SecurityTest, PinRefusedOnEitherSide) {
  // Success here only means that the authentication has begun; its result comes later as
  // Authentication Complete, and until then a second request is refused.
  ASSERT_EQ(a_.host.Status(cmd::AuthenticationRequested{handles_.initiator}), status::kSuccess);
  ASSERT_EQ(a_.host.Status(cmd::AuthenticationRequested{handles_.initiator}), status::kCommandDisallowed)
      << "one authentication at a time";
  ASSERT_TRUE(a_.host.Wait<evt::LinkKeyRequest>());
  // Saying that A has no key moves the exchange on from the link key to the PIN.
  ASSERT_EQ(a_.host.Status(cmd::LinkKeyRequestNegativeReply{b_.addr}), status::kSuccess);
  ASSERT_TRUE(a_.host.Wait<evt::PinCodeRequest>());
  cmd::PinCodeRequestReply pin;
  pin.addr = b_.addr;
  // A PIN has at most 16 bytes, so 17 is just over the limit. The refused reply leaves the request
  // open, which is why the same command with length 4 succeeds below.
  pin.pinLength = 17;
  EXPECT_EQ(a_.host.Status(pin), status::kInvalidParameters);
  pin.pinLength = 4;
  pin.pin = {'1', '2', '3', '4'};
  ASSERT_EQ(a_.host.Status(pin), status::kSuccess);
  ASSERT_TRUE(b_.host.Wait<evt::PinCodeRequest>());
  // B's refusal also ends the authentication that A started, and A learns of it through the status
  // of its Authentication Complete.
  ASSERT_EQ(b_.host.Status(cmd::PinCodeRequestNegativeReply{a_.addr}), status::kSuccess);
  auto complete = a_.host.Wait<evt::AuthenticationComplete>();
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->status, status::kPinOrKeyMissing);

  EXPECT_EQ(b_.host.Status(cmd::PinCodeRequestNegativeReply{a_.addr}), status::kUnknownConnection)
      << "nothing is waiting for it";
}

TEST_F(SecurityTest, UnansweredRequestTimesOut) {
  const std::uint64_t start = Now();
  ASSERT_EQ(a_.host.Status(cmd::AuthenticationRequested{handles_.initiator}), status::kSuccess);
  ASSERT_TRUE(a_.host.Wait<evt::LinkKeyRequest>());
  // The request is left unanswered on purpose. The wait of 60 s is twice the expected 30 s, so the
  // time-out event comes well before the wait gives up.
  auto complete = a_.host.Wait<evt::AuthenticationComplete>({}, 60000);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->status, status::kLmpResponseTimeout);
  EXPECT_EQ(Now() - start, 30000u);
}

TEST_F(SecurityTest, EncryptionAfterAuthenticationTellsBothSides) {
  LinkKey keyA{}, keyB{};
  ASSERT_EQ(Pair(a_, handles_.initiator, b_, "1234", "1234", &keyA, &keyB), status::kSuccess);
  // B asks for encryption although A started the pairing, so either end may do so, and both hosts
  // must hear of the change.
  ASSERT_EQ(b_.host.Status(cmd::SetConnectionEncryption{handles_.acceptor, 1}), status::kSuccess);
  auto atA = a_.host.Wait<evt::EncryptionChange>();
  auto atB = b_.host.Wait<evt::EncryptionChange>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->handle, handles_.initiator);
  EXPECT_EQ(atA->value, 1);
  EXPECT_EQ(atB->value, 1);
}

TEST_F(SecurityTest, StoredKeysAnswerForTheHost) {
  LinkKey keyA{}, keyB{};
  ASSERT_EQ(Pair(a_, handles_.initiator, b_, "1234", "1234", &keyA, &keyB), status::kSuccess);
  // The value returned is the number of keys written, here the one for B.
  auto written = a_.host.Query<ret::StatusValue<std::uint8_t>>(cmd::WriteStoredLinkKey{{{b_.addr, keyA}}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->value, 1);
  ASSERT_EQ(a_.host.Status(cmd::AuthenticationRequested{handles_.initiator}), status::kSuccess);
  // Only B's host has to answer a key request from here on, since B has stored nothing.
  ASSERT_TRUE(b_.host.Wait<evt::LinkKeyRequest>());
  ASSERT_EQ(b_.host.Status(cmd::LinkKeyRequestReply{a_.addr, keyB}), status::kSuccess);
  auto complete = a_.host.Wait<evt::AuthenticationComplete>();
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->status, status::kSuccess);
  EXPECT_FALSE(a_.host.Wait<evt::LinkKeyRequest>({}, 1)) << "A's controller used its stored key";

  // The 1 asks for all stored keys, so the address is left at its default; the delete command
  // below uses the same flag.
  auto read = a_.host.Query<ret::StoredLinkKeys>(cmd::ReadStoredLinkKey{{}, 1});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->numKeys, 1);
  // The keys come in an event of their own, and the queue holds it whether it arrives before or
  // after the command's completion.
  auto returned = a_.host.Wait<evt::ReturnLinkKeys>();
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->keys.at(0).addr, b_.addr);
  EXPECT_EQ(returned->keys.at(0).key, LinkKey{}) << "keys never come back out";
  auto deleted = a_.host.Query<ret::StatusValue<std::uint16_t>>(cmd::DeleteStoredLinkKey{{}, 1});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->value, 1);
}

// This uses the plain fixture because B's setting has to be made before any link exists.
TEST_F(AirTest, AuthenticationEnableAuthenticatesBeforeTheLinkIsUp) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  ASSERT_EQ(b.host.Status(cmd::WriteAuthenticationEnable{1}), status::kSuccess);
  cmd::CreateConnection create;
  create.addr = b.addr;
  ASSERT_EQ(a.host.Status(create), status::kSuccess);
  ASSERT_TRUE(b.host.Wait<evt::ConnectionRequest>());
  ASSERT_EQ(b.host.Status(cmd::AcceptConnectionRequest{a.addr, kRoleSlave}), status::kSuccess);
  // B verifies A: B's host has no key, both are asked for a PIN.
  ASSERT_TRUE(b.host.Wait<evt::LinkKeyRequest>());
  ASSERT_EQ(b.host.Status(cmd::LinkKeyRequestNegativeReply{a.addr}), status::kSuccess);
  EXPECT_FALSE(a.host.Wait<evt::ConnectionComplete>({}, 1)) << "not before the authentication";
  ASSERT_TRUE(b.host.Wait<evt::PinCodeRequest>());
  cmd::PinCodeRequestReply pin;
  pin.pinLength = 4;
  pin.pin = {'9', '9', '9', '9'};
  // Each host names the other radio in its reply, so the address changes between the two uses
  // while the digits stay the same.
  pin.addr = a.addr;
  ASSERT_EQ(b.host.Status(pin), status::kSuccess);
  ASSERT_TRUE(a.host.Wait<evt::PinCodeRequest>());
  pin.addr = b.addr;
  ASSERT_EQ(a.host.Status(pin), status::kSuccess);
  auto atA = a.host.Wait<evt::ConnectionComplete>();
  auto atB = b.host.Wait<evt::ConnectionComplete>();
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->status, status::kSuccess);
  EXPECT_EQ(atB->status, status::kSuccess);
  // A gets a key too, although it was B that asked for the authentication.
  EXPECT_TRUE(a.host.Wait<evt::LinkKeyNotification>());
}

}  // namespace
}  // namespace platform::air::testing
