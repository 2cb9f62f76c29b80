#include "tarnwell/stack/obex/obex_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/base/time_zone.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {
namespace {

class ObexTime : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::timezone::Machine();
    ASSERT_TRUE(platform::timezone::SetMachineRule("CET-1CEST,M3.5.0/2,M10.5.0/3"));
  }
  void TearDown() override { platform::timezone::SetMachine(saved_); }

  static tOBEX_STATUS Parse(const std::string& text, UINT32* p_time, UINT8* p_kind) {
    return obex_time_from_8601(text.data(), static_cast<UINT32>(text.size()), p_time, p_kind);
  }

  TIME_ZONE_INFORMATION saved_{};
};

TEST_F(ObexTime, TextsAreReadInTheirZone) {
  const struct {
    std::string text;
    UINT32 time;
    UINT8 kind;
  } cases[] = {
      {"20070101T120000Z", 1167652800, OBEX_TIME_UTC},
      {"20070101T120000", 1167649200, OBEX_TIME_LOCAL},   // CET: one hour ahead
      {"20070701T120000", 1183284000, OBEX_TIME_LOCAL},   // CEST: two hours ahead
      {"20080229T000000Z", 1204243200, OBEX_TIME_UTC},    // a leap day
      {"20070101T240000Z", 1167696000, OBEX_TIME_UTC},    // hour 24 is the next midnight
      {std::string("20070101T120000\0junk", 20), 1167649200, OBEX_TIME_LOCAL},  // a zero byte ends it
      {"20070101T120000Zmore", 1167652800, OBEX_TIME_UTC},
      {"19500101T000000Z", 0, OBEX_TIME_UTC},  // before 1970: valid text, no value
  };
  for (const auto& c : cases) {
    UINT32 time = 1;
    UINT8 kind = 0;
    ASSERT_EQ(Parse(c.text, &time, &kind), OBEX_SUCCESS) << c.text;
    EXPECT_EQ(time, c.time) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
  }
}

TEST_F(ObexTime, InvalidTextsAreRefused) {
  for (const char* text : {"20070230T120000Z", "20070431T120000", "20071301T120000", "20070001T120000",
                           "20070100T120000", "20070101T250000", "20070101T126000", "20070101T120060",
                           "20070101 120000", "20070101T120000+", "20070101T12000", "18991231T120000",
                           "2007O101T120000", "2007-01-01T12:00:00Z", "", " 2007101T120000"}) {
    UINT32 time = 1;
    UINT8 kind = 9;
    EXPECT_EQ(Parse(text, &time, &kind), OBEX_ERR_HEADER) << text;
    EXPECT_EQ(time, 1u) << text;
  }
}

TEST_F(ObexTime, TimesAreWrittenInTheirKind) {
  char text[OBEX_TIME_TEXT_SIZE];
  EXPECT_EQ(obex_time_to_8601(1167652800, OBEX_TIME_UTC, text), 16);
  EXPECT_STREQ(text, "20070101T120000Z");
  EXPECT_EQ(obex_time_to_8601(1167652800, OBEX_TIME_LOCAL, text), 15);
  EXPECT_STREQ(text, "20070101T130000");
  EXPECT_EQ(obex_time_to_8601(1183284000, OBEX_TIME_UNSET, text), 15);  // any other kind is local
  EXPECT_STREQ(text, "20070701T120000");
}

TEST_F(ObexTime, TimesRoundTripInBothKinds) {
  std::mt19937 random(8601);
  for (int i = 0; i < 2000; ++i) {
    const UINT32 t = static_cast<UINT32>(random());
    for (UINT8 kind : {OBEX_TIME_UTC, OBEX_TIME_LOCAL}) {
      char text[OBEX_TIME_TEXT_SIZE];
      const int n = obex_time_to_8601(t, kind, text);
      ASSERT_GT(n, 0);
      UINT32 back = 0;
      UINT8 back_kind = 0;
      ASSERT_EQ(obex_time_from_8601(text, static_cast<UINT32>(n), &back, &back_kind), OBEX_SUCCESS) << text;
      EXPECT_EQ(back_kind, kind);
      // A local time in the hour that autumn repeats reads as its first occurrence.
      EXPECT_TRUE(back == t || (kind == OBEX_TIME_LOCAL && back + 3600 == t)) << text;
    }
  }
}

}  // namespace
}  // namespace tarnwell
