#include "platform/base/crt_time.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/time_zone.h"

namespace {

namespace tz = platform::timezone;

class CrtTimeTest : public ::testing::Test {
 protected:
  CrtTimeTest() : saved_(tz::Machine()) { EXPECT_TRUE(tz::SetMachineRule("CET-1CEST,M3.5.0/2,M10.5.0/3")); }
  ~CrtTimeTest() override { tz::SetMachine(saved_); }

 private:
  TIME_ZONE_INFORMATION saved_;
};

std::string Text(const std::tm* t) {
  if (!t) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d wd%d yd%d dst%d", t->tm_year + 1900, t->tm_mon + 1,
                t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, t->tm_wday, t->tm_yday, t->tm_isdst);
  return buf;
}

TEST_F(CrtTimeTest, BrokenDownTimes) {
  struct Case {
    std::time_t t;
    const char* utc;
    const char* local;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01 00:00:00 wd4 yd0 dst0", "1970-01-01 01:00:00 wd4 yd0 dst0"},
      {1711846799, "2024-03-31 00:59:59 wd0 yd90 dst0", "2024-03-31 01:59:59 wd0 yd90 dst0"},
      {1711846800, "2024-03-31 01:00:00 wd0 yd90 dst0", "2024-03-31 03:00:00 wd0 yd90 dst1"},
      {1729990800, "2024-10-27 01:00:00 wd0 yd300 dst0", "2024-10-27 02:00:00 wd0 yd300 dst0"},
      {32535215999, "3000-12-31 23:59:59 wd3 yd364 dst0", "3001-01-01 00:59:59 wd4 yd0 dst0"},
      {32535216000, "null", "null"},
      {-1, "null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(Text(crt::gmtime(&c.t)), c.utc);
    EXPECT_EQ(Text(crt::localtime(&c.t)), c.local);
  }
}

TEST_F(CrtTimeTest, MakeTime) {
  struct Case {
    const char* name;
    std::tm fields;
    std::time_t expected;
    const char* normalised;
  };
  auto tm = [](int y, int mo, int d, int h, int mi, int s, int dst) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = dst;
    return t;
  };
  const std::vector<Case> cases = {
      {"winter, zone decides", tm(2024, 1, 15, 13, 0, 0, -1), 1705320000, "2024-01-15 13:00:00 wd1 yd14 dst0"},
      {"summer, zone decides", tm(2024, 7, 1, 14, 0, 0, -1), 1719835200, "2024-07-01 14:00:00 wd1 yd182 dst1"},
      {"summer fields said to be standard", tm(2024, 7, 1, 14, 0, 0, 0), 1719838800, "2024-07-01 15:00:00 wd1 yd182 dst1"},
      {"fields out of range", tm(2023, 13, 32, 24, 60, 60, -1), 1706832060,
       "2024-02-02 01:01:00 wd5 yd32 dst0"},
      {"before 1970 in UTC", tm(1970, 1, 1, 0, 30, 0, -1), -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::tm t = c.fields;
    EXPECT_EQ(crt::mktime(&t), c.expected);
    if (c.normalised) {
      EXPECT_EQ(Text(&t), c.normalised);
    }
  }
  std::tm utc = tm(2024, 3, 31, 1, 0, 0, 0);
  EXPECT_EQ(crt::_mkgmtime(&utc), 1711846800);
}

TEST_F(CrtTimeTest, Strftime) {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  t.tm_wday = 2;
  t.tm_yday = 64;
  struct Case {
    const char* format;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"%a %A %b %B %h", "Tue Tuesday Mar March Mar"},
      {"%c", "03/05/24 14:07:09"},
      {"%#c", "Tuesday, March 5, 2024 14:07:09"},
      {"%x|%X|%#x", "03/05/24|14:07:09|Tuesday, March 5, 2024"},
      {"%d %#d %e %j %#j", "05 5  5 065 65"},
      {"%H %I %p %M %S", "14 02 PM 07 09"},
      {"%y %Y %C", "24 2024 20"},
      {"%U %W %V %G %g %u %w", "09 10 10 2024 24 2 2"},
      {"%D %F %R %T %r", "03/05/24 2024-03-05 14:07 14:07:09 02:07:09 PM"},
      {"%%|%n|%t", "%|\n|\t"},
      {"%z %Z", "+0100 CET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    char out[128];
    const std::size_t n = crt::strftime(out, sizeof out, c.format, &t);
    EXPECT_EQ(std::string(out, n), c.expected);
  }
  t.tm_isdst = 1;
  char out[16];
  EXPECT_EQ(std::string(out, crt::strftime(out, sizeof out, "%z %Z", &t)), "+0200 CEST");
  EXPECT_EQ(crt::strftime(out, sizeof out, "%Q", &t), 0u) << "unknown conversion";
  EXPECT_EQ(crt::strftime(out, 5, "%Y-%m", &t), 0u) << "no room";

  std::tm newYear{};  // 2021-01-01, a Friday: ISO week 53 of 2020
  newYear.tm_year = 121;
  newYear.tm_wday = 5;
  EXPECT_EQ(std::string(out, crt::strftime(out, sizeof out, "%V %G", &newYear)), "53 2020");
}

TEST_F(CrtTimeTest, TextAndZoneValues) {
  const std::time_t t = 315626635;  // 1980-01-02 02:03:55 UTC
  EXPECT_STREQ(crt::asctime(crt::gmtime(&t)), "Wed Jan 02 02:03:55 1980\n");
  EXPECT_STREQ(crt::ctime(&t), "Wed Jan 02 03:03:55 1980\n");
  long seconds = 0;
  int daylight = 0;
  long bias = 0;
  crt::_tzset();
  EXPECT_EQ(crt::_get_timezone(&seconds), 0);
  EXPECT_EQ(seconds, -3600);
  EXPECT_EQ(crt::_get_daylight(&daylight), 0);
  EXPECT_EQ(daylight, 1);
  EXPECT_EQ(crt::_get_dstbias(&bias), 0);
  EXPECT_EQ(bias, -3600);
  EXPECT_GT(crt::time(nullptr), 1700000000);
}

}  // namespace
