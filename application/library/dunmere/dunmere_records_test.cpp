// The records the library publishes, read back by machine B: a listening endpoint's raw record
// with its channel patched in, the eight raw records checked by BlueZ's SDP library, tshark and
// btmon, and ZYN_SDP_AddRecord's records at the edges of its header forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "application/library/dunmere/bluez_sdp_reader.h"
#include "application/library/dunmere/dunmere_api.h"
#include "application/library/dunmere/dunmere_test_support.h"
#include "application/library/dunmere/raw_records.h"
#include "platform/base/machine.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/sdp/sdp_client.h"

namespace dunmere {
namespace {

using platform::radio::Bytes;
using E = platform::radio::sdp::DataElement;
using Records = testing::DunmereMachines;

// B's raw records of the class on A.
std::vector<Bytes> BravoReads(platform::radio::service::RadioClient& bravo, const platform::radio::BdAddr& alpha,
                              std::uint16_t serviceClass) {
  std::uint8_t status = 0xFF;
  Bytes raw;
  EXPECT_EQ(bravo.SdpSearchAttributes(alpha, {platform::radio::sdp::Uuid::From16(serviceClass)},
                                      {platform::radio::sdp::kAllAttributes}, &status, &raw),
            ERROR_SUCCESS);
  std::vector<Bytes> records;
  const auto header = platform::radio::sdp::ReadElementHeader(raw);
  if (status != 0 || !header) return records;
  platform::radio::ByteSpan body(raw.data() + header->headerSize, header->dataSize);
  while (!body.empty()) {
    const auto member = platform::radio::sdp::ReadElementHeader(body);
    if (!member) break;
    records.emplace_back(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(member->TotalSize()));
    body = body.subspan(member->TotalSize());
  }
  return records;
}

// The record as published, with the handle the stack gave it (attribute 0x0000's value at 6..9).
std::uint32_t HandleIn(const Bytes& record) {
  return (static_cast<std::uint32_t>(record[6]) << 24) | (record[7] << 16) | (record[8] << 8) | record[9];
}

// Object push on channel 12: the record of the table, byte for byte, with byte 34 the channel.
TEST_F(Records, AListeningEndpointPublishesItsRawRecordWithItsChannel) {
  // Channels 1 to 11 are taken, so that the endpoint binds channel 12.
  for (int i = 0; i < 11; ++i) {
    std::uint8_t taken = 0;
    ASSERT_EQ(platform::radio::winradio::Radio()->AllocateChannel(&taken), ERROR_SUCCESS);
  }
  RfaChannel channel = Recording();
  std::uint8_t service = 6;
  ASSERT_EQ(RFA_RegisterServerChannel(&channel, &service), RF_SUCCESS);
  EXPECT_EQ(RFA_RegisterServerChannel(&channel, &service), RF_ALREADY);
  const auto records = BravoReads(*bravo_, alphaAddr_, 0x1105);
  ASSERT_EQ(records.size(), 1u);
  const Bytes expected = platform::radio::sdp::Encode(E::Sequence({
      E::Uint16(0x0000), E::Uint32(HandleIn(records[0])),
      E::Uint16(0x0001), E::Sequence({E::Uuid16(0x1105)}),
      E::Uint16(0x0004), E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(12)}),
                                      E::Sequence({E::Uuid16(0x0008)})}),
      E::Uint16(0x0005), E::Sequence({E::Uuid16(0x1002)}),
      E::Uint16(0x0100), E::Text("OBEX Object Push"),
      E::Uint16(0x0303), E::Sequence({E::Uint8(0xFF)}),
  }));
  ASSERT_EQ(expected.size(), 76u);
  EXPECT_EQ(records[0], expected);
  EXPECT_EQ(records[0][34], 0x0C);
  std::uint8_t none = 6;
  EXPECT_EQ(RFA_DeregisterServerChannel(nullptr, &none), RF_SUCCESS);
  EXPECT_TRUE(BravoReads(*bravo_, alphaAddr_, 0x1105).empty());
}

// An attribute list of encoded size n: the class list of 0x1118 and a text that fills it up.
struct Described {
  explicit Described(std::size_t n) {
    classList = {0x35, 0x03, 0x19, 0x11, 0x18};
    const std::size_t text = n - 8 - (classList.size() + 3) - 3 - 2;
    filler = {0x25, static_cast<std::uint8_t>(text)};
    filler.insert(filler.end(), text, 'x');
    entries[0] = {0x0001, static_cast<std::uint16_t>(classList.size()), classList.data(), nullptr};
    entries[1] = {0x0100, static_cast<std::uint16_t>(filler.size()), filler.data(), nullptr};
    desc.attributeCount = 2;
    desc.attributes = entries;
  }
  Bytes classList, filler;
  SdpAttrEntry entries[2]{};
  SdpRecordDesc desc{};
};

TEST_F(Records, AddRecordChoosesTheHeaderByTheSizeAndWithdrawsTheRecord) {
  struct Case {
    std::size_t n;
    Bytes header;
  } cases[] = {{255, {0x35, 0xFF}}, {256, {0x36, 0x01, 0x00}}};
  for (auto& c : cases) {
    Described described(c.n);
    ASSERT_EQ(ZYN_SDP_AddRecord(&described.desc), RF_SUCCESS) << c.n;
    EXPECT_NE(described.desc.recordHandle, nullptr);
    const auto records = BravoReads(*bravo_, alphaAddr_, 0x1118);
    ASSERT_EQ(records.size(), 1u) << c.n;
    Bytes expected = c.header;
    const std::uint32_t handle =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(described.desc.recordHandle));
    const Bytes handleAttribute = {0x09, 0x00, 0x00, 0x0A, static_cast<std::uint8_t>(handle >> 24),
                                   static_cast<std::uint8_t>(handle >> 16), static_cast<std::uint8_t>(handle >> 8),
                                   static_cast<std::uint8_t>(handle)};
    expected.insert(expected.end(), handleAttribute.begin(), handleAttribute.end());
    for (const auto& entry : described.entries) {
      expected.insert(expected.end(), {0x09, static_cast<std::uint8_t>(entry.id >> 8), static_cast<std::uint8_t>(entry.id)});
      expected.insert(expected.end(), entry.value, entry.value + entry.length);
    }
    EXPECT_EQ(records[0], expected) << c.n;
    EXPECT_EQ(ZYN_SDP_RemoveRecord(&described.desc), RF_SUCCESS);
    EXPECT_TRUE(BravoReads(*bravo_, alphaAddr_, 0x1118).empty()) << c.n;
  }
  // Without attributes the record holds only its handle; over 1024 bytes nothing is published.
  SdpRecordDesc empty{};
  EXPECT_EQ(ZYN_SDP_AddRecord(&empty), RF_SUCCESS);
  EXPECT_NE(empty.recordHandle, nullptr);
  EXPECT_EQ(ZYN_SDP_RemoveRecord(&empty), RF_SUCCESS);
  EXPECT_EQ(ZYN_SDP_RemoveRecord(&empty), RF_SUCCESS) << "a refused deletion still reports 0";
  Bytes big(1100, 'y');
  big[0] = 0x26;  // text with a two-byte length
  big[1] = static_cast<std::uint8_t>((big.size() - 3) >> 8);
  big[2] = static_cast<std::uint8_t>(big.size() - 3);
  Described oversized(255);
  oversized.entries[1] = {0x0100, static_cast<std::uint16_t>(big.size()), big.data(), nullptr};
  EXPECT_EQ(ZYN_SDP_AddRecord(&oversized.desc), RF_FAILED);
  EXPECT_EQ(oversized.desc.recordHandle, nullptr);
  EXPECT_TRUE(BravoReads(*bravo_, alphaAddr_, 0x1118).empty());
}

// Machine B's radio writes a capture, read afterwards by the independent decoders.
class CapturedRecords : public Records {
 protected:
  void SetUp() override {
    capture_ = b_.root() / "bravo.btsnoop";
    platform::SetMachineRoot(b_.root());
    platform::radio::capture::SetMachineCaptureSetting(capture_);
    if (HasFatalFailure()) return;
    Records::SetUp();
  }
  std::filesystem::path capture_;
};

// Each server class with a raw record registered at once, so that they take channels 1 to 8 in
// turn: B's search reads each record as the table holds it but for the stack's handle and the
// channel; BlueZ's SDP library parses each and finds the channel; tshark's SDP dissector and btmon
// decode the search, and tshark's RFCOMM dissector the connection B makes to one of them.
TEST_F(CapturedRecords, TheRawRecordsReadBackWithTheirChannelsByIndependentReaders) {
  struct Case {
    std::uint8_t service;
    std::uint16_t serviceClass;
  } const cases[] = {{5, 0x1106}, {10, 0x111B}, {7, 0x1104}, {15, 0x1107},
                     {9, 0x111F}, {16, 0x1112}, {14, 0x111E}, {6, 0x1105}};
  constexpr std::size_t kCount = std::size(cases);
  RfaChannel channels[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    channels[i] = Recording();
    std::uint8_t service = cases[i].service;
    ASSERT_EQ(RFA_RegisterServerChannel(&channels[i], &service), RF_SUCCESS) << int{cases[i].service};
  }
  // Every record names L2CAP: one search reads them all (and the stack's own).
  const auto records = BravoReads(*bravo_, alphaAddr_, 0x0100);
  ASSERT_EQ(records.size(), kCount + 1);
  for (std::size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(::testing::Message() << std::hex << cases[i].serviceClass);
    const RawRecord* raw = RawRecordOf(cases[i].serviceClass);
    ASSERT_NE(raw, nullptr);
    const std::uint8_t channel = static_cast<std::uint8_t>(i + 1);
    const bool hasHandle = raw->bytes[2] == 0x09 && raw->bytes[3] == 0x00 && raw->bytes[4] == 0x00;
    int matches = 0;
    for (const Bytes& record : records) {
      Bytes expected(raw->bytes, raw->bytes + raw->size);
      expected[raw->channelOffset] = channel;
      // A record without a handle attribute (the unit's) has the stack's put first.
      if (!hasHandle) {
        expected[1] = static_cast<std::uint8_t>(expected[1] + 8);
        expected.insert(expected.begin() + 2, {0x09, 0x00, 0x00, 0x0A, 0, 0, 0, 0});
      }
      if (record.size() != expected.size()) continue;
      std::copy(record.begin() + 6, record.begin() + 10, expected.begin() + 6);
      if (record != expected) continue;
      ++matches;
      const testing::BluezReading reading = testing::ReadWithBluez(record.data(), record.size());
      EXPECT_TRUE(reading.parsed);
      EXPECT_EQ(reading.scanned, static_cast<int>(record.size()));
      EXPECT_EQ(reading.rfcommChannel, channel);
    }
    EXPECT_EQ(matches, 1);
  }

  // B connects to the hands-free unit's channel (7), which takes it.
  std::uint32_t port = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, 7, &port), ERROR_SUCCESS);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_OPEN_IND));
  EXPECT_EQ(RFA_RespondChannel(&channels[6], 1), RF_SUCCESS);
  EXPECT_EQ(NextCode(port), Code(platform::radio::rfcomm::PortCode::kConnected));
  bravo_->Close(port);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSE_IND));
  for (const Case& c : cases) {
    std::uint8_t service = c.service;
    EXPECT_EQ(RFA_DeregisterServerChannel(nullptr, &service), RF_SUCCESS);
  }

  namespace capture = platform::radio::capture;
  std::vector<std::string> announced;
  for (const std::string& line : capture::TsharkFields(capture_, "btsdp.protocol.channel", {"btsdp.protocol.channel"})) {
    for (std::size_t at = 0, end = 0; at < line.size(); at = end + 1) {
      end = std::min(line.find(',', at), line.size());
      announced.push_back(line.substr(at, end - at));
    }
  }
  std::sort(announced.begin(), announced.end());
  announced.erase(std::unique(announced.begin(), announced.end()), announced.end());
  EXPECT_EQ(announced, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  const auto opened = capture::TsharkFields(capture_, "btrfcomm.channel", {"btrfcomm.channel"});
  EXPECT_NE(std::find(opened.begin(), opened.end(), "7"), opened.end());
  const std::string decoded = capture::ExpectTsharkDecodes(capture_);
  for (const char* attribute : {"Service Class ID List", "Protocol Descriptor List", "Service Name"})
    EXPECT_NE(decoded.find(attribute), std::string::npos) << attribute;
  capture::ExpectBtmonDecodes(capture_);
}

}  // namespace
}  // namespace dunmere
