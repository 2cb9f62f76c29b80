/*
 * Checks conversions between universal and local time under POSIX-style zone rules, and the
 * parsing and formatting of the rules themselves. The fixture-based tests mostly install a rule as
 * the machine's zone, call the Windows time functions and compare the results as text or tick
 * differences; one passes a parsed zone explicitly, and one runs on a virtual clock so that a
 * transition happens during the test. The remaining tests turn rules into zone records and back.
 * Zone and environment are shared by the whole process, so whatever a test changes has to be put
 * back before the next one runs.
 */
#include "platform/base/time_zone.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/calendar.h"
#include "platform/base/calendar_testing.h"
#include "platform/base/clock.h"

namespace {

namespace tz = platform::timezone;

// POSIX offsets count westwards, so -1 means an hour ahead of universal time. M3.5.0/2 is the last
// Sunday of March at 02:00 local time: week 5 means the last one, day 0 is Sunday.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0/2,M10.5.0/3";
// No offset follows EDT, so daylight time is an hour ahead of standard time, and dates without a
// time change at 02:00.
constexpr const char* kUsEastern = "EST5EDT,M3.2.0,M11.1.0";
// Daylight time starts in October and ends in April, so the daylight period wraps around the new
// year.
constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
// No daylight name, hence no transitions; the half hour exercises offsets that are not whole
// hours.
constexpr const char* kIndia = "IST-5:30";

// Fixes the machine's zone for a test and puts the previous one back.
class ZoneTest : public ::testing::Test {
 protected:
  // The zone is read before the test body can replace it, and the destructor restores it even when
  // a fatal assertion ends the body early.
  ZoneTest() : saved_(tz::Machine()) {}
  ~ZoneTest() override { tz::SetMachine(saved_); }
  // A fatal assertion leaves only the function it stands in: a refused rule fails the test, but
  // the caller carries on with the zone it had.
  static void Use(const char* rule) { ASSERT_TRUE(tz::SetMachineRule(rule)) << rule; }

 private:
  TIME_ZONE_INFORMATION saved_;
};

using platform::calendar::testing::St;

// The first 19 characters are exactly "2024-01-15 13:00:00", the form of the expected values,
// without what follows the seconds.
std::string Text(const SYSTEMTIME& st) { return platform::calendar::testing::Text(st).substr(0, 19); }

// The direction depends on the test: from is universal and to is local in the first table, the
// other way round in the second.
struct Conversion {
  const char* zone;
  SYSTEMTIME from;
  const char* to;
};

// Rows come in pairs around a transition. For Sydney, 15:59 on 6 April plus 11 hours is 02:59 on
// the 7th; one minute later the offset is 10 hours and the clock shows 02:00 again.
TEST_F(ZoneTest, UniversalToLocalAcrossTransitions) {
  const std::vector<Conversion> cases = {
      {kCentralEurope, St(2024, 1, 15, 12), "2024-01-15 13:00:00"},
      {kCentralEurope, St(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59"},  // last second of winter time
      {kCentralEurope, St(2024, 3, 31, 1), "2024-03-31 03:00:00"},          // clocks jump 02:00 -> 03:00
      {kCentralEurope, St(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59"},
      {kCentralEurope, St(2024, 10, 27, 1), "2024-10-27 02:00:00"},         // clocks fall back 03:00 -> 02:00
      {kUsEastern, St(2024, 3, 10, 6, 59), "2024-03-10 01:59:00"},
      {kUsEastern, St(2024, 3, 10, 7), "2024-03-10 03:00:00"},
      {kUsEastern, St(2024, 11, 3, 5, 59), "2024-11-03 01:59:00"},
      {kUsEastern, St(2024, 11, 3, 6), "2024-11-03 01:00:00"},
      {kUsEastern, St(2024, 1, 1, 3), "2023-12-31 22:00:00"},
      {kSydney, St(2024, 1, 15, 0), "2024-01-15 11:00:00"},  // southern summer: daylight time over new year
      {kSydney, St(2024, 4, 6, 15, 59), "2024-04-07 02:59:00"},
      {kSydney, St(2024, 4, 6, 16), "2024-04-07 02:00:00"},
      {kSydney, St(2024, 7, 1, 0), "2024-07-01 10:00:00"},
      {kSydney, St(2024, 10, 5, 16), "2024-10-06 03:00:00"},
      {kIndia, St(2024, 7, 1, 0), "2024-07-01 05:30:00"},
  };
  for (const auto& c : cases) {
    // Every row fails at the same source line, so the trace tells which zone and input were at
    // work.
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.from));
    Use(c.zone);
    SYSTEMTIME local;
    // A null zone selects the machine's zone, the one Use has just installed.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.from, &local));
    EXPECT_EQ(Text(local), c.to);
  }
}

// Local to universal is not one to one. 02:30 on 31 March does not exist; read two hours ahead it
// gives 00:30, which converts back to 01:30. 02:30 on 27 October happens twice, at 00:30 and 01:30
// universal time, and the earlier is expected.
TEST_F(ZoneTest, LocalToUniversalAcrossTransitions) {
  const std::vector<Conversion> cases = {
      {kCentralEurope, St(2024, 3, 31, 1, 59), "2024-03-31 00:59:00"},
      {kCentralEurope, St(2024, 3, 31, 2, 30), "2024-03-31 00:30:00"},  // skipped hour: read as daylight time
      {kCentralEurope, St(2024, 3, 31, 3), "2024-03-31 01:00:00"},
      {kCentralEurope, St(2024, 10, 27, 2, 30), "2024-10-27 00:30:00"},  // repeated hour: its first occurrence
      {kCentralEurope, St(2024, 10, 27, 3), "2024-10-27 02:00:00"},
      {kUsEastern, St(2024, 7, 4, 12), "2024-07-04 16:00:00"},
      {kSydney, St(2024, 1, 15, 11), "2024-01-15 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + Text(c.from));
    Use(c.zone);
    SYSTEMTIME utc;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &c.from, &utc));
    EXPECT_EQ(Text(utc), c.to);
  }
}

TEST_F(ZoneTest, ExplicitZoneAndAbsoluteDates) {
  Use(kIndia);  // the machine's zone must not matter
  // The A form names a year, month and day instead of a weekday pattern. This zone equals
  // universal time except from 1 June to 1 September 2024, when it is an hour ahead.
  auto zone = tz::ParseRule("XST0XDT,A2024.6.1/0,A2024.9.1/0");
  ASSERT_TRUE(zone.has_value());
  SYSTEMTIME local;
  const SYSTEMTIME summer = St(2024, 7, 1, 12);
  // Had the machine's zone been used, the result would be 17:30 instead of 13:00.
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&*zone, &summer, &local));
  EXPECT_EQ(Text(local), "2024-07-01 13:00:00");
  const SYSTEMTIME nextSummer = St(2025, 7, 1, 12);  // an absolute date holds for its year only
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&*zone, &nextSummer, &local));
  EXPECT_EQ(Text(local), "2025-07-01 12:00:00");
}

TEST_F(ZoneTest, InformationAndCurrentBias) {
  Use(kIndia);
  TIME_ZONE_INFORMATION info;
  // A zone without daylight time reports UNKNOWN, not STANDARD.
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
  // Bias is what must be added to local time to reach universal time, in minutes: 5:30 ahead gives
  // -(5 * 60 + 30) = -330.
  EXPECT_EQ(info.Bias, -330);
  EXPECT_EQ(std::u16string(info.StandardName), u"IST");

  // Local file times use the bias in force now.
  const FILETIME utc = platform::calendar::ToFileTime(platform::calendar::kUnixEpochTicks);
  FILETIME local, back;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  // Local minus universal has the opposite sign to Bias, hence plus 330.
  EXPECT_EQ(platform::calendar::Ticks(local) - platform::calendar::Ticks(utc), 330 * platform::calendar::kTicksPerMinute);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(platform::calendar::Ticks(back), platform::calendar::Ticks(utc));

  SYSTEMTIME sys, loc;
  GetSystemTime(&sys);
  GetLocalTime(&loc);
  FILETIME a, b;
  ASSERT_TRUE(SystemTimeToFileTime(&sys, &a));
  ASSERT_TRUE(SystemTimeToFileTime(&loc, &b));
  const auto diff = platform::calendar::Ticks(b) - platform::calendar::Ticks(a) - 330 * platform::calendar::kTicksPerMinute;
  // The two times come from separate readings of the clock, so they may differ slightly beyond the
  // offset; five seconds leaves room for a slow machine.
  EXPECT_LT(std::llabs(diff), 5 * platform::calendar::kTicksPerSecond);

  Use(kCentralEurope);
  const DWORD id = GetTimeZoneInformation(&info);
  EXPECT_EQ(info.Bias, -60);
  // DaylightBias is added to Bias, so summer time totals -120 minutes, two hours ahead.
  EXPECT_EQ(info.DaylightBias, -60);
  EXPECT_EQ(info.DaylightDate.wMonth, 3);
  // In a recurring date wDay counts the weekday's occurrence in the month, and 5 stands for the
  // last one; it is not the fifth of March.
  EXPECT_EQ(info.DaylightDate.wDay, 5);
  EXPECT_EQ(info.StandardDate.wHour, 3);
  // The right answer depends on the day the test runs, so the expected id is worked out from the
  // clock rather than fixed.
  const bool daylight = tz::IsDaylightAt(info, platform::clock::NowFileTime());
  EXPECT_EQ(id, daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
  // Installing a rule also publishes it in the environment, in the formatted form with the
  // daylight offset and the times written out.
  EXPECT_STREQ(std::getenv("PLATFORM_TIMEZONE"), "CET-1CEST-2,M3.5.0/2:00:00,M10.5.0/3:00:00");
}

// The local-time calls that use the bias in force now follow the clock across a transition.
TEST_F(ZoneTest, CurrentBiasFollowsTheClock) {
  Use(kCentralEurope);
  FILETIME start;
  // One minute before the change, which comes at 01:00 universal time.
  const SYSTEMTIME beforeSpring = St(2024, 3, 31, 0, 59);
  ASSERT_TRUE(SystemTimeToFileTime(&beforeSpring, &start));
  platform::clock::VirtualClock::Options options;
  options.startFileTime = platform::calendar::Ticks(start);
  // The calls below take no clock argument; they follow this one while it lives, so it must be set
  // up before them.
  platform::clock::VirtualClock clock(options);

  // This is 9 July, well inside daylight time. The file time calls must nevertheless apply the
  // offset in force on the clock, not the one that holds on the date converted.
  const FILETIME midsummer = platform::calendar::ToFileTime(platform::calendar::Ticks(start) +
                                                            100 * platform::calendar::kTicksPerDay);
  TIME_ZONE_INFORMATION info;
  FILETIME local;
  SYSTEMTIME now;
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_STANDARD);
  ASSERT_TRUE(FileTimeToLocalFileTime(&midsummer, &local));
  EXPECT_EQ(platform::calendar::Ticks(local) - platform::calendar::Ticks(midsummer), 60 * platform::calendar::kTicksPerMinute);
  GetLocalTime(&now);
  EXPECT_EQ(Text(now), "2024-03-31 01:59:00");

  // Two minutes in milliseconds, from 00:59 to 01:01 universal time, which is 03:01 on the local
  // clock.
  clock.Advance(2 * 60 * 1000);
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_DAYLIGHT);
  // The same input now moves by 120 minutes instead of 60, because only the clock has changed.
  ASSERT_TRUE(FileTimeToLocalFileTime(&midsummer, &local));
  EXPECT_EQ(platform::calendar::Ticks(local) - platform::calendar::Ticks(midsummer), 120 * platform::calendar::kTicksPerMinute);
  GetLocalTime(&now);
  EXPECT_EQ(Text(now), "2024-03-31 03:01:00");
}

TEST(ZoneRule, ParsesAndFormats) {
  // The formatted text spells out what a rule may leave implicit, such as the daylight offset and
  // the hour of each change: "EST5EDT" gains the 4, both dates and 2:00:00.
  struct Case {
    const char* rule;
    const char* formatted;
  };
  const std::vector<Case> cases = {
      {"UTC0", "UTC0"},
      {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT4,M3.2.0/2:00:00,M11.1.0/2:00:00"},
      {"<+0545>-5:45", "<+0545>-5:45"},
      {"<W. Europe Standard Time>-1<W. Europe Daylight Time>,M3.5.0,M10.5.0/3",
       "<W. Europe Standard Time>-1<W. Europe Daylight Time>-2,M3.5.0/2:00:00,M10.5.0/3:00:00"},
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", "LHST-10:30LHDT-11,M10.1.0/2:00:00,M4.1.0/2:00:00"},
      {"EST5EDT", "EST5EDT4,M3.2.0/2:00:00,M11.1.0/2:00:00"},  // no dates: the conventional ones
      {"XST0XDT,A2024.6.1/0,A2024.9.1/0", "XST0XDT-1,A2024.6.1/0:00:00,A2024.9.1/0:00:00"},
      {"WGT3WGST,M3.5.0/-2,M10.5.0/-1", "WGT3WGST2,M3.5.0/0:00:00,M10.5.0/0:00:00"},  // hours kept in the day
      {"XST-23XDT", "XST-23XDT-24,M3.2.0/2:00:00,M11.1.0/2:00:00"},  // a day ahead at most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto zone = tz::ParseRule(c.rule);
    ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(tz::FormatRule(*zone), c.formatted);
    // Formatting must be stable: parsing the formatted text and formatting it again may not change
    // it.
    const auto again = tz::ParseRule(tz::FormatRule(*zone));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(tz::FormatRule(*again), c.formatted);
  }
  // Besides offsets, these cover a missing or one-letter name, a missing offset, a start date
  // without an end, J dates, month 13, week 6, weekday 7, an unclosed bracket and minute 60.
  for (const char* bad : {"", "CET", "C1", "CET-1CEST,M3.5.0", "CET-1CEST,J60,J300", "CET-1CEST,M13.1.0,M10.5.0",
                          "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "<CET-1", "CET-1x", "CET-1:60",
                          // offsets beyond a day, given or implied by the daylight hour
                          "XST25", "XST-24:00:01", "XST0XDT-25", "XST-24XDT", "nQI-999nnR"}) {
    EXPECT_FALSE(tz::ParseRule(bad).has_value()) << bad;
  }
}

TEST(ZoneRule, HostZoneFromZoneinfo) {
  const char* saved = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards saved
  // only tells whether TZ was set at all.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  const auto zone = tz::HostZone();
  // TZ is put back before the skip and the assertion, either of which may leave the test early.
  if (saved) setenv("TZ", previous.c_str(), 1);
  else unsetenv("TZ");
  if (!zone) GTEST_SKIP() << "no zoneinfo for Europe/Berlin";
  EXPECT_EQ(tz::FormatRule(*zone), "CET-1CEST-2,M3.5.0/2:00:00,M10.5.0/3:00:00");
}

}  // namespace
