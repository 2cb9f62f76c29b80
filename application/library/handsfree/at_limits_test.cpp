// The codec's limits: buffer room, field counts and lengths, compare buffers and broken input.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "application/library/handsfree/at_codec.h"
#include "application/library/handsfree/at_test_support.h"

namespace handsfree {
namespace {

using testing::AtCodecFixture;

class AtLimitsTest : public AtCodecFixture {};

TEST_F(AtLimitsTest, MissingArgumentsAreRefused) {
  AtMessage message{};
  char data[16] = "OK";
  AtBuffer buffer{data, sizeof data, 2, 0};
  EXPECT_EQ(HfAtDecodeResult(nullptr, &buffer, &context_), AT_STATUS_INVALID);
  EXPECT_EQ(HfAtDecodeResult(&message, nullptr, &context_), AT_STATUS_INVALID);
  EXPECT_EQ(HfAtDecodeResult(&message, &buffer, nullptr), AT_STATUS_INVALID);
  EXPECT_EQ(HfAtEncodeCommand(nullptr, &context_, &message), AT_STATUS_INVALID);
  EXPECT_EQ(HfAtEncodeResult(&buffer, &context_, nullptr), AT_STATUS_INVALID);
  AtBuffer noData{nullptr, 16, 0, 0};
  EXPECT_EQ(HfAtEncodeResult(&noData, &context_, &message), AT_STATUS_INVALID);
  EXPECT_EQ(HfAtInitContext(nullptr), AT_STATUS_INVALID);
}

TEST_F(AtLimitsTest, ADecoderNeedsRoomForTheTerminatorAfterTheLine) {
  char data[2] = {'O', 'K'};
  AtBuffer full{data, 2, 2, 0};
  EXPECT_EQ(HfAtDecodeResult(&message_, &full, &context_), AT_STATUS_INVALID);
  AtBuffer badPosition{data, 2, 1, 2};
  EXPECT_EQ(HfAtDecodeResult(&message_, &badPosition, &context_), AT_STATUS_INVALID);
  char ok[3] = {'O', 'K', 'x'};
  AtBuffer fits{ok, 3, 2, 0};
  EXPECT_EQ(HfAtDecodeResult(&message_, &fits, &context_), AT_STATUS_DONE);
  EXPECT_EQ(ok[2], '\0');
}

TEST_F(AtLimitsTest, UnknownGroupsAndIndicesAreRefused) {
  const AtCode codes[] = {0x00C, 0x103, 0x215, 0x304, 0x400, 0x500, 0xF00};
  for (AtCode code : codes) {
    AtStatus status = 0;
    EXPECT_EQ(EncodeCommand(Message(code), &status), "");
    EXPECT_EQ(status, AT_STATUS_UNKNOWN) << std::hex << code;
    EXPECT_EQ(EncodeResult(Message(code), &status), "");
    EXPECT_EQ(status, AT_STATUS_UNKNOWN) << std::hex << code;
  }
}

TEST_F(AtLimitsTest, IndicatorCountsAboveTwentyAreRefused) {
  AtMessage values = Message(AT_CIND | AT_FORM_READ);
  values.args.cind.count = 21;
  AtStatus status = 0;
  EXPECT_EQ(EncodeResult(values, &status), "");
  EXPECT_EQ(status, AT_STATUS_INVALID);
  AtMessage list = Message(AT_CIND | AT_FORM_TEST);
  list.args.cind.count = 21;
  EXPECT_EQ(EncodeResult(list, &status), "");
  EXPECT_EQ(status, AT_STATUS_INVALID);

  // Decoding keeps the first twenty.
  std::string line = "+CIND: 0";
  for (int i = 1; i < 30; ++i) line += "," + std::to_string(i);
  ASSERT_EQ(DecodeResult(line), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.cind.count, AT_MAX_INDICATORS);
  EXPECT_EQ(message_.args.cind.values[19], 19);

  // Pairs of two fields each, so that the forty-five fields hold more than twenty.
  line = "+CIND: ";
  for (int i = 0; i < 25; ++i) line += std::string(i ? "," : "") + "(\"n" + std::to_string(i) + "\",(0-1))";
  ASSERT_EQ(DecodeResult(line), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.cind.count, AT_MAX_INDICATORS);
  EXPECT_STREQ(message_.args.cind.list[19].name.c_str(), "n19");
  EXPECT_STREQ(message_.args.cind.list[19].range.c_str(), "0-1");

  // Ranges of two fields: the forty-five fields hold fifteen pairs.
  line = "+CIND: ";
  for (int i = 0; i < 25; ++i) line += std::string(i ? "," : "") + "(\"n" + std::to_string(i) + "\",(0,1))";
  ASSERT_EQ(DecodeResult(line), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.cind.count, 15);
}

TEST_F(AtLimitsTest, TextAfterTheFortyFifthSeparatorIsIgnored) {
  // 44 commas and then a hold service: the 45th field still counts.
  std::string line = "+CHLD: (0" + std::string(44, ',') + "4)";
  ASSERT_EQ(DecodeResult(line), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.chld.mask, AT_HOLD_0 | AT_HOLD_4);
  line = "+CHLD: (0" + std::string(45, ',') + "4)";
  ASSERT_EQ(DecodeResult(line), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.chld.mask, AT_HOLD_0);
}

TEST_F(AtLimitsTest, FieldsAndRawLinesLongerThanTheirEightBitLengthsAreRefused) {
  EXPECT_EQ(DecodeCommand("AT+CPBF=\"" + std::string(260, 'a') + "\""), AT_STATUS_NO_FORM);
  ASSERT_EQ(DecodeCommand("AT+CPBF=\"" + std::string(253, 'a') + "\""), AT_STATUS_DONE);
  EXPECT_EQ(std::strlen(message_.args.pb.text.c_str()), 253u);

  EXPECT_EQ(DecodeCommand("AT+XYZW=" + std::string(300, '1')), AT_STATUS_NO_FORM);
  ASSERT_EQ(DecodeCommand(std::string(255, 'x')), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.raw.length, 255);
}

TEST_F(AtLimitsTest, EncodersNeverWritePastTheCapacity) {
  AtMessage list = Message(AT_CIND | AT_FORM_TEST);
  list.args.cind.count = 2;
  list.args.cind.list[0] = {{"service"}, {"0,1"}};
  list.args.cind.list[1] = {{"call"}, {"0,1"}};
  AtMessage write = Message(AT_CPBW);
  write.args.pb = {0, 0, 12, 129, {"\"5551234\""}, {"\"Alice\""}, {nullptr}, 0, 0};
  AtMessage test = Message(AT_CHLD | AT_FORM_TEST);
  struct {
    const AtMessage* message;
    AtStatus (*encode)(AtBuffer*, AtParserContext*, const AtMessage*);
    const char* line;
  } const cases[] = {{&list, &HfAtEncodeResult, "\r\n+CIND: (\"service\",(0,1)),(\"call\",(0,1))\r\n"},
                     {&write, &HfAtEncodeCommand, "AT+CPBW=12,\"5551234\",129,\"Alice\"\r"},
                     {&test, &HfAtEncodeCommand, "AT+CHLD=?\r"}};
  for (const auto& c : cases) {
    const std::size_t needed = std::strlen(c.line);
    for (std::uint16_t capacity = 0; capacity < needed + 4; ++capacity) {
      char out[128];
      std::memset(out, '#', sizeof out);
      AtBuffer buffer{out, capacity, 0, 0};
      const AtStatus status = c.encode(&buffer, &context_, c.message);
      for (std::size_t i = capacity; i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << c.line << " capacity " << capacity;
      if (status == AT_STATUS_DONE) {
        EXPECT_EQ(std::string(out, buffer.length), c.line);
        EXPECT_GE(capacity, needed);
      } else {
        EXPECT_EQ(status, AT_STATUS_NO_ROOM) << capacity;
        EXPECT_EQ(buffer.length, 0);
      }
    }
  }
}

// A raw line is as long as the caller says, but never goes past the end of the caller's text.
TEST_F(AtLimitsTest, RawLinesEndWithTheCallersText) {
  const char text[] = "AT+XAPL=1\0stale";
  struct Case {
    std::uint8_t length;
    const char* line;
  };
  const Case cases[] = {{9, "AT+XAPL=1"}, {4, "AT+X"}, {15, "AT+XAPL=1"}, {255, "AT+XAPL=1"}};
  for (const Case& c : cases) {
    AtMessage raw = Message(AT_RAW);
    raw.args.raw = {{text}, c.length};
    EXPECT_EQ(EncodeCommand(raw), std::string(c.line) + "\r") << int(c.length);
    EXPECT_EQ(EncodeResult(raw), "\r\n" + std::string(c.line) + "\r\n") << int(c.length);
  }
}

TEST_F(AtLimitsTest, TheRoomCheckKeepsSpaceForTheNameAndLineEnd) {
  // "\r\n+BRSF: 296\r\n" is 14 bytes, but the frame wants the name (5) plus 6 below the room.
  AtMessage brsf = Message(AT_BRSF);
  brsf.args.value32 = 296;
  char out[32];
  AtBuffer buffer{out, 11, 0, 0};
  EXPECT_EQ(HfAtEncodeResult(&buffer, &context_, &brsf), AT_STATUS_NO_ROOM);
  buffer = {out, 14, 0, 0};
  EXPECT_EQ(HfAtEncodeResult(&buffer, &context_, &brsf), AT_STATUS_DONE);
}

TEST_F(AtLimitsTest, TruncatedAndBrokenLinesNeverFail) {
  const char* commands[] = {"", "A", "AT", "AT+", "AT+CIND=", "AT+CHLD=", "ATD", "ATD>", "AT+VTS=", "AT+CPBR=,",
                            "\"", "AT+CSCS=\"", "AT+CPBW=,,,,,,,,"};
  for (const char* line : commands) {
    const AtStatus status = DecodeCommand(line);
    EXPECT_TRUE(status == AT_STATUS_DONE || status == AT_STATUS_NO_FORM) << line << " " << int(status);
  }
  const char* results[] = {"+CIND: (\"call\",(0,1", "+CIND: (", "+CIND: ((((", "+CPBR: (1-", "+CPBS: (",
                           "+CHLD:",         "+CLCC:",   "+CNUM: ,",    "+COPS: 0,0,\"", "+CME ERROR"};
  for (const char* line : results) {
    const AtStatus status = DecodeResult(line);
    EXPECT_TRUE(status == AT_STATUS_DONE || status == AT_STATUS_NO_FORM) << line << " " << int(status);
  }
  ASSERT_EQ(DecodeResult("+CIND: (\"call\",(0,1"), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.cind.count, 0);
}

TEST_F(AtLimitsTest, BinaryBytesDecodeAsRawText) {
  std::string line = "AT";
  for (int b = 1; b < 256; ++b) line.push_back(static_cast<char>(b));
  line.resize(200);
  line[50] = '\0';
  ASSERT_EQ(DecodeCommand(line), AT_STATUS_DONE);
  EXPECT_EQ(message_.code, AT_RAW);
}

}  // namespace
}  // namespace handsfree
