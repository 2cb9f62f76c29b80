/*
 * Pins down the bytes of the HCI packets and the way they are read back. Field structs are encoded
 * and compared with literal byte lists, then decoded again, with wrong lengths and lying counts
 * expected to fail. The packet builders put a type byte in front, which the tests strip with
 * subspan(1) before they call the parsers. The deframer takes the same built packets as a stream
 * in pieces and hands whole packets or unusable bytes to a sink that keeps copies for the checks.
 */
#include <gtest/gtest.h>

#include "platform/radio/air/hci_packets.h"

namespace platform::hci {
namespace {

// Dereferences the optional without a check, so it takes well-formed text only. Malformed text has
// to go to BdAddr::Parse directly, as the loop over bad strings does.
BdAddr Addr(const char* text) { return *BdAddr::Parse(text); }

TEST(BdAddr, ParsesAndFormats) {
  EXPECT_EQ(Addr("00:1a:7D:da:71:13").ToString(), "00:1A:7D:DA:71:13");
  EXPECT_EQ(Addr("001A7DDA7113"), Addr("00-1A-7D-DA-71-13"));
  EXPECT_EQ(Addr("00:1A:7D:DA:71:13").Value(), 0x001A7DDA7113ULL);
  EXPECT_EQ(BdAddr::FromValue(0x001A7DDA7113ULL), Addr("00:1A:7D:DA:71:13"));
  for (const char* bad : {"", "00:1A:7D:DA:71", "00:1A:7D:DA:71:1G", "00:1A:7D:DA:71:13:", "00/1A/7D/DA/71/13"})
    EXPECT_FALSE(BdAddr::Parse(bad)) << bad;
}

TEST(FieldCodec, WireOrderOfEveryFieldKind) {
  cmd::CreateConnection create;
  create.addr = Addr("00:11:22:33:44:55");
  create.packetType = 0xCC18;
  create.pageScanRepetitionMode = 1;
  create.clockOffset = 0x8123;
  create.allowRoleSwitch = 1;
  // Numbers go low byte first, the address included: 0xCC18 becomes 18 CC and 0x8123 becomes 23
  // 81. The 0x00 after the 0x01 is the reserved field, which keeps its default.
  EXPECT_EQ(EncodeFields(create),
            (Bytes{0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x18, 0xCC, 0x01, 0x00, 0x23, 0x81, 0x01}));

  const Bytes cls = EncodeFields(cmd::WriteClassOfDevice{Uint24{0x5A020C}});
  EXPECT_EQ(cls, (Bytes{0x0C, 0x02, 0x5A}));

  const Bytes name = EncodeFields(cmd::WriteLocalName{LocalName{"Air"}});
  // A name fills its whole field whatever the text's length; the bytes after the text are zero.
  ASSERT_EQ(name.size(), kNameLength);
  EXPECT_EQ(name[0], 'A');
  EXPECT_EQ(name[3], 0);
}

TEST(FieldCodec, RoundTripsAndRejectsWrongLengths) {
  evt::SynchronousConnectionComplete sync{0, 0x0042, Addr("01:02:03:04:05:06"), kLinkEsco, 6, 2, 30, 30, kAirModeCvsd};
  auto back = DecodeFields<evt::SynchronousConnectionComplete>(EncodeFields(sync));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->handle, 0x0042);
  EXPECT_EQ(back->addr, sync.addr);
  EXPECT_EQ(back->txPacketLength, 30);

  Bytes bytes = EncodeFields(sync);
  bytes.push_back(0);
  EXPECT_FALSE(DecodeFields<evt::SynchronousConnectionComplete>(bytes)) << "one byte too many";
  // The vector already holds one byte too many, so taking two away leaves it one short of the
  // right length.
  bytes.resize(bytes.size() - 2);
  EXPECT_FALSE(DecodeFields<evt::SynchronousConnectionComplete>(bytes)) << "one byte short";

  const auto longName = std::string(300, 'x');
  auto named = DecodeFields<cmd::WriteLocalName>(EncodeFields(cmd::WriteLocalName{LocalName{longName}}));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->value.text.size(), kNameLength) << "cut to the field";
}

TEST(FieldCodec, CountedListsInterleaveTheirFields) {
  evt::NumberOfCompletedPackets done{{{0x0001, 3}, {0x0002, 1}}};
  const Bytes bytes = EncodeFields(done);
  // The count comes first, then handle and count of one entry before the next entry starts, not
  // all handles followed by all counts.
  EXPECT_EQ(bytes, (Bytes{2, 0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00}));
  auto back = DecodeFields<evt::NumberOfCompletedPackets>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, done.entries);

  // A count that promises more entries than there are bytes.
  EXPECT_FALSE(DecodeFields<evt::NumberOfCompletedPackets>(Bytes{200, 0x01, 0x00, 0x03, 0x00}));
  EXPECT_FALSE(DecodeFields<cmd::HostNumberOfCompletedPackets>(Bytes{2, 0x01, 0x00, 0x03, 0x00}));
}

TEST(Packets, BuildAndParseHeaders) {
  const Bytes command = CommandPacket(cmd::WriteScanEnable{3});
  // Type 0x01, then opcode 0x0C1A low byte first (group 3 shifted left by 10, or 0x1A), one length
  // byte, and the value.
  EXPECT_EQ(command, (Bytes{0x01, 0x1A, 0x0C, 0x01, 0x03}));
  auto view = ParseCommand(ByteSpan(command).subspan(1));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->opcode, op::kWriteScanEnable);

  const std::uint8_t payload[] = {1, 2, 3};
  const Bytes acl = AclPacket(0x0ABC, kPbFirstFlushable, 0, payload);
  // The boundary flag shares a word with the handle: 2 << 12 | 0x0ABC is 0x2ABC, sent as BC 2A.
  // The length takes two bytes here, but one in the SCO packet below.
  EXPECT_EQ(acl, (Bytes{0x02, 0xBC, 0x2A, 0x03, 0x00, 1, 2, 3}));
  auto data = ParseAcl(ByteSpan(acl).subspan(1));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->handle, 0x0ABC);
  EXPECT_EQ(data->boundary, kPbFirstFlushable);
  EXPECT_EQ(data->data.size(), 3u);

  const Bytes sco = ScoPacket(0x0101, 0, payload);
  EXPECT_EQ(sco, (Bytes{0x03, 0x01, 0x01, 0x03, 1, 2, 3}));

  auto complete = EventPacket(evt::CommandComplete{1, op::kReset, Rest{{0x00}}});
  auto event = ParseEvent(ByteSpan(complete).subspan(1));
  ASSERT_TRUE(event);
  auto ret = DecodeReturn<ret::Status>(*event, op::kReset);
  ASSERT_TRUE(ret);
  EXPECT_EQ(ret->status, 0);
  EXPECT_FALSE(DecodeReturn<ret::Status>(*event, op::kInquiry)) << "another command's completion";

  EXPECT_FALSE(ParseAcl(Bytes{0x01, 0x00, 0x05, 0x00, 1})) << "length says 5, one byte follows";
}

class Collect : public H4Deframer::Sink {
 public:
  void OnPacket(PacketType type, ByteSpan packet) override {
    packets.emplace_back(type, Bytes(packet.begin(), packet.end()));
  }
  void OnBadType(std::uint8_t byte) override { bad.push_back(byte); }
  std::vector<std::pair<PacketType, Bytes>> packets;
  Bytes bad;
};

TEST(H4Deframer, SplitsAStreamCutAnywhere) {
  Bytes stream;
  for (const Bytes& packet : {CommandPacket(cmd::Reset{}), CommandPacket(cmd::WriteLocalName{LocalName{"x"}}),
                              AclPacket(1, 2, 0, Bytes(700, 0x5A)), ScoPacket(2, 0, Bytes(48, 7))})
    stream.insert(stream.end(), packet.begin(), packet.end());
  // A chunk of 1 cuts at each possible place, headers included; stream.size() delivers all four
  // packets in one call.
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{250}, stream.size()}) {
    H4Deframer deframer(H4Deframer::Side::Controller);
    Collect sink;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      deframer.Feed(ByteSpan(stream).subspan(at, std::min(chunk, stream.size() - at)), sink);
    ASSERT_EQ(sink.packets.size(), 4u) << "chunk " << chunk;
    EXPECT_EQ(sink.packets[0].first, PacketType::Command);
    EXPECT_EQ(sink.packets[1].second.size(), kCommandHeader + kNameLength);
    EXPECT_EQ(sink.packets[2].second.size(), kAclHeader + 700);
    EXPECT_EQ(sink.packets[3].first, PacketType::Sco);
    EXPECT_TRUE(sink.bad.empty());
    EXPECT_EQ(deframer.Pending(), 0u);
  }
}

TEST(H4Deframer, SkipsBytesThatStartNoPacketForItsSide) {
  H4Deframer controller(H4Deframer::Side::Controller);
  Collect sink;
  Bytes stream{0x00, 0x04, 0x02, 0x00};  // nothing, an event (hosts do not send them), a header start...
  // Keeps only 0x00 and 0x04. The 0x02 would start an ACL packet, and the reset that follows would
  // be swallowed as its header.
  stream.resize(2);
  const Bytes reset = CommandPacket(cmd::Reset{});
  stream.insert(stream.end(), reset.begin(), reset.end());
  controller.Feed(stream, sink);
  EXPECT_EQ(sink.bad, (Bytes{0x00, 0x04}));
  ASSERT_EQ(sink.packets.size(), 1u);

  H4Deframer host(H4Deframer::Side::Host);
  Collect hostSink;
  host.Feed(reset, hostSink);  // commands never come from a controller
  // Only the leading 0x01 is bad. The next byte of the reset, 0x03, is the SCO type, so the rest
  // waits as the start of an unfinished packet.
  EXPECT_EQ(hostSink.bad.size(), 1u);
}

}  // namespace
}  // namespace platform::hci
