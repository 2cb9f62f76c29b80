/*
 * Exercises both directions of the event and record conversion and compares the results with
 * values worked out for Central European time. Rules go in as RRULE text, become an event and then
 * a record whose pattern fields are checked. Patterns go the other way, through an event's rule
 * and back to RRULE text. The last test sends a record through written and reread iCalendar text,
 * so it also covers the reader and writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "application/library/quillet/ical_mapping.h"
#include "application/library/quillet/ical_reader.h"
#include "application/library/quillet/ical_values.h"
#include "application/library/quillet/ical_writer.h"
#include "application/library/quillet/test_support.h"

namespace quillet {
namespace {

using testing::Date;
using testing::U8;
using testing::W;

// The expected values need this zone: 10:00 UTC is 12:00 local in July, while 11:00 UTC is 12:00
// local in January.
class IcsMapping : public ::testing::Test {
 protected:
  const testing::ZoneScope zone_{testing::kCentralEurope};
};

// Starts from a new record, as EventToCalendarItem expects, so a field the conversion doesn't set
// keeps its default and shows as 0 in the tables below.
CalendarItem ItemOf(const CalendarEvent& event) {
  CalendarItem item;
  EventToCalendarItem(event, item);
  return item;
}

// The default start, 08:00 UTC on 10 July 2009, is 10:00 local. The month 7 expected in
// RulesToPatterns and the end dates in Ends depend on it.
CalendarEvent EventWithRule(const char* rule, DATE utcStart = Date(2009, 7, 10, 8)) {
  CalendarEvent event;
  event.startInstant = utcStart;
  // A DATE counts days, so 1.0 / 24 is one hour.
  event.endInstant = utcStart + 1.0 / 24;
  event.rule = ParseRecurrenceRule(W(rule));
  return event;
}

TEST_F(IcsMapping, TextsReminderAndTimes) {
  CalendarItem item;
  item.subject = u"Lunch";
  item.body = u"one\ntwo";
  item.location = u"Room";
  item.netShowUrl = u"http://example.org/";
  // reminderSet stays 0 here: the non-zero minutes alone turn the alarm on. The event stores the
  // offset from the start, so 15 minutes before becomes -15.
  item.reminderMinutesBeforeStart = 15;
  item.start = Date(2009, 7, 10, 12);  // summer: two hours east
  item.end = Date(2009, 7, 10, 13);
  CalendarEvent event;
  event.uid = u"kept";
  event.timeStamp = Date(2009, 1, 1);
  CalendarItemToEvent(item, event);
  EXPECT_EQ(event.alarm, 1);
  EXPECT_EQ(event.reminderOffset, -15);
  EXPECT_EQ(event.startInstant, Date(2009, 7, 10, 10));
  EXPECT_EQ(event.endInstant, Date(2009, 7, 10, 11));
  EXPECT_EQ(U8(event.uid), "kept");
  EXPECT_EQ(event.timeStamp, Date(2009, 1, 1));
  EXPECT_EQ(event.rule.frequency, kNoRecurrence);

  event.timeStamp = Date(2009, 1, 15, 11);  // winter: one hour east
  const CalendarItem back = ItemOf(event);
  EXPECT_EQ(back.reminderMinutesBeforeStart, 15);
  EXPECT_EQ(back.reminderSet, 1);
  EXPECT_EQ(back.start, Date(2009, 7, 10, 12));
  EXPECT_EQ(back.creationTime, Date(2009, 1, 15, 12));
  // The event still held the bare LF; the CR LF is made on the way into the record.
  EXPECT_EQ(U8(back.body), "one\r\ntwo");
  EXPECT_EQ(U8(back.subject), "Lunch");
  EXPECT_EQ(U8(back.netShowUrl), "http://example.org/");
  EXPECT_EQ(U8(back.entryId), "kept");
  EXPECT_EQ(back.hasRecurrence, 0);

  event.description = u"a\r\nb\nc";  // holds a CR LF: unchanged
  EXPECT_EQ(U8(ItemOf(event).body), "a\r\nb\nc");
}

// A zone conversion would move these midnights by two hours and so shift the start to 9 July. Both
// pattern times are 0 because start and end each fall on midnight.
TEST_F(IcsMapping, AllDayDatesAreNeverConverted) {
  CalendarItem item;
  item.allDayEvent = 1;
  item.start = Date(2009, 7, 10);
  item.end = Date(2009, 7, 11);
  item.hasRecurrence = 1;
  item.recurrence.recurrenceType = 0;
  item.recurrence.interval = 1;
  item.recurrence.noEndDate = -1;
  CalendarEvent event;
  CalendarItemToEvent(item, event);
  EXPECT_EQ(event.startInstant, Date(2009, 7, 10));
  EXPECT_EQ(event.endInstant, Date(2009, 7, 11));
  const CalendarItem back = ItemOf(event);
  EXPECT_EQ(back.start, Date(2009, 7, 10));
  EXPECT_EQ(back.recurrence.patternStartDate, Date(2009, 7, 10));
  EXPECT_EQ(back.recurrence.startTime, 0);
  EXPECT_EQ(back.recurrence.endTime, 0);
}

TEST_F(IcsMapping, RulesToPatterns) {
  // The mask has one bit for each weekday, Sunday being 1 and Saturday 64: Monday to Friday is
  // 2+4+8+16+32 = 62, Monday and Wednesday 2+8 = 10. Instance 5 stands for the last. Yearly
  // intervals are in months, hence 12 for one year.
  struct Case {
    const char* rule;
    int type;
    int interval;
    int mask;
    int instance;
    int dayOfMonth;
    int month;
  };
  const Case cases[] = {
      {"FREQ=DAILY;INTERVAL=2", 0, 2, 0, 0, 0, 0},
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", 1, 1, 62, 0, 0, 0},
      {"FREQ=WEEKLY;BYDAY=MO,WE", 1, 1, 10, 0, 0, 0},
      {"FREQ=MONTHLY;BYDAY=2TU", 3, 1, 4, 2, 0, 0},
      {"FREQ=MONTHLY;BYDAY=-1FR", 3, 1, 32, 5, 0, 0},
      {"FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1", 3, 1, 32, 5, 0, 0},
      {"FREQ=MONTHLY;BYMONTHDAY=15", 2, 1, 0, 0, 15, 0},
      {"FREQ=MONTHLY", 2, 1, 0, 0, 0, 0},
      {"FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYMONTHDAY=15", 5, 12, 0, 0, 15, 3},
      {"FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", 6, 12, 1, 5, 0, 10},
      // Without BYMONTH a yearly rule repeats in the month of its start.
      {"FREQ=YEARLY;BYMONTHDAY=10", 5, 12, 0, 0, 10, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const CalendarItem item = ItemOf(EventWithRule(c.rule));
    const CalendarRecurrence& p = item.recurrence;
    EXPECT_EQ(item.hasRecurrence, 1);
    EXPECT_EQ(p.recurrenceType, c.type);
    EXPECT_EQ(p.interval, c.interval);
    EXPECT_EQ(p.dayOfWeekMask, c.mask);
    EXPECT_EQ(p.instance, c.instance);
    EXPECT_EQ(p.dayOfMonth, c.dayOfMonth);
    EXPECT_EQ(p.monthOfYear, c.month);
  }
}

TEST_F(IcsMapping, PatternStartIsTheLocalDate) {
  // 23:30 UTC on 9 July is 01:30 on 10 July here.
  const CalendarItem item = ItemOf(EventWithRule("FREQ=DAILY", Date(2009, 7, 9, 23, 30)));
  EXPECT_EQ(item.recurrence.patternStartDate, Date(2009, 7, 10));
  // Taking the time of day out of a full date leaves a rounding residue, so half a second is
  // allowed. Day zero of a DATE is 30 December 1899, which makes the expected value the bare time.
  EXPECT_NEAR(item.recurrence.startTime, TimeOfDay(Date(1899, 12, 30, 1, 30)), 0.5 / 86400);
  EXPECT_NEAR(item.recurrence.endTime, TimeOfDay(Date(1899, 12, 30, 2, 30)), 0.5 / 86400);
}

// The last three rows probe the step back by a day. 23:30 UTC is 00:30 on 1 January here, before
// the 10:00 start, so 31 December is the last day. 09:00 UTC is exactly 10:00 and keeps 1 January;
// one second less loses it.
TEST_F(IcsMapping, Ends) {
  struct Case {
    const char* rule;
    int occurrences;
    int noEnd;
    DATE endDate;
  };
  const Case cases[] = {
      {"FREQ=DAILY", 0, -1, 0},
      {"FREQ=DAILY;COUNT=10", 10, 0, 0},
      {"FREQ=DAILY;UNTIL=20091231", 0, 0, Date(2009, 12, 31)},
      // A UTC end late in the evening is the next day here; the day of the last occurrence counts.
      {"FREQ=DAILY;UNTIL=20091231T233000Z", 0, 0, Date(2009, 12, 31)},
      {"FREQ=DAILY;UNTIL=20100101T090000Z", 0, 0, Date(2010, 1, 1)},
      {"FREQ=DAILY;UNTIL=20100101T085959Z", 0, 0, Date(2009, 12, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const CalendarRecurrence p = ItemOf(EventWithRule(c.rule)).recurrence;
    EXPECT_EQ(p.occurrences, c.occurrences);
    EXPECT_EQ(p.noEndDate, c.noEnd);
    EXPECT_EQ(p.patternEndDate, c.endDate);
  }
}

// The pattern has no end by default. Cases that want a count or an end date must set noEndDate to
// 0 first, because PatternToRule reads those two fields only then.
CalendarItem Recurring(int type, int interval) {
  CalendarItem item;
  item.start = Date(2009, 7, 10, 10);
  item.end = Date(2009, 7, 10, 11);
  item.hasRecurrence = 1;
  item.recurrence.recurrenceType = type;
  item.recurrence.interval = interval;
  item.recurrence.noEndDate = -1;
  return item;
}

// An empty string stands for an event without recurrence. The all-day flag goes to the writer
// because it decides the form of UNTIL: a bare date, or a UTC time for a timed event.
std::string RuleOf(const CalendarItem& item) {
  CalendarEvent event;
  CalendarItemToEvent(item, event);
  if (event.rule.frequency == kNoRecurrence) return "";
  WString out;
  WriteRecurrenceRule(event.rule, event.allDay != 0, out);
  return U8(out);
}

TEST_F(IcsMapping, PatternsToRules) {
  struct Case {
    CalendarItem item;
    const char* rule;
  };
  std::vector<Case> cases;
  CalendarItem item = Recurring(1, 2);
  // Tuesday is 4 and Thursday 16, which come out as BYDAY=TU,TH.
  item.recurrence.dayOfWeekMask = 4 | 16;
  item.recurrence.noEndDate = 0;
  item.recurrence.occurrences = 10;
  cases.push_back({item, "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=10;WKST=SU\r\n"});
  item = Recurring(3, 1);
  item.recurrence.dayOfWeekMask = 32;
  item.recurrence.instance = 5;
  item.recurrence.noEndDate = 0;
  // For the timed event the end becomes 23:59:59 local on that day, which is 22:59:59 UTC in
  // winter.
  item.recurrence.patternEndDate = Date(2009, 12, 31);
  // The end date's last occurrence (10:00 here, 09:00 UTC) stays inside the rule.
  cases.push_back({item, "RRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1;UNTIL=20091231T225959Z;WKST=SU\r\n"});
  // The same pattern as an all-day event must give the plain date, with no time and no shift to
  // UTC.
  item.allDayEvent = 1;
  cases.push_back({item, "RRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1;UNTIL=20091231;WKST=SU\r\n"});
  item = Recurring(5, 12);
  item.recurrence.monthOfYear = 3;
  item.recurrence.dayOfMonth = 15;
  cases.push_back({item, "RRULE:FREQ=YEARLY;INTERVAL=1;BYMONTHDAY=15;BYMONTH=3;WKST=SU\r\n"});
  // Eighteen months are not a whole number of years: integer division gives 18 / 12 = 1, so the
  // rule repeats each year.
  item.recurrence.interval = 18;
  cases.push_back({item, "RRULE:FREQ=YEARLY;INTERVAL=1;BYMONTHDAY=15;BYMONTH=3;WKST=SU\r\n"});
  item = Recurring(6, 24);
  item.recurrence.monthOfYear = 11;
  item.recurrence.dayOfWeekMask = 16;
  item.recurrence.instance = 4;
  cases.push_back({item, "RRULE:FREQ=YEARLY;INTERVAL=2;BYDAY=TH;BYSETPOS=4;BYMONTH=11;WKST=SU\r\n"});
  item = Recurring(2, 1);
  item.recurrence.noEndDate = 0;  // neither a count nor an end date: no end
  cases.push_back({item, "RRULE:FREQ=MONTHLY;INTERVAL=1;WKST=SU\r\n"});
  // PatternToRule has no case for type 4, so the frequency stays kNoRecurrence even though the
  // record says it recurs.
  cases.push_back({Recurring(4, 1), ""});
  item = Recurring(0, 1);
  item.hasRecurrence = 0;
  cases.push_back({item, ""});
  item.hasRecurrence = -1;  // Outlook's true
  cases.push_back({item, "RRULE:FREQ=DAILY;INTERVAL=1;WKST=SU\r\n"});
  for (const Case& c : cases) EXPECT_EQ(RuleOf(c.item), c.rule);
}

// The end date is the delicate part: 30 June becomes 23:59:59 local, is written as 21:59:59 UTC,
// and must come back as 30 June because that moment lies after the 10:00 start.
TEST_F(IcsMapping, RecordThroughEventAndBack) {
  CalendarItem item = Recurring(3, 1);
  item.subject = u"Review";
  item.reminderMinutesBeforeStart = 30;
  item.reminderSet = 1;
  item.recurrence.dayOfWeekMask = 4;
  item.recurrence.instance = 2;
  item.recurrence.noEndDate = 0;
  item.recurrence.patternEndDate = Date(2010, 6, 30);
  CalendarDocument document;
  CalendarItemToEvent(item, document.AppendEvent());
  CalendarDocument read;
  ASSERT_TRUE(ReadIcsText(WriteIcsText(document), read));
  const CalendarItem back = ItemOf(read.events.front());
  EXPECT_EQ(back.start, item.start);
  EXPECT_EQ(back.end, item.end);
  EXPECT_EQ(back.subject, item.subject);
  EXPECT_EQ(back.reminderMinutesBeforeStart, 30);
  EXPECT_EQ(back.recurrence.recurrenceType, 3);
  EXPECT_EQ(back.recurrence.dayOfWeekMask, 4);
  EXPECT_EQ(back.recurrence.instance, 2);
  EXPECT_EQ(back.recurrence.patternEndDate, Date(2010, 6, 30));
  EXPECT_EQ(back.recurrence.patternStartDate, Date(2009, 7, 10));
}

}  // namespace
}  // namespace quillet
