/*
 * Feeds a controller broken input and checks that it answers with the right status or drops it,
 * and keeps working. Raw bytes go in through the host's stream, past the encoders that would
 * produce well-formed packets. Afterwards a normal command, a count of malformed input or a fresh
 * connection shows that the controller and the air still run.
 */
#include <random>

#include "platform/radio/air/air_test_support.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class MalformedTest : public AirTest {
 protected:
  // The controller still answers a well-formed command.
  void ExpectAlive(RawHost& host) {
    auto addr = host.Query<ret::StatusAddr>(cmd::ReadBdAddr{});
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->status, status::kSuccess);
  }
  Radio a_{air_, "00:00:00:00:00:0A", "Alpha"};
};

TEST_F(MalformedTest, AWrongPacketTypeIsAHardwareErrorAndTheStreamRecovers) {
  // None of the four bytes is a packet type a host may send (0x04 marks events, which go the other
  // way), so each is skipped and counted: malformed ends at 4.
  ASSERT_TRUE(a_.host.SendBytes(Bytes{0x00, 0x07, 0xFF, 0x04}));
  auto error = a_.host.Wait<evt::HardwareError>();
  ASSERT_TRUE(error);
  EXPECT_FALSE(a_.host.Wait<evt::HardwareError>({}, 1)) << "once for the run of bad bytes";
  ExpectAlive(a_.host);
  EXPECT_EQ(air_.Counters(a_.addr)->malformed, 4u);
}

TEST_F(MalformedTest, CommandsWithWrongLengthsOrUnknownThingsGetTheirStatus) {
  struct Case {
    const char* what;
    Bytes packet;
    std::uint16_t opcode;
    std::uint8_t status;
  };
  // Each packet is the type 0x01, the opcode low byte first, the parameter length and the
  // parameters: 0x1A, 0x0C is opcode 0x0C1A. The length byte matches the bytes that follow even in
  // the wrong-length cases, so the stream stays in step and only the command itself is at fault.
  const Case cases[] = {
      {"scan enable with two bytes",
       {0x01, 0x1A, 0x0C, 0x02, 0x03, 0x00},
       op::kWriteScanEnable,
       status::kInvalidParameters},
      {"scan enable with none", {0x01, 0x1A, 0x0C, 0x00}, op::kWriteScanEnable, status::kInvalidParameters},
      {"inquiry cut short", {0x01, 0x01, 0x04, 0x02, 0x33, 0x8B}, op::kInquiry, status::kInvalidParameters},
      {"disconnect of an unknown handle",
       {0x01, 0x06, 0x04, 0x03, 0xBC, 0x0A, 0x13},
       op::kDisconnect,
       status::kUnknownConnection},
      {"authentication of an unknown handle",
       {0x01, 0x11, 0x04, 0x02, 0x01, 0x00},
       op::kAuthenticationRequested,
       status::kUnknownConnection},
      {"an opcode nobody knows", {0x01, 0x77, 0xFC, 0x00}, 0xFC77, status::kUnknownCommand},
      {"a group nobody knows", {0x01, 0x01, 0x18, 0x01, 0x00}, 0x1801, status::kUnknownCommand},
      {"reset with a parameter", {0x01, 0x03, 0x0C, 0x01, 0x00}, op::kReset, status::kInvalidParameters},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(a_.host.SendBytes(c.packet));
    // A refusal may come as Command Complete or as Command Status, depending on the command, so
    // either one with the right opcode is taken.
    auto answer = a_.host.WaitFor([&](const RawHost::Event& e) {
      if (auto complete = DecodeEvent<evt::CommandComplete>(e.view())) return complete->opcode == c.opcode;
      if (auto st = DecodeEvent<evt::CommandStatus>(e.view())) return st->opcode == c.opcode;
      return false;
    });
    ASSERT_TRUE(answer) << c.what;
    std::uint8_t got = 0xFF;
    // In Command Complete the status is the first byte of the return parameters.
    if (auto complete = DecodeEvent<evt::CommandComplete>(answer->view())) got = complete->returnParameters.bytes.at(0);
    if (auto st = DecodeEvent<evt::CommandStatus>(answer->view())) got = st->status;
    EXPECT_EQ(got, c.status) << c.what;
  }
  ExpectAlive(a_.host);
}

TEST_F(MalformedTest, DataThatCannotBeCarriedIsDropped) {
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto handles = Connect(a_, b);
  ASSERT_TRUE(handles);
  ASSERT_TRUE(a_.host.SendAcl(0x0ABC, kPbFirstFlushable, Bytes{1}));                    // no such link
  ASSERT_TRUE(a_.host.SendAcl(handles->initiator, kPbFirstFlushable, Bytes(1022, 0)));  // longer than a buffer
  ASSERT_TRUE(a_.host.SendBytes(AclPacket(handles->initiator, kPbFirstFlushable, 1, Bytes{1})));  // broadcast
  ASSERT_TRUE(a_.host.SendBytes(AclPacket(handles->initiator, 0x03, 0, Bytes{1})));               // reserved boundary
  ASSERT_TRUE(a_.host.SendSco(0x0ABC, Bytes(10, 0)));
  // Sent last on the same link: had an earlier packet crossed, WaitAcl would return that one
  // instead.
  ASSERT_TRUE(a_.host.SendAcl(handles->initiator, kPbFirstFlushable, Bytes{42}));
  auto packet = b.host.WaitAcl();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->bytes, Bytes{42}) << "only the good one crossed";
  // The five bad packets above count one each, and the good one does not.
  EXPECT_EQ(air_.Counters(a_.addr)->malformed, 5u);
  ExpectAlive(a_.host);
}

TEST_F(MalformedTest, RandomBytesNeverHurtTheAir) {
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  ASSERT_TRUE(Connect(a_, b));
  // The fixed seed gives the same noise at every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    Bytes noise(1 + random() % 600);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    // Every third round starts with 1, 2 or 3, the types of command, ACL and SCO packets, so that
    // the noise also gets past the type check and into the packet parsing.
    if (round % 3 == 0) noise[0] = static_cast<std::uint8_t>(1 + random() % 3);  // something like a packet start
    ASSERT_TRUE(a_.host.SendBytes(noise));
  }
  a_.host.link().Close();  // whatever the noise left half-read goes with the stream
  EXPECT_TRUE(b.host.Quiet(0xFF, 100));
  // The peer is checked rather than the noisy radio, whose stream has just been closed.
  ExpectAlive(b.host);
  Radio c(air_, "00:00:00:00:00:0C", "Charlie");
  EXPECT_TRUE(Connect(b, c));
}

TEST_F(MalformedTest, AHostThatAsksOnAndNeverReadsIsLetGo) {
  // Each Read Local Name brings back more than 250 bytes; 70,000 of them pass the air's limit of
  // what it keeps for a host.
  Bytes flood;
  const Bytes one = CommandPacket(cmd::ReadLocalName{});
  for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), one.begin(), one.end());
  RawHost greedy(air_.AttachInProcess());
  ASSERT_EQ(air_.ControllerCount(), 2u);
  // Up to 70 floods of 1000 commands each. Sending stops early once SendBytes fails, which is what
  // a host sees when the controller has closed its end.
  for (int i = 0; i < 70 && greedy.SendBytes(flood); ++i) {
  }
  std::size_t left = air_.ControllerCount();
  // The count is read up to 100 times, until only the fixture's own radio is left, so the removal
  // need not be finished when the last send returns.
  for (int i = 0; i < 100 && left > 1; ++i) left = air_.ControllerCount();
  EXPECT_EQ(left, 1u);
  ExpectAlive(a_.host);
}

}  // namespace
}  // namespace platform::air::testing
