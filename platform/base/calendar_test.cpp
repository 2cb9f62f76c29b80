/*
 * Tests the conversions between SYSTEMTIME and FILETIME, MS-DOS and OLE automation dates. Tables
 * of known pairs are mostly run in both directions, with the limits of each format among them.
 * Separate checks cover rounding, dropped precision and input that must be refused. Fields are
 * compared as text, so the day of the week needs its own check.
 */
#include "platform/base/calendar.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/calendar_testing.h"
#include "platform/base/errors.h"

namespace {

using platform::calendar::testing::St;

bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return platform::calendar::testing::Text(a) == platform::calendar::testing::Text(b);
}

TEST(Calendar, FileTimeAndSystemTime) {
  struct Case {
    SYSTEMTIME st;
    std::int64_t ticks;
    int dayOfWeek;
  };
  const std::vector<Case> cases = {
      {St(1601, 1, 1), 0, 1},
      {St(1970, 1, 1), 116444736000000000LL, 4},
      {St(1980, 1, 1, 0, 0, 2), 119600064020000000LL, 2},
      {St(2000, 2, 29, 12, 30, 15, 250), 125963010152500000LL, 2},
      {St(2024, 2, 29), 133536384000000000LL, 4},
      {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0LL, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st.wYear);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(platform::calendar::Ticks(ft), c.ticks);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_TRUE(SameFields(back, c.st));
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
  }
}

TEST(Calendar, RejectsInvalidFields) {
  const std::vector<SYSTEMTIME> invalid = {
      St(1600, 12, 31), St(2023, 2, 29), St(2024, 4, 31), St(2024, 13, 1), St(2024, 0, 1),
      St(2024, 1, 0),   St(2024, 1, 1, 24), St(2024, 1, 1, 0, 60), St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000),
  };
  for (const auto& st : invalid) {
    FILETIME ft;
    // Cleared on each pass, so that an error left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  const FILETIME negative = {0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(Calendar, CompareFileTime) {
  // The low half of a is larger than that of b, so the result is right only if the high half
  // decides.
  const FILETIME a = {0xFFFFFFFF, 1}, b = {0, 2}, c = {0xFFFFFFFF, 1};
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &c), 0);
}

TEST(Calendar, DosDateAndTime) {
  struct Case {
    SYSTEMTIME st;
    WORD date, time;
    SYSTEMTIME back;  // two-second resolution
  };
  // For 2024-02-29 the date is 44 << 9 | 2 << 5 | 29 = 0x585D. For 13:45:31 the time is 13 << 11 |
  // 45 << 5 | 15 = 0x6DAF, where 31 / 2 = 15 reads back as 30 seconds.
  const std::vector<Case> cases = {
      {St(1980, 1, 1), 0x0021, 0x0000, St(1980, 1, 1)},
      {St(2024, 2, 29, 13, 45, 31, 500), 0x585D, 0x6DAF, St(2024, 2, 29, 13, 45, 30)},
      {St(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D, St(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st.wYear);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &date, &time));
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_TRUE(SameFields(back, c.back));
  }
  // Both are valid file times, one step outside the 1980 to 2107 that a seven-bit year can hold.
  for (const auto& outside : {St(1979, 12, 31, 23, 59, 59), St(2108, 1, 1)}) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&outside, &ft));
    WORD date, time;
    EXPECT_FALSE(FileTimeToDosDateTime(&ft, &date, &time)) << outside.wYear;
  }
  struct Bad {
    WORD date, time;
  };
  // In order: month and day 0, month 0 alone, 30 February 2024, a seconds field of 30 (60
  // seconds), and hour 24.
  for (const auto& bad : {Bad{0x0000, 0}, Bad{0x0001, 0}, Bad{0x585E, 0}, Bad{0x585D, 0x001E}, Bad{0x0021, 0xC000}}) {
    FILETIME ft;
    EXPECT_FALSE(DosDateTimeToFileTime(bad.date, bad.time, &ft)) << bad.date << " " << bad.time;
  }
}

TEST(Calendar, OleAutomationDates) {
  struct Case {
    SYSTEMTIME st;
    DATE date;
  };
  const std::vector<Case> cases = {
      {St(1899, 12, 30), 0.0},
      {St(1899, 12, 31), 1.0},
      {St(1900, 1, 1), 2.0},
      {St(1899, 12, 29, 6), -1.25},  // before the epoch: negative days, positive time
      {St(1899, 12, 29), -1.0},
      {St(1899, 12, 28, 18), -2.75},
      {St(2000, 1, 1, 12), 36526.5},
      {St(100, 1, 1), -657434.0},
      {St(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    SYSTEMTIME st = c.st;
    // A value that no case expects, so that the 0.0 of the first case has to be written by the
    // call.
    DATE date = 123;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
    EXPECT_DOUBLE_EQ(date, c.date);
    SYSTEMTIME back{};
    // Reads the table's date rather than the one just computed, so each direction is tested on its
    // own.
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
    EXPECT_TRUE(SameFields(back, c.st));
  }

  struct Read {
    DATE date;
    SYSTEMTIME st;
  };
  // The time part of -1.99999999 rounds up to a full 24 hours, which carries 1899-12-29 forward to
  // midnight of the 30th, even though the number is negative. In the last case the extra 0.4
  // seconds round down to 06:00:00.
  const std::vector<Read> reads = {
      {-0.5, St(1899, 12, 30, 12)},               // the day part of -0.5 is 0
      {36526.99999999, St(2000, 1, 2)},           // read to the nearest second
      {-1.99999999, St(1899, 12, 30)},
      {0.25 + 0.4 / 86400.0, St(1899, 12, 30, 6)},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.date);
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(r.date, &st));
    EXPECT_TRUE(SameFields(st, r.st));
  }

  SYSTEMTIME withMs = St(2000, 1, 1, 12, 0, 0, 999);
  DATE date;
  ASSERT_TRUE(SystemTimeToVariantTime(&withMs, &date));
  EXPECT_DOUBLE_EQ(date, 36526.5) << "milliseconds are dropped";

  SYSTEMTIME early = St(99, 12, 31);
  EXPECT_FALSE(SystemTimeToVariantTime(&early, &date));
  SYSTEMTIME badDay = St(2001, 2, 29);
  EXPECT_FALSE(SystemTimeToVariantTime(&badDay, &date));
  SYSTEMTIME st;
  // One day below the -657434.0 of 0100-01-01; the next line is one day above 9999-12-31.
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
  // NaN compares false with both limits, so a check that only asks whether the date is too small
  // or too large would let it through.
  EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &st));
}

}  // namespace
