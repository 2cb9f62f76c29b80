/*
 * Checks the control message coding against fixed bytes and by round trips. The byte comparisons
 * pin the wire layout, which a round trip alone would miss if Encode and Parse shared the same
 * mistake. The remaining tests cover several messages in one field, two-byte lengths, malformed
 * input and the NSC reply.
 */
#include "platform/radio/rfcomm/mux_command.h"

#include <gtest/gtest.h>

namespace platform::radio::rfcomm {
namespace {

TEST(RfcommMuxCommand, ParameterNegotiationOnTheWire) {
  // PN command for DLCI 2 asking for credit-based flow, N1 1013, seven credits.
  const Bytes wire{0x83, 0x11, 0x02, 0xF0, 0x07, 0x00, 0xF5, 0x03, 0x00, 0x07};
  // 0x83 is type 0x20 with C/R and EA set, and 0x11 is length 8. In the value, 0xF5 0x03 is
  // little-endian 0x03F5, or 1013.
  auto messages = ParseMuxMessages(wire);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 1u);
  const MuxMessage& m = messages->front();
  EXPECT_EQ(m.type, static_cast<std::uint8_t>(MuxType::kPn));
  EXPECT_TRUE(m.command);
  auto pn = ParameterNegotiation::Parse(m.value);
  ASSERT_TRUE(pn);
  EXPECT_EQ(pn->dlci, 2);
  EXPECT_EQ(pn->convergence, kConvergenceCreditRequest);
  EXPECT_EQ(pn->priority, 7);
  EXPECT_EQ(pn->maxFrameSize, 1013);
  EXPECT_EQ(pn->initialCredits, 7);
  // Encoding the parsed struct again must give the same bytes, which also covers the fields not
  // checked above.
  EXPECT_EQ(EncodeMuxMessage(MuxType::kPn, true, pn->Encode()), wire);
}

TEST(RfcommMuxCommand, SignalsLineStatusAndPortSettingsRoundTrip) {
  ModemStatus msc{5, kV24ReadyToCommunicate | kV24ReadyToReceive | kV24DataValid, kBreakSignalled};
  // DLCI 5 becomes 5 << 2 | 3 = 0x17, the signals 0x8C become 0x8D with EA, and the break byte
  // 0x02 becomes 0x03.
  EXPECT_EQ(msc.Encode(), (Bytes{0x17, 0x8D, 0x03}));
  auto mscBack = ModemStatus::Parse(msc.Encode());
  ASSERT_TRUE(mscBack);
  EXPECT_EQ(mscBack->dlci, 5);
  EXPECT_EQ(mscBack->signals, msc.signals);
  // The break byte comes back with EA set, while the signals above come back without it.
  EXPECT_EQ(mscBack->breakSignal, 0x03);

  auto rls = LineStatus::Parse(LineStatus{9, kLineErrorPresent | kLineParity}.Encode());
  ASSERT_TRUE(rls);
  EXPECT_EQ(rls->dlci, 9);
  EXPECT_EQ(rls->status, kLineErrorPresent | kLineParity);

  auto request = PortNegotiation::Parse(PortNegotiation{4, std::nullopt}.Encode());
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->settings);
  PortSettings settings;
  settings.baudRate = 0x07;
  settings.mask = 0x0001;
  const Bytes rpn = PortNegotiation{4, settings}.Encode();
  ASSERT_EQ(rpn.size(), 8u);
  auto back = PortNegotiation::Parse(rpn);
  ASSERT_TRUE(back && back->settings);
  EXPECT_EQ(back->settings->baudRate, 0x07);
  EXPECT_EQ(back->settings->mask, 0x0001);
}

TEST(RfcommMuxCommand, SplitsSeveralMessagesAndLongLengths) {
  Bytes info = EncodeMuxMessage(MuxType::kTest, true, Bytes(300, 0x42));
  // 300 does not fit in seven bits, so the first length byte has EA clear. The second message then
  // starts at offset 303, after one type byte, two length bytes and the value.
  ASSERT_EQ(info[1] & 1, 0);  // two length bytes
  const Bytes fcOn = EncodeMuxMessage(MuxType::kFcOn, true, {});
  info.insert(info.end(), fcOn.begin(), fcOn.end());
  auto messages = ParseMuxMessages(info);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].value.size(), 300u);
  EXPECT_EQ((*messages)[1].type, static_cast<std::uint8_t>(MuxType::kFcOn));
  EXPECT_TRUE((*messages)[1].value.empty());
}

TEST(RfcommMuxCommand, RejectsMalformedMessages) {
  struct Case {
    const char* what;
    Bytes info;
  };
  const Case cases[] = {
      {"empty", {}},
      {"type without length", {0xE3}},
      {"type runs on (EA clear)", {0xE2, 0x05, 0x0B, 0x8D}},
      {"value shorter than its length", {0xE3, 0x07, 0x0B, 0x8D}},
      {"three length bytes", {0x23, 0x00, 0x00, 0x01}},
      {"second message truncated", {0xA3, 0x01, 0xE3}},
  };
  // In the last case the first message is complete, yet the whole field must be rejected. In the
  // fourth, 0x07 announces three bytes and two follow.
  for (const Case& c : cases) EXPECT_FALSE(ParseMuxMessages(c.info)) << c.what;

  // These values have the wrong size for their message, apart from the one marked as lacking EA.
  EXPECT_FALSE(ParameterNegotiation::Parse(Bytes(7)));
  EXPECT_FALSE(ModemStatus::Parse(Bytes{0x0B}));
  EXPECT_FALSE(ModemStatus::Parse(Bytes{0x0A, 0x8D}));  // DLCI byte without EA
  EXPECT_FALSE(LineStatus::Parse(Bytes{0x0B, 0x01, 0x00}));
  EXPECT_FALSE(PortNegotiation::Parse(Bytes{0x0B, 0x03}));
}

TEST(RfcommMuxCommand, NonSupportedEchoesTheTypeByte) {
  MuxMessage unknown{0x3F, true, {}};
  // 0x11 is NSC as a response, 0x03 is length 1, and 0xFF is type 0x3F with both low bits set.
  EXPECT_EQ(EncodeNonSupported(unknown), (Bytes{0x11, 0x03, 0xFF}));
}

}  // namespace
}  // namespace platform::radio::rfcomm
