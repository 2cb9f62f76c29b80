#include "platform/radio/rfcomm/frame.h"

#include <gtest/gtest.h>

#include "platform/radio/rfcomm/fcs.h"

namespace platform::radio::rfcomm {
namespace {

Bytes Encode(std::uint8_t dlci, bool cr, FrameType type, bool pf, Bytes info = {},
             std::optional<std::uint8_t> credits = std::nullopt) {
  Frame frame;
  frame.dlci = dlci;
  frame.commandResponse = cr;
  frame.type = type;
  frame.pollFinal = pf;
  frame.credits = credits;
  frame.info = info;
  return EncodeFrame(frame);
}

TEST(RfcommFrame, EncodesTheWellKnownControlFrames) {
  // SABM and UA on DLCI 0, as every session begins.
  EXPECT_EQ(Encode(0, true, FrameType::kSabm, true), (Bytes{0x03, 0x3F, 0x01, 0x1C}));
  EXPECT_EQ(Encode(0, true, FrameType::kUa, true), (Bytes{0x03, 0x73, 0x01, 0xD7}));
  // An MSC command from the initiator for DLCI 2: the UIH FCS covers address and control only.
  EXPECT_EQ(Encode(0, true, FrameType::kUih, false, {0xE3, 0x05, 0x0B, 0x8D}),
            (Bytes{0x03, 0xEF, 0x09, 0xE3, 0x05, 0x0B, 0x8D, 0x70}));
}

TEST(RfcommFrame, RoundTripsLengthsCreditsAndFlags) {
  struct Case {
    std::size_t length;
    std::optional<std::uint8_t> credits;
  };
  for (const Case& c : {Case{0, std::nullopt}, Case{0, 5}, Case{127, std::nullopt}, Case{128, 33},
                        Case{1000, std::nullopt}, Case{kMaxInfoLength, 255}}) {
    Bytes info(c.length);
    for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes sdu = Encode(kLastDataDlci, false, FrameType::kUih, false, info, c.credits);
    EXPECT_EQ(sdu.size(), c.length + (c.length > 127 ? 5 : 4) + (c.credits ? 1 : 0));
    auto frame = ParseFrame(sdu);
    ASSERT_TRUE(frame) << c.length;
    EXPECT_EQ(frame->dlci, kLastDataDlci);
    EXPECT_FALSE(frame->commandResponse);
    EXPECT_EQ(frame->pollFinal, c.credits.has_value());
    EXPECT_EQ(frame->credits, c.credits);
    EXPECT_TRUE(std::equal(info.begin(), info.end(), frame->info.begin(), frame->info.end()));
  }
}

TEST(RfcommFrame, DropsWhatIsNotExactlyOneGoodFrame) {
  const Bytes sabm = Encode(4, true, FrameType::kSabm, true);
  const Bytes uih = Encode(4, true, FrameType::kUih, false, {1, 2, 3});
  const Bytes longUih = Encode(4, true, FrameType::kUih, false, Bytes(200, 9));
  auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
  };
  auto cut = [](const Bytes& b, std::ptrdiff_t n) { return Bytes(b.begin(), b.end() - n); };
  auto grow = [](Bytes b) {
    b.insert(b.end() - 1, 0x55);
    return b;
  };
  // A UIH with a credit byte on DLCI 0 (no credits there).
  Bytes creditsOnControl = Encode(0, true, FrameType::kUih, true, {1});
  creditsOnControl.insert(creditsOnControl.begin() + 3, 0x07);
  struct Case {
    const char* what;
    Bytes sdu;
  };
  const Case cases[] = {
      {"empty", {}},
      {"three bytes", {0x03, 0x3F, 0x01}},
      {"address runs on (EA clear)", with(sabm, 0, 0x10)},
      {"unknown control", with(sabm, 1, 0x11)},
      {"bad FCS", with(sabm, 3, static_cast<std::uint8_t>(sabm[3] ^ 1))},
      {"FCS of SABM covers the length", with(Encode(4, true, FrameType::kSabm, true, {7}), 2, 0x01)},
      {"truncated information", cut(uih, 2)},
      {"over-long information", grow(grow(uih))},
      {"one byte over without P/F", grow(uih)},
      {"two-byte length cut short", Bytes(longUih.begin(), longUih.begin() + 4)},
      {"credits on DLCI 0", creditsOnControl},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseFrame(c.sdu)) << c.what;
  // The UIH FCS does not cover the information: a changed byte there still parses.
  EXPECT_TRUE(ParseFrame(with(uih, 4, 0xAA)));
}

TEST(RfcommFrame, FcsChecksAgainstTheComputedByte) {
  const Bytes covered{0x0B, 0x3F, 0x01};
  const std::uint8_t fcs = ComputeFcs(covered);
  EXPECT_TRUE(FcsMatches(covered, fcs));
  for (int flip = 1; flip < 256; flip <<= 1) EXPECT_FALSE(FcsMatches(covered, static_cast<std::uint8_t>(fcs ^ flip)));
}

}  // namespace
}  // namespace platform::radio::rfcomm
