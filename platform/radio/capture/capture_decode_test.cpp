// A capture of a whole service discovery (connection, L2CAP signalling, SDP requests answered by
// our own server in several parts, pairing, disconnection) must decode in the independent
// decoders, btmon and tshark, without a complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/base/bytes.h"
#include "platform/radio/air/hci_packets.h"
#include "platform/radio/capture/btsnoop_writer.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/sdp/sdp_request_handler.h"
#include "platform/testing/temp_machine.h"

namespace platform::radio::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sdp::DataElement;
using E = sdp::DataElement;

constexpr std::uint16_t kHandle = 0x000B;
constexpr std::uint16_t kLocalCid = 0x0040;
constexpr std::uint16_t kRemoteCid = 0x0041;
const hci::BdAddr kPeer = *hci::BdAddr::Parse("00:1B:DC:00:00:02");

Bytes L2capFrame(std::uint16_t cid, const Bytes& payload) {
  Bytes frame;
  bytes::ByteWriter(frame).U16Le(static_cast<std::uint16_t>(payload.size())).U16Le(cid).Bytes(payload);
  return frame;
}

Bytes Signal(std::uint8_t code, std::uint8_t id, const Bytes& data) {
  Bytes command;
  bytes::ByteWriter(command).U8(code).U8(id).U16Le(static_cast<std::uint16_t>(data.size())).Bytes(data);
  return L2capFrame(0x0001, command);
}

Bytes Fields16(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (auto value : values) bytes::ByteWriter(out).U16Le(value);
  return out;
}

Bytes WithMtuOption(Bytes fields, std::uint16_t mtu) {
  bytes::ByteWriter(fields).U8(0x01).U8(2).U16Le(mtu);
  return fields;
}

class Session {
 public:
  explicit Session(BtsnoopWriter& writer) : writer_(writer) {}

  void Command(const Bytes& packet) { writer_.Write(Direction::kSent, packet); }
  void Event(const Bytes& packet) { writer_.Write(Direction::kReceived, packet); }
  void SendAcl(const Bytes& l2cap) {
    writer_.Write(Direction::kSent, hci::AclPacket(kHandle, 0x02, 0, l2cap));
    Event(hci::EventPacket(hci::evt::NumberOfCompletedPackets{{{kHandle, 1}}}));
  }
  void ReceiveAcl(const Bytes& l2cap) { writer_.Write(Direction::kReceived, hci::AclPacket(kHandle, 0x02, 0, l2cap)); }

  // One SDP request and every part of its answer, from our server.
  void Discover(sdp::PduId id, const Bytes& fields) {
    Bytes continuation;
    do {
      Bytes parameters = fields;
      sdp::AppendContinuation(parameters, continuation);
      const Bytes request = sdp::BuildPdu(id, ++transaction_, parameters);
      SendAcl(L2capFrame(kRemoteCid, request));
      const Bytes response = handler_.Handle(request, 672);
      ReceiveAcl(L2capFrame(kLocalCid, response));
      continuation.clear();
      bytes::ByteReader in(response);
      const auto responseId = static_cast<sdp::PduId>(in.U8());
      in.Skip(4);
      if (responseId == sdp::PduId::kServiceSearchResponse) {
        if (auto part = sdp::ParseSearchResponse(in.Take(in.remaining()))) continuation = part->continuation;
      } else if (responseId != sdp::PduId::kErrorResponse) {
        if (auto part = sdp::ParseAttributeResponse(in.Take(in.remaining()))) continuation = part->continuation;
      }
      if (!continuation.empty()) ++continued;
    } while (!continuation.empty());
  }

  sdp::SdpDatabase database;
  int continued = 0;

 private:
  BtsnoopWriter& writer_;
  sdp::SdpRequestHandler handler_{database};
  std::uint16_t transaction_ = 0;
};

Bytes SerialPortRecord(std::uint8_t channel, const std::string& name) {
  return sdp::Encode(E::Sequence({
      E::Uint16(0x0001), E::Sequence({E::Uuid16(0x1101)}),
      E::Uint16(0x0004), E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(channel)})}),
      E::Uint16(0x0005), E::Sequence({E::Uuid16(0x1002)}),
      E::Uint16(0x0006), E::Sequence({E::Uint16(0x656E), E::Uint16(0x006A), E::Uint16(0x0100)}),
      E::Uint16(0x0009), E::Sequence({E::Sequence({E::Uuid16(0x1101), E::Uint16(0x0102)})}),
      E::Uint16(0x0100), E::Text(name),
  }));
}

void WriteDiscoveryCapture(const std::filesystem::path& path, int& continued) {
  BtsnoopWriter writer;
  ASSERT_TRUE(writer.Open(path));
  Session s(writer);
  for (int i = 0; i < 12; ++i) {
    s.database.AddRecord(SerialPortRecord(static_cast<std::uint8_t>(i + 1), "Serial Port " + std::to_string(i)));
  }

  s.Command(hci::CommandPacket(hci::cmd::Reset{}));
  s.Event(hci::EventPacket(hci::evt::CommandComplete{1, hci::op::kReset, hci::Rest{Bytes{0x00}}}));
  hci::cmd::CreateConnection create;
  create.addr = kPeer;
  s.Command(hci::CommandPacket(create));
  s.Event(hci::EventPacket(hci::evt::CommandStatus{0, 1, hci::op::kCreateConnection}));
  s.Event(hci::EventPacket(hci::evt::ConnectionComplete{0, kHandle, kPeer, hci::kLinkAcl, 0}));

  // Pairing: the PIN and the key are in the capture only blanked.
  hci::cmd::PinCodeRequestReply pin;
  pin.addr = kPeer;
  pin.pinLength = 4;
  pin.pin = {'1', '2', '3', '4'};
  s.Command(hci::CommandPacket(pin));
  Bytes pinReturn(1 + kPeer.bytes.size(), 0x00);  // status, then the address as the wire carries it
  std::copy(kPeer.bytes.rbegin(), kPeer.bytes.rend(), pinReturn.begin() + 1);
  s.Event(hci::EventPacket(hci::evt::CommandComplete{1, hci::op::kPinCodeRequestReply, hci::Rest{pinReturn}}));
  hci::LinkKey key;
  key.fill(0x5A);
  s.Event(hci::EventPacket(hci::evt::LinkKeyNotification{kPeer, key, hci::kKeyCombination}));

  // An L2CAP channel to PSM 1, configured both ways.
  s.SendAcl(Signal(0x02, 1, Fields16({0x0001, kLocalCid})));
  s.ReceiveAcl(Signal(0x03, 1, Fields16({kRemoteCid, kLocalCid, 0x0000, 0x0000})));
  s.SendAcl(Signal(0x04, 2, WithMtuOption(Fields16({kRemoteCid, 0x0000}), 672)));
  s.ReceiveAcl(Signal(0x05, 2, Fields16({kLocalCid, 0x0000, 0x0000})));
  s.ReceiveAcl(Signal(0x04, 3, WithMtuOption(Fields16({kLocalCid, 0x0000}), 672)));
  s.SendAcl(Signal(0x05, 3, Fields16({kRemoteCid, 0x0000, 0x0000})));

  Bytes search;
  sdp::AppendSearchPattern(search, {sdp::Uuid::From16(0x1101)});
  bytes::ByteWriter(search).U16Be(0x0100);
  s.Discover(sdp::PduId::kServiceSearchRequest, search);

  Bytes attributes;
  bytes::ByteWriter(attributes).U32Be(sdp::kFirstRecordHandle).U16Be(0x0030);
  sdp::AppendAttributeIdList(attributes, {sdp::kAllAttributes});
  s.Discover(sdp::PduId::kServiceAttributeRequest, attributes);

  Bytes searchAttributes;
  sdp::AppendSearchPattern(searchAttributes, {sdp::Uuid::From16(0x0100)});
  bytes::ByteWriter(searchAttributes).U16Be(0x0100);
  sdp::AppendAttributeIdList(searchAttributes, {{0x0000, 0x0009}, {0x0100, 0x0100}});
  s.Discover(sdp::PduId::kServiceSearchAttributeRequest, searchAttributes);

  Bytes unknown;
  bytes::ByteWriter(unknown).U32Be(0x00FFFFFF).U16Be(0x0100);
  sdp::AppendAttributeIdList(unknown, {sdp::kAllAttributes});
  s.Discover(sdp::PduId::kServiceAttributeRequest, unknown);

  s.SendAcl(Signal(0x06, 4, Fields16({kRemoteCid, kLocalCid})));
  s.ReceiveAcl(Signal(0x07, 4, Fields16({kRemoteCid, kLocalCid})));
  s.Command(hci::CommandPacket(hci::cmd::Disconnect{kHandle, hci::status::kRemoteUserTerminated}));
  s.Event(hci::EventPacket(hci::evt::CommandStatus{0, 1, hci::op::kDisconnect}));
  s.Event(hci::EventPacket(hci::evt::DisconnectionComplete{0, kHandle, hci::status::kLocalHostTerminated}));
  continued = s.continued;
}

class CaptureDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteDiscoveryCapture(path_, continued_);
    ASSERT_GT(continued_, 3) << "the answers should come in several parts";
  }
  platform::testing::TempMachine machine_;
  std::filesystem::path path_ = machine_.root() / "discovery.btsnoop";
  int continued_ = 0;
};

TEST_F(CaptureDecodeTest, BtmonDecodesEveryFrame) {
  const std::string output = ExpectBtmonDecodes(path_);
  for (const char* expected : {"Connect Complete", "L2CAP: Connection Request", "L2CAP: Configure Response",
                               "SDP: Service Search Attribute Request", "SDP: Service Search Attribute Response",
                               "SDP: Service Attribute Response", "SDP: Service Search Response",
                               "SDP: Error Response", "Serial Port 11", "Continuation state: 8"}) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected;
  }
  // Blanked secrets.
  EXPECT_NE(output.find("Link key: 00000000000000000000000000000000"), std::string::npos);
  EXPECT_EQ(output.find("5a5a5a5a"), std::string::npos);
}

TEST_F(CaptureDecodeTest, TsharkDecodesEveryFrame) {
  const std::string output = ExpectTsharkDecodes(path_);
  for (const char* expected : {"Service Search Attribute Request", "Service Attribute Response", "Serial Port 11",
                               "Connect Complete", "Continuation State: yes"}) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace platform::radio::capture
