/*
 * Checks the value parsers through tables of input text and expected fields, plus single cases for
 * ordering, OLE dates and conversion to UTC. Records are often filled with non-zero values before
 * a parse, so that a field left uncleared shows up as a failure. Tests whose result depends on the
 * machine zone name one through a scope object first, which keeps their expected hours fixed. The
 * recurrence tests also spell out the numeric coding of weekdays, their mask and the end marker of
 * the lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "application/library/quillet/ical_values.h"
#include "application/library/quillet/test_support.h"

namespace quillet {
namespace {

using testing::Date;

// Starts from an empty record, so fields that a form does not set read as zero in the
// expectations.
DateTimeParts Parse(std::u16string_view text) {
  DateTimeParts parts;
  ParseDateTime(text, parts);
  return parts;
}

// Leaves the UTC and date-only flags at their defaults, which makes the result a local date-time.
DateTimeParts Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DateTimeParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  return p;
}

TEST(IcalDateTime, FormsByLength) {
  struct Case {
    std::u16string_view text;
    int year, month, day, hour, minute, second;
    bool utc, dateOnly;
  };
  // One row for each accepted length, with the flags that follow from the form. Only the forms
  // ending in Z are UTC, and only the two without a time are dates.
  const Case cases[] = {
      {u"20090131", 2009, 1, 31, 0, 0, 0, false, true},
      {u"2009-01-31", 2009, 1, 31, 0, 0, 0, false, true},
      {u"20090131T093000", 2009, 1, 31, 9, 30, 0, false, false},
      {u"20090131T093015Z", 2009, 1, 31, 9, 30, 15, true, false},
      {u"2009-01-31T09:30:00", 2009, 1, 31, 9, 30, 0, false, false},
      {u"2009-01-31T09:30:00Z", 2009, 1, 31, 9, 30, 0, true, false},
      // Out of range but of the right form: read; the instant is 0 later.
      {u"20231345", 2023, 13, 45, 0, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    // Names the input in the failure message, since all rows share the same assertions.
    SCOPED_TRACE(testing::U8(c.text));
    const DateTimeParts p = Parse(c.text);
    EXPECT_EQ(p.year, c.year);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.day, c.day);
    EXPECT_EQ(p.hour, c.hour);
    EXPECT_EQ(p.minute, c.minute);
    EXPECT_EQ(p.second, c.second);
    EXPECT_EQ(p.utc, c.utc);
    EXPECT_EQ(p.dateOnly, c.dateOnly);
  }
}

TEST(IcalDateTime, MalformedClearsEveryField) {
  // Several of these have a valid length and fail on a single character: a wrong separator, an X
  // for the T or the Z, a space or sign among the digits, and full-width digits, which are not
  // ASCII. The empty text and the seven-digit one match no length.
  for (std::u16string_view text : {u"2009/01/31", u"", u"2009013", u"20090131X093000", u"20090131T093000X",
                                   u"2009-01-31T09-30-00", u"2009 131", u"+0090131", u"２００９0131"}) {
    SCOPED_TRACE(testing::U8(text));
    // Every field starts non-zero, so a zero afterwards proves that it was cleared.
    DateTimeParts p = Local(1, 2, 3, 4, 5, 6);
    p.utc = true;
    // Only the address of this zone matters; a failed parse must drop the pointer too.
    TimeZoneDefinition zone;
    p.timeZone = &zone;
    ParseDateTime(text, p);
    EXPECT_EQ(p.year, 0);
    EXPECT_EQ(p.month, 0);
    EXPECT_EQ(p.day, 0);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(p.second, 0);
    EXPECT_FALSE(p.utc);
    EXPECT_EQ(p.timeZone, nullptr);
  }
}

TEST(IcalDateTime, KeepsTimeZoneOfTheParameter) {
  TimeZoneDefinition zone;
  DateTimeParts p;
  // The zone is set before the text is parsed, and a successful parse must leave it alone.
  p.timeZone = &zone;
  ParseDateTime(u"20090131T093000", p);
  EXPECT_EQ(p.timeZone, &zone);
}

TEST(IcalDateTime, Ordering) {
  // A result of 1 means the second value is later, so a plain date sorts before midnight of its
  // own day.
  EXPECT_EQ(CompareDateTime(Parse(u"20090131"), Parse(u"20090131T000000")), 1);
  EXPECT_EQ(CompareDateTime(Parse(u"20090131T000000"), Parse(u"20090131")), -1);
  EXPECT_EQ(CompareDateTime(Parse(u"20090131"), Parse(u"2009-01-31")), 0);
  EXPECT_EQ(CompareDateTime(Parse(u"20090131T093000"), Parse(u"20090131T093001")), 1);
  // The year decides before the date-only rule is reached.
  EXPECT_EQ(CompareDateTime(Parse(u"20100101"), Parse(u"20091231T235959")), -1);
  // The UTC flag plays no part in the order; equal fields compare as equal.
  EXPECT_EQ(CompareDateTime(Parse(u"20090131T093000Z"), Parse(u"20090131T093000")), 0);
}

TEST(IcalDateTime, OleDates) {
  EXPECT_EQ(DateTimeToOleDate(Parse(u"20090131T093000Z")), Date(2009, 1, 31, 9, 30));
  EXPECT_EQ(DateTimeToOleDate(Parse(u"20090131")), Date(2009, 1, 31));
  EXPECT_EQ(DateTimeToOleDate(Parse(u"20231345")), 0.0);
  // 2009 is not a leap year, so the 29th of February is no date even though each number looks
  // plausible.
  EXPECT_EQ(DateTimeToOleDate(Parse(u"20090229")), 0.0);
  EXPECT_EQ(DateTimeToOleDate(Parse(u"20090131T250000")), 0.0);
  EXPECT_EQ(DateTimeToOleDate(DateTimeParts{}), 0.0);
  const DATE now = CurrentUtcDate();
  EXPECT_GT(now, Date(2000, 1, 1));
  // Rounding to the nearest whole second has to give the same number back, which shows that no
  // fraction of a second is left in the value.
  EXPECT_EQ(now, std::floor(now * 86400 + 0.5) / 86400);
}

TEST(IcalConvertToUtc, MachineZoneRuleOfTheDate) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  // The record has no zone of its own, so the machine rule applies: two hours east in July, which
  // turns 12:00 into 10:00.
  DateTimeParts summer = Parse(u"20090715T120000");
  ConvertToUtc(summer);
  EXPECT_TRUE(summer.utc);
  EXPECT_EQ(summer.hour, 10);
  // In January the offset is one hour, and 00:30 falls back across midnight to 23:30 on the day
  // before.
  DateTimeParts winter = Parse(u"20090115T003000");
  ConvertToUtc(winter);
  EXPECT_EQ(winter.day, 14);
  EXPECT_EQ(winter.hour, 23);
  EXPECT_EQ(winter.minute, 30);
}

TEST(IcalConvertToUtc, LeavesUtcAndDatesAndMarksInvalid) {
  const testing::ZoneScope zone(testing::kTwoHoursEast);
  // In a zone two hours east, a mistaken second conversion would show as 10 here.
  DateTimeParts utc = Parse(u"20090715T120000Z");
  ConvertToUtc(utc);
  EXPECT_EQ(utc.hour, 12);
  DateTimeParts date = Parse(u"20090715");
  ConvertToUtc(date);
  EXPECT_FALSE(date.utc);
  EXPECT_EQ(date.day, 15);
  // The text has the right form, so parsing succeeds, and the impossible month is noticed only by
  // the conversion.
  DateTimeParts bad = Parse(u"20231345T120000");
  ConvertToUtc(bad);
  EXPECT_TRUE(bad.utc);
  EXPECT_EQ(bad.year, -1);
  EXPECT_EQ(bad.month, -1);
  EXPECT_EQ(bad.day, -1);
  EXPECT_EQ(bad.hour, -1);
  EXPECT_EQ(bad.minute, -1);
}

TEST(IcalDuration, Forms) {
  struct Case {
    std::u16string_view text;
    DurationParts expected;
  };
  // Expected values follow the field order of the record: negative, days, weeks, hours, minutes,
  // seconds. "-P1DT2H" is therefore 1, 1, 0, 2, 0, 0.
  const Case cases[] = {
      {u"PT1H30M", {0, 0, 0, 1, 30, 0}},
      {u"P1W", {0, 0, 1, 0, 0, 0}},
      {u"-P1DT2H", {1, 1, 0, 2, 0, 0}},
      {u"+PT15M", {0, 0, 0, 0, 15, 0}},  // the sign is allowed either way
      {u"-PT15M", {1, 0, 0, 0, 15, 0}},
      {u"P2DT3H4M5S", {0, 2, 0, 3, 4, 5}},
      {u"PT90S", {0, 0, 0, 0, 0, 90}},
      {u"PT15", {0, 0, 0, 0, 0, 0}},  // a number without a unit is dropped
      // Breaches clear all fields.
      {u"P1W2D", {}},
      {u"PT1D", {}},
      {u"P1H", {}},
      {u"1PT1H", {}},
      {u"PP1D", {}},
      {u"P-1D", {}},
      {u"PT1H1H", {}},
      {u"P1DT", {0, 1, 0, 0, 0, 0}},
      {u"P1TT1H", {}},
      {u"PTH", {}},
      {u"P1M", {}},
      {u"PT99999999999H", {}},
      {u"xPT1H", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::U8(c.text));
    // Filled with ones so that an early return which left old values in place would fail the zero
    // rows.
    DurationParts d{1, 1, 1, 1, 1, 1};
    ParseDuration(c.text, d);
    EXPECT_EQ(d.negative, c.expected.negative);
    EXPECT_EQ(d.days, c.expected.days);
    EXPECT_EQ(d.weeks, c.expected.weeks);
    EXPECT_EQ(d.hours, c.expected.hours);
    EXPECT_EQ(d.minutes, c.expected.minutes);
    EXPECT_EQ(d.seconds, c.expected.seconds);
  }
}

TEST(IcalUtcOffset, HoursMinutesAndSeconds) {
  struct Case {
    std::u16string_view text;
    std::int32_t seconds;
  };
  // The six-digit rows with leading zeros show that the length decides the reading: "+001932" is
  // 19 minutes and 32 seconds, 1172 in all, not 19 hours and 32 minutes. A colon makes the text no
  // integer, so "+01:00" gives 0, the same result as a true zero offset.
  const Case cases[] = {
      {u"+0100", 3600},   {u"-0500", -18000}, {u"+053000", 19800}, {u"+0000", 0},
      {u"-0000", 0},      {u"+003000", 1800}, {u"+001932", 1172},  {u"-003000", -1800},
      {u"+1345", 49500},  {u"-0930", -34200}, {u"0100", 3600},     {u"", 0},
      {u"+01:00", 0},     {u"abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::U8(c.text));
    EXPECT_EQ(ParseUtcOffset(c.text), c.seconds);
  }
}

TEST(IcalRecurrenceRule, DefaultIsNoRecurrence) {
  const RecurrenceRule rule;
  EXPECT_EQ(rule.frequency, kNoRecurrence);
  EXPECT_EQ(rule.interval, 1);
  EXPECT_EQ(rule.count, 0);
  EXPECT_EQ(rule.weekdayMask, 0);
  EXPECT_EQ(rule.until.year, 0);
  EXPECT_TRUE(Entries(rule.byDay).empty());
  // The last slot of an untouched list holds the end marker.
  EXPECT_EQ(rule.bySetPos.back(), kUnsetValue);
  CalendarDocument document;
  // An event appended to a document starts without recurrence too, before any rule is read into
  // it.
  EXPECT_EQ(document.AppendEvent().rule.frequency, kNoRecurrence);
  EXPECT_EQ(document.EventCount(), 1u);
}

TEST(IcalRecurrenceRule, ByDayEntriesAndMask) {
  const RecurrenceRule weekly = ParseRecurrenceRule(u"FREQ=WEEKLY;BYDAY=MO,WE,FR");
  EXPECT_EQ(weekly.frequency, kWeekly);
  EXPECT_EQ(std::vector<std::int32_t>(Entries(weekly.byDay).begin(), Entries(weekly.byDay).end()),
            (std::vector<std::int32_t>{2, 4, 6}));
  // Monday, Wednesday and Friday are bits 2, 8 and 32, which add up to 42.
  EXPECT_EQ(weekly.weekdayMask, 42);

  // Keys, frequency names and day names are all matched without regard to case.
  const RecurrenceRule yearly = ParseRecurrenceRule(u"freq=yearly;bymonth=3;byday=2su");
  EXPECT_EQ(yearly.frequency, kYearly);
  EXPECT_EQ(yearly.byMonth[0], 3);
  EXPECT_EQ(yearly.byMonth[1], kUnsetValue);
  // Sunday is 1 and the second one adds 2 * 8, giving 17.
  EXPECT_EQ(yearly.byDay[0], 17);

  const RecurrenceRule last = ParseRecurrenceRule(u"FREQ=MONTHLY;BYDAY=MO,-1FR");
  EXPECT_EQ(last.byDay[0], 2);
  // The last Friday is -(6 + 8 * 1), so the sign covers the day number as well as the ordinal.
  EXPECT_EQ(last.byDay[1], -14);
  EXPECT_EQ(last.byDay[2], kUnsetValue);
  // Ordinals do not enter the mask: Monday gives 2 and Friday 32.
  EXPECT_EQ(last.weekdayMask, 34);
  EXPECT_EQ(ParseRecurrenceRule(u"FREQ=MONTHLY;BYDAY=-1SU").byDay[0], -9);
  // A plus sign and one space before the day are accepted, and the entry is the same as for "1SU".
  EXPECT_EQ(ParseRecurrenceRule(u"FREQ=MONTHLY;BYDAY=+1 SU").byDay[0], 9);

  const RecurrenceRule unknownDay = ParseRecurrenceRule(u"FREQ=WEEKLY;BYDAY=XX");
  // An unknown day still takes a slot, as 0, but sets no bit in the mask.
  EXPECT_EQ(unknownDay.byDay[0], 0);
  EXPECT_EQ(unknownDay.weekdayMask, 0);
}

TEST(IcalRecurrenceRule, KeysAndFailures) {
  struct Case {
    std::u16string_view text;
    int frequency, count, interval;
  };
  // Rows that lose the whole rule expect the default interval of 1 and count of 0, even where
  // valid parts came first. An unreadable COUNT number is milder: it gives 0 and the daily rule
  // stands.
  const Case cases[] = {
      {u"FREQ=DAILY;COUNT=5;INTERVAL=2", kDaily, 5, 2},
      {u"FREQ=DAILY;WKST=MO", kDaily, 0, 1},
      {u"FREQ=DAILY;", kDaily, 0, 1},                  // a final semicolon is noise
      {u"FREQ=DAILY;X-NAME=1", kDaily, 0, 1},          // an extension part is skipped
      {u"FREQ=FORTNIGHTLY", kNoRecurrence, 0, 1},
      {u"FREQ=DAILY;RSCALE=HEBREW", kNoRecurrence, 0, 1},  // a part that changes the meaning
      {u"FREQ=DAILY;COUNT", kNoRecurrence, 0, 1},
      {u"FREQ=DAILY;;COUNT=2", kNoRecurrence, 0, 1},
      {u"", kNoRecurrence, 0, 1},
      {u";", kNoRecurrence, 0, 1},
      {u"FREQ=DAILY;COUNT=x", kDaily, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::U8(c.text));
    const RecurrenceRule rule = ParseRecurrenceRule(c.text);
    EXPECT_EQ(rule.frequency, c.frequency);
    EXPECT_EQ(rule.count, c.count);
    EXPECT_EQ(rule.interval, c.interval);
  }
}

TEST(IcalRecurrenceRule, ListsKeepTheirCapacityLessOne) {
  // Thirteen months are given and twelve are kept, because the last slot belongs to the end
  // marker.
  const RecurrenceRule rule = ParseRecurrenceRule(u"FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12,13");
  EXPECT_EQ(Entries(rule.byMonth).size(), 12u);
  EXPECT_EQ(rule.byMonth[11], 12);
  EXPECT_EQ(rule.byMonth[12], kUnsetValue);

  // The second BYDAY replaces the list, leaving Friday alone as 6, while BYMONTHDAY takes signed
  // numbers of either sign.
  const RecurrenceRule twice = ParseRecurrenceRule(u"FREQ=WEEKLY;BYDAY=MO,TU;BYDAY=FR;BYMONTHDAY=-1,+2");
  EXPECT_EQ(Entries(twice.byDay).size(), 1u);
  EXPECT_EQ(twice.byDay[0], 6);
  EXPECT_EQ(twice.weekdayMask, 2 | 4 | 32);  // the mask keeps the earlier days
  EXPECT_EQ(twice.byMonthDay[0], -1);
  EXPECT_EQ(twice.byMonthDay[1], 2);
}

TEST(IcalRecurrenceRule, Until) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  // A value ending in Z is not shifted, although the machine zone is one hour ahead in January.
  const RecurrenceRule utc = ParseRecurrenceRule(u"FREQ=DAILY;UNTIL=20090131T093000Z");
  EXPECT_TRUE(utc.until.utc);
  EXPECT_EQ(utc.until.hour, 9);
  // A local UNTIL goes by the machine zone's rule for its own date (summer here).
  const RecurrenceRule local = ParseRecurrenceRule(u"FREQ=DAILY;UNTIL=20090715T120000");
  EXPECT_TRUE(local.until.utc);
  EXPECT_EQ(local.until.hour, 10);
  // A plain date passes through the conversion untouched and stays a date, so no zone can move it
  // to another day.
  const RecurrenceRule date = ParseRecurrenceRule(u"FREQ=DAILY;UNTIL=20090715");
  EXPECT_TRUE(date.until.dateOnly);
  EXPECT_EQ(date.until.day, 15);
}

}  // namespace
}  // namespace quillet
