/*
 * Checks the wire form without a radio or a stack: options written and read back, malformed
 * options, a frame that ends in a broken command, and the least size of the fixed commands. Inputs
 * are byte literals or come from the builders, so parser and builder are also tested against each
 * other.
 */
#include "platform/radio/host/l2cap_signals.h"

#include <gtest/gtest.h>

namespace platform::radio::l2cap {
namespace {

TEST(L2capSignalsTest, OptionsRoundTrip) {
  ConfigOptions options;
  options.mtu = 1013;
  options.flushTimeout = 0xFFFF;
  // The numbers all differ, so two fields swapped on only one side would break the comparison
  // below.
  options.qos = Qos{0, 0x02, 100, 200, 300, 400, 500};
  Bytes wire;
  AppendOptions(wire, options);
  // Each option has a two-byte header: 2 + 2 for the MTU, 2 + 2 for the flush timeout and 2 + 22
  // for QoS.
  EXPECT_EQ(wire.size(), 4u + 4u + 24u);
  auto back = ParseOptions(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, options);
}

TEST(L2capSignalsTest, OptionsFromPeers) {
  struct Case {
    const char* name;
    Bytes wire;
    bool parses;
    std::vector<std::uint8_t> unknown;
  };
  const Case cases[] = {
      {"empty", {}, true, {}},
      {"truncated header", {0x01}, false, {}},
      {"value past the end", {0x01, 0x02, 0x00}, false, {}},
      {"wrong MTU length", {0x01, 0x01, 0x00}, false, {}},
      {"wrong QoS length", {0x03, 0x02, 0x00, 0x00}, false, {}},
      {"unknown hint skipped", {0x87, 0x01, 0x00}, true, {}},
      {"unknown option listed", {0x07, 0x01, 0x00, 0x01, 0x02, 0x40, 0x00}, true, {0x07}},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions(c.wire);
    ASSERT_EQ(options.has_value(), c.parses) << c.name;
    if (options) {
      EXPECT_EQ(options->unknown, c.unknown) << c.name;
    }
  }
}

TEST(L2capSignalsTest, SignalsSplitAndStopAtATruncatedCommand) {
  Bytes frame = SignalBytes(code::kEchoRequest, 1, Bytes{'a'});
  const Bytes second = SignalBytes(code::kInformationRequest, 2, InformationRequestData(info::kExtendedFeatures));
  frame.insert(frame.end(), second.begin(), second.end());
  frame.insert(frame.end(), {code::kEchoRequest, 3, 10, 0, 'x'});  // says 10 bytes, has 1
  std::vector<std::uint8_t> seen;
  EXPECT_FALSE(ParseSignals(frame, [&](const Signal& s) { seen.push_back(s.identifier); }));
  // Both whole commands were delivered although the call as a whole returned false.
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 2}));
}

TEST(L2capSignalsTest, FixedCommandsNeedTheirBytes) {
  // One byte short of the two 16-bit fields; the next line adds it.
  EXPECT_FALSE(ReadConnectionRequest(Bytes{0x01, 0x00, 0x40}));
  EXPECT_TRUE(ReadConnectionRequest(Bytes{0x01, 0x00, 0x40, 0x00}));
  EXPECT_FALSE(ReadConnectionResponse(Bytes(7, 0)));
  EXPECT_FALSE(ReadConfigureRequest(Bytes(3, 0)));
  EXPECT_FALSE(ReadConfigureResponse(Bytes(5, 0)));
  EXPECT_FALSE(ReadDisconnectionRequest(Bytes(3, 0)));
  EXPECT_FALSE(ReadInformationRequest(Bytes(1, 0)));
  // Source channel 0x0040, flags 0, result 1, then a four-byte MTU option that must be left over
  // as the options.
  auto response = ReadConfigureResponse(Bytes{0x40, 0, 0, 0, 1, 0, 0x01, 0x02, 0x30, 0x00});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, config::kUnacceptable);
  EXPECT_EQ(response->options.size(), 4u);
}

TEST(L2capSignalsTest, PsmForm) {
  EXPECT_TRUE(ValidPsm(0x0001));
  EXPECT_TRUE(ValidPsm(0x1001));
  EXPECT_FALSE(ValidPsm(0x1002));
  // Odd, but bit 0x0100 is set.
  EXPECT_FALSE(ValidPsm(0x1101));
}

}  // namespace
}  // namespace platform::radio::l2cap
