// What a radio says of itself (the identity its machine gives it) and the manufacturers' own
// commands, each answered only by a radio of its manufacturer.
#include "platform/radio/air/air_test_support.h"
#include "platform/radio/air/hci_vendor.h"

namespace platform::air::testing {
namespace {

using namespace hci;

// The status of a command that completed (0xFF for anything else).
std::uint8_t CompletedStatus(const std::optional<RawHost::Event>& answer) {
  // The first return parameter of these commands is the status. No answer, another kind of event
  // or an empty reply gives 0xFF, which cannot be taken for success, 0.
  auto complete = answer ? DecodeEvent<evt::CommandComplete>(answer->view()) : std::nullopt;
  return complete && !complete->returnParameters.bytes.empty() ? complete->returnParameters.bytes[0] : 0xFF;
}

class VendorTest : public AirTest {
 protected:
  static std::uint8_t WriteIdentity(Radio& radio, const RadioIdentity& identity) {
    return CompletedStatus(radio.host.Command(op::kVendorWriteIdentity, EncodeRadioIdentity(identity)));
  }
};

// Builds a vendor message: the channel byte, then 16-bit words with the low byte first.
// Words(0xCD, {3, 0x7D}) gives CD 03 00 7D 00.
Bytes Words(std::uint8_t channel, std::initializer_list<std::uint16_t> words) {
  Bytes out{channel};
  for (std::uint16_t word : words) {
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

TEST_F(VendorTest, TheIdentityIsWhatLocalAndRemoteVersionAnswer) {
  Radio a(air_, "00:00:00:00:00:0A", "Alpha");
  Radio b(air_, "00:00:00:00:00:0B", "Bravo");
  auto plain = a.host.Query<ret::LocalVersion>(cmd::ReadLocalVersionInformation{});
  ASSERT_TRUE(plain);
  // These are the values of a radio that has been given no identity; B still has them further
  // down.
  EXPECT_EQ(plain->manufacturer, 0xFFFF);
  EXPECT_EQ(plain->hciRevision, 1);
  EXPECT_EQ(plain->lmpSubversion, 1);

  RadioIdentity identity;
  identity.hciRevision = 0x1005;
  identity.manufacturer = 15;
  identity.lmpSubversion = 0x2345;
  ASSERT_EQ(WriteIdentity(a, identity), status::kSuccess);
  // Kept over a reset, as the address is.
  ASSERT_EQ(a.host.Status(cmd::Reset{}), status::kSuccess);
  auto local = a.host.Query<ret::LocalVersion>(cmd::ReadLocalVersionInformation{});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->hciRevision, 0x1005);
  EXPECT_EQ(local->manufacturer, 15);
  EXPECT_EQ(local->lmpSubversion, 0x2345);

  // The peer's radio learns A's identity; A learns B's defaults.
  ASSERT_EQ(a.host.Status(cmd::WriteScanEnable{kScanInquiry | kScanPage}), status::kSuccess);
  // B pages A here, so the initiator handle belongs to B and the acceptor handle to A. A must be
  // scanning for pages to be reached, which is why scanning is enabled after the reset.
  auto handles = Connect(b, a);
  ASSERT_TRUE(handles);
  ASSERT_EQ(b.host.Status(cmd::ReadRemoteVersionInformation{handles->initiator}), status::kSuccess);
  auto ofA = b.host.Wait<evt::ReadRemoteVersionInformationComplete>();
  ASSERT_TRUE(ofA);
  EXPECT_EQ(ofA->manufacturer, 15);
  EXPECT_EQ(ofA->subversion, 0x2345);
  ASSERT_EQ(a.host.Status(cmd::ReadRemoteVersionInformation{handles->acceptor}), status::kSuccess);
  auto ofB = a.host.Wait<evt::ReadRemoteVersionInformationComplete>();
  ASSERT_TRUE(ofB);
  EXPECT_EQ(ofB->manufacturer, 0xFFFF);

  // A malformed identity changes nothing.
  Bytes cut = EncodeRadioIdentity(identity);
  // One byte short is enough to be refused, and the version read afterwards must still show
  // manufacturer 15 from the earlier write.
  cut.pop_back();
  EXPECT_EQ(CompletedStatus(a.host.Command(op::kVendorWriteIdentity, cut)), status::kInvalidParameters);
  EXPECT_EQ(a.host.Query<ret::LocalVersion>(cmd::ReadLocalVersionInformation{})->manufacturer, 15);
}

TEST_F(VendorTest, TheIdentityCodecKeepsWhatFitsAndRefusesTheRest) {
  RadioIdentity identity;
  // Text and store are both filled past their limits, with 200 characters and 20 keys. The encoder
  // shortens each one instead of failing.
  identity.firmwareText = std::string(200, 'x');
  for (std::uint16_t key = 0; key < 20; ++key) identity.store[key] = key;
  identity.controlVersion = std::make_pair(std::uint16_t{2}, std::uint16_t{17});
  const Bytes encoded = EncodeRadioIdentity(identity);
  // An HCI command gives its parameter length in one byte, so an identity over 255 bytes could not
  // be sent at all.
  ASSERT_LE(encoded.size(), 255u);
  auto decoded = DecodeRadioIdentity(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->firmwareText, std::string(vendor::kMaxFirmwareText, 'x'));
  EXPECT_EQ(decoded->store.size(), vendor::kMaxStoreKeys);
  // The version pair must come through whole although the text and the store were cut.
  EXPECT_EQ(decoded->controlVersion, identity.controlVersion);
  Bytes longer = encoded;
  // A single byte after a complete identity makes it invalid: the decoder wants the exact length,
  // not just a good beginning.
  longer.push_back(0);
  EXPECT_FALSE(DecodeRadioIdentity(longer));
  EXPECT_FALSE(DecodeRadioIdentity(Bytes(11, 0)));
}

TEST_F(VendorTest, EachManufacturersCommandsAreAnsweredByItsRadiosOnly) {
  // One command sent to a radio of one manufacturer, with the exact bytes expected back. A refused
  // command still gets a Command Complete, holding just the error status, and no vendor event.
  struct Case {
    const char* what;
    std::uint16_t manufacturer;
    std::uint16_t opcode;
    Bytes params;
    Bytes complete;  // Command Complete's return parameters
    Bytes vendor;    // the vendor event's parameters (empty: none)
  };
  // All rows share this identity; the loop changes its manufacturer alone. Text, key and version
  // are therefore present even in rows where the command must be unknown.
  RadioIdentity identity;
  identity.firmwareText = "FW 2.1\r\n";
  identity.store = {{702, 0x413C}};
  identity.controlVersion = std::make_pair(std::uint16_t{2}, std::uint16_t{17});
  // The text is answered with a terminating zero, which the identity's string does not hold.
  const Bytes text = {'F', 'W', ' ', '2', '.', '1', '\r', '\n', 0};
  // Four bytes stand before the text in this answer, the first being the status; the other
  // manufacturer's answer has the status byte alone.
  Bytes firmware0 = {0, 0, 0, 0};
  firmware0.insert(firmware0.end(), text.begin(), text.end());
  Bytes firmware28 = {0};
  firmware28.insert(firmware28.end(), text.begin(), text.end());
  // In a store read the second word, 9, equals the number of words after the channel byte. The
  // reply turns the first word from 0 to 1, repeats the third, reports a missing key in the fifth
  // and puts the value in the last: key 702 gives 0x413C. The short read still says 9 but brings
  // four words. The half word case has five bytes after its channel, two words and one byte over.
  const Case cases[] = {
      {"firmware text of 0", 0, op::kVendorFirmwareText, {}, firmware0, {}},
      {"firmware text of 28", 28, op::kVendorBuildText, {}, firmware28, {}},
      {"28's command on 0", 0, op::kVendorBuildText, {}, {status::kUnknownCommand}, {}},
      {"0's command on 15", 15, op::kVendorFirmwareText, {}, {status::kUnknownCommand}, {}},
      {"messages on 15", 15, op::kVendorMessage, Words(0xC2, {0, 9, 0, 0x7003, 0, 702, 1, 0, 0}),
       {status::kUnknownCommand}, {}},
      {"a stored key", 10, op::kVendorMessage, Words(0xC2, {0, 9, 4, 0x7003, 0, 702, 1, 0, 0}), {0},
       Words(0xC2, {1, 9, 4, 0x7003, 0, 702, 1, 0, 0x413C})},
      {"a key not stored", 10, op::kVendorMessage, Words(0xC2, {0, 9, 0, 0x7003, 0, 615, 1, 0, 0}), {0},
       Words(0xC2, {1, 9, 0, 0x7003, vendor::kStoreNoSuchKey, 615, 1, 0, 0})},
      {"the version query", 10, op::kVendorMessageFlagged, Words(0xCD, {3, 0x7C, 0}), {0},
       Words(0xCD, {3, 0x7D, 2, 17})},
      {"suspend", 10, op::kVendorMessage, Words(0xCD, {3, 5, 0}), {0}, Words(0xCD, {3, 5, 0})},
      {"resume", 10, op::kVendorMessage, Words(0xCD, {3, 7, 0}), {0}, Words(0xCD, {3, 7, 0})},
      {"half a word", 10, op::kVendorMessage, {0xCD, 3, 0, 5, 0, 0}, {status::kInvalidParameters}, {}},
      {"another channel", 10, op::kVendorMessage, Words(0xC3, {3, 5, 0}), {status::kInvalidParameters}, {}},
      {"a short store read", 10, op::kVendorMessage, Words(0xC2, {0, 9, 0, 0x7003}), {status::kInvalidParameters},
       {}},
  };
  Radio radio(air_, "00:00:00:00:00:0A", "Alpha");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    identity.manufacturer = c.manufacturer;
    // The same radio changes manufacturer from row to row, so the identity write has to be
    // accepted whatever manufacturer the radio has at that moment.
    ASSERT_EQ(WriteIdentity(radio, identity), status::kSuccess);
    auto answer = radio.host.Command(c.opcode, c.params);
    ASSERT_TRUE(answer);
    auto complete = DecodeEvent<evt::CommandComplete>(answer->view());
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->opcode, c.opcode);
    EXPECT_EQ(complete->returnParameters.bytes, c.complete);
    // The wait is made for rows without a vendor event too, since silence has to be observed for a
    // while to count.
    auto vendor = radio.host.WaitFor([](const RawHost::Event& e) { return e.code == ev::kVendorSpecific; }, 100);
    if (c.vendor.empty()) {
      EXPECT_FALSE(vendor);
    } else {
      ASSERT_TRUE(vendor);
      EXPECT_EQ(vendor->params, c.vendor);
    }
  }
}

}  // namespace
}  // namespace platform::air::testing
