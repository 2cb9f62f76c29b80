#include <gtest/gtest.h>

#include "application/library/quillet/recurrence_rule.h"
#include "application/library/quillet/test_support.h"

namespace quillet {
namespace {

using testing::Date;
using testing::U8;

CalendarRecurrence Pattern(int type, int interval, int noEnd) {
  CalendarRecurrence p;
  p.recurrenceType = type;
  p.interval = interval;
  p.noEndDate = noEnd;
  return p;
}

TEST(RecurrenceRuleWriter, EveryKind) {
  const testing::ZoneScope zone(testing::kOneHourEast);
  struct Case {
    CalendarRecurrence pattern;
    const char* rule;
  };
  std::vector<Case> cases;
  cases.push_back({Pattern(0, 1, -1), "D1 #0"});
  auto weekly = Pattern(0, 1, 0);
  weekly.dayOfWeekMask = 62;
  weekly.occurrences = 10;
  weekly.patternEndDate = Date(2009, 12, 31);
  cases.push_back({weekly, "W1 MO TU WE TH FR #10"});
  auto until = Pattern(0, 1, 0);
  until.patternEndDate = Date(2009, 12, 31);
  cases.push_back({until, "D1 #0 20091230T230000Z"});  // one end, in UTC, after a duration
  // The end is the last occurrence's start, so that a peer reading it as a moment keeps that day.
  auto atTen = until;
  atTen.startTime = Date(1899, 12, 30, 10, 30);
  cases.push_back({atTen, "D1 #0 20091231T093000Z"});
  auto last = Pattern(2, 1, -1);
  last.dayOfMonth = -1;
  cases.push_back({last, "MD1 LD #0"});
  auto fifteenth = Pattern(2, 2, -1);
  fifteenth.dayOfMonth = 15;
  cases.push_back({fifteenth, "MD2 15 #0"});
  auto lastFriday = Pattern(3, 1, -1);
  lastFriday.instance = 5;
  lastFriday.dayOfWeekMask = 32;
  cases.push_back({lastFriday, "MP1 1- FR #0"});
  auto yearly = Pattern(5, 12, 0);
  yearly.monthOfYear = 6;
  yearly.dayOfMonth = 15;
  yearly.occurrences = 7;
  cases.push_back({yearly, "YM1 6 #7 MD1 15 "});  // the count is kept
  auto yearlyNth = Pattern(6, 12, -1);
  yearlyNth.monthOfYear = 6;
  yearlyNth.instance = 2;
  yearlyNth.dayOfWeekMask = 1;
  cases.push_back({yearlyNth, "YM1 6 #0 MP1 2+ SU "});
  cases.push_back({Pattern(4, 1, -1), ""});
  auto extreme = Pattern(3, 1, -1);
  extreme.instance = INT32_MIN;
  cases.push_back({extreme, "MP1 2147483648- #0"});
  for (const auto& c : cases) EXPECT_EQ(U8(WriteRecurrenceRule(c.pattern)), c.rule);
}

TEST(RecurrenceRuleParser, Rules) {
  const testing::ZoneScope zone(testing::kOneHourEast);
  CalendarRecurrence p;
  ParseRecurrenceRule(u"D2", p);
  EXPECT_EQ(p.recurrenceType, 0);
  EXPECT_EQ(p.interval, 2);
  EXPECT_EQ(p.occurrences, 2);  // the grammar's default duration
  EXPECT_EQ(p.noEndDate, 0);

  p = {};
  ParseRecurrenceRule(u"D2 20091231T000000Z", p);
  EXPECT_EQ(p.patternEndDate, Date(2009, 12, 31, 1));

  p = {};
  ParseRecurrenceRule(u"W1 MO TH #0", p);
  EXPECT_EQ(p.recurrenceType, 1);
  EXPECT_EQ(p.dayOfWeekMask, 18);
  EXPECT_EQ(p.noEndDate, -1);

  p = {};
  ParseRecurrenceRule(u"YM2 6 #0 MP1 2+ SU", p);
  EXPECT_EQ(p.recurrenceType, 6);
  EXPECT_EQ(p.interval, 24);
  EXPECT_EQ(p.monthOfYear, 6);
  EXPECT_EQ(p.instance, 2);
  EXPECT_EQ(p.dayOfWeekMask, 1);

  p = {};
  ParseRecurrenceRule(u"YM1 6 #7 MD1 15 ", p);
  EXPECT_EQ(p.recurrenceType, 5);
  EXPECT_EQ(p.dayOfMonth, 15);
  EXPECT_EQ(p.occurrences, 7);

  p = {};
  ParseRecurrenceRule(u"YD1 100 #0", p);
  EXPECT_EQ(p.recurrenceType, 6);
  EXPECT_EQ(p.interval, 12);

  // A month outside 1 to 12 ends the month list.
  for (const char16_t* rule : {u"YM1 -6 #0", u"YM1 13 #0", u"YM1 0 #0"}) {
    p = {};
    ParseRecurrenceRule(rule, p);
    EXPECT_EQ(p.recurrenceType, 5) << U8(rule);
    EXPECT_EQ(p.monthOfYear, 0) << U8(rule);
  }

  for (auto [rule, day] : {std::pair{u"MD1 1+ 15", 1}, {u"MD1 5-", -5}, {u"MD1 32", 0}}) {
    p = {};
    ParseRecurrenceRule(rule, p);
    EXPECT_EQ(p.dayOfMonth, day) << U8(rule);
  }
}

TEST(RecurrenceRuleParser, OutOfRangeValuesAreClamped) {
  CalendarRecurrence p;
  ParseRecurrenceRule(u"YM99999999999999999999 13 0 #5 MP9 ZZ", p);
  EXPECT_EQ(p.interval, 9999 * 12);
  EXPECT_EQ(p.monthOfYear, 0);
  EXPECT_EQ(p.instance, 0);
  p = {};
  ParseRecurrenceRule(u"D1 #99999999999999999999", p);
  EXPECT_EQ(p.occurrences, 999999);
  p = {};
  ParseRecurrenceRule(u"W1 #0 18991230T000000Z 99999999T999999Z", p);
  EXPECT_EQ(p.noEndDate, -1);
  EXPECT_EQ(FindRuleDate(u"x 99999999T999999Z 20090101"), 0);
}

TEST(RecurrenceRule, EveryKindRoundTrips) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  std::vector<CalendarRecurrence> patterns;
  auto add = [&](int type, auto&& set) {
    auto p = Pattern(type, (type == 5 || type == 6) ? 24 : 2, 0);
    set(p);
    patterns.push_back(p);
  };
  add(0, [](auto& p) { p.occurrences = 5; });
  add(1, [](auto& p) { p.dayOfWeekMask = 42; p.patternEndDate = Date(2010, 7, 1); });
  add(1, [](auto& p) { p.dayOfWeekMask = 2; p.patternEndDate = Date(2010, 7, 5); p.startTime = Date(1899, 12, 30, 0, 30); });
  add(0, [](auto& p) { p.patternEndDate = Date(2010, 1, 31); p.startTime = Date(1899, 12, 30, 23, 45); });
  add(2, [](auto& p) { p.dayOfMonth = 31; p.noEndDate = -1; });
  add(3, [](auto& p) { p.instance = 5; p.dayOfWeekMask = 2; p.occurrences = 3; });
  add(5, [](auto& p) { p.monthOfYear = 2; p.dayOfMonth = 29; p.patternEndDate = Date(2030, 3, 1); });
  add(6, [](auto& p) { p.monthOfYear = 11; p.instance = 4; p.dayOfWeekMask = 16; p.occurrences = 9; });
  for (const auto& p : patterns) {
    CalendarRecurrence back;
    back.startTime = p.startTime;
    const WString rule = WriteRecurrenceRule(p);
    ReadRecurrenceRule(rule, p.startTime, back);
    EXPECT_EQ(back, p) << U8(rule);
  }
}

}  // namespace
}  // namespace quillet
