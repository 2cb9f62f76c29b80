/*
 * Checks the calendar converter in three groups: exact text from the writer, records from
 * hand-written texts, and records sent through both. The tests that depend on UTC conversion set a
 * ZoneScope first, so expected times hold on a machine in another zone. Write and Read wrap the
 * shared test helpers, and Has looks for one complete line in a longer text. Between them the
 * cases fix the rules that writer and reader have to share: whole-day ends, alarm offsets,
 * priority numbers and recurrence.
 */
#include <gtest/gtest.h>

#include "application/library/quillet/test_support.h"
#include "application/library/quillet/vcal.h"

namespace quillet {
namespace {

using testing::Date;
using testing::W;

std::string Write(const CalendarItem& c) { return testing::WriteText<VCal>(c); }
// The return code is checked here, so a text with a to-do item has to pass 0 as expected. A
// mismatch is reported but does not stop the test, and the record is still returned.
CalendarItem Read(std::string_view text, int expected = 1) {
  int result = 0;
  CalendarItem c = testing::ReadText<VCal, CalendarItem>(text, &result);
  EXPECT_EQ(result, expected);
  return c;
}

// The line ends on both sides force a match of the whole line, so a value with extra text behind
// it fails. The very first line of a text cannot be found this way.
bool Has(const std::string& text, std::string_view line) {
  return text.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

TEST(VCalWriter, PlainAppointment) {
  const testing::ZoneScope zone(testing::kOneHourEast);
  CalendarItem c;
  c.subject = u"Lunch; team";
  c.start = Date(2009, 6, 1, 10);
  c.end = Date(2009, 6, 1, 11);
  c.importance = 1;
  // Comparing the whole text also fixes the order of the properties and the ones left out: no
  // RRULE and no alarm lines here. 10:00 one hour east of UTC is written as 09:00Z, the semicolon
  // is escaped, and an empty status becomes NEEDS ACTION.
  EXPECT_EQ(Write(c),
            "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:Lunch\\; team\r\nDESCRIPTION:\r\n"
            "DTSTART:20090601T090000Z\r\nDTEND:20090601T100000Z\r\nCLASS:PUBLIC\r\nSTATUS:NEEDS ACTION\r\n"
            "LOCATION:\r\nX-DURIDODOD-ALLDAYEVENT:FALSE\r\nPRIORITY:2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

TEST(VCalWriter, EncodingClassAlarmAndPriority) {
  const testing::ZoneScope zone(testing::kOneHourEast);
  CalendarItem c;
  c.subject = W("é");
  c.body = u"a\r\nb";
  c.start = Date(2009, 6, 1, 10);
  c.end = Date(2009, 6, 1, 11);
  // The flag counts as set for any nonzero value, -1 as well as 1.
  c.reminderSet = -1;
  c.reminderMinutesBeforeStart = 15;
  c.sensitivity = 2;
  c.importance = 2;
  const std::string text = Write(c);
  EXPECT_TRUE(Has(text, "SUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=A9"));
  // The body is plain ASCII; its line break alone forces the encoding, since a raw one would end
  // the property.
  EXPECT_TRUE(Has(text, "DESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:a=0D=0Ab"));
  // 10:00 less 15 minutes is 09:45 local, which is 08:45 in UTC.
  EXPECT_TRUE(Has(text, "DALARM:20090601T084500Z"));
  EXPECT_TRUE(Has(text, "AALARM:20090601T084500Z"));
  EXPECT_TRUE(Has(text, "CLASS:PRIVATE"));
  EXPECT_TRUE(Has(text, "PRIORITY:1"));
  c.importance = 0;
  c.sensitivity = 3;
  EXPECT_TRUE(Has(Write(c), "PRIORITY:3"));
  EXPECT_TRUE(Has(Write(c), "CLASS:CONFIDENTIAL"));
}

TEST(VCalWriter, AllDayAndRecurringForms) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  CalendarItem c;
  c.allDayEvent = 1;
  c.start = Date(2009, 6, 1);
  c.end = Date(2009, 6, 2);
  std::string text = Write(c);
  EXPECT_TRUE(Has(text, "DTSTART:20090601T000000"));
  // The record ends at midnight on 2 June; the text names the last second of 1 June instead. Both
  // times lack the "Z" because a whole day is tied to no zone.
  EXPECT_TRUE(Has(text, "DTEND:20090601T235959"));
  EXPECT_TRUE(Has(text, "X-DURIDODOD-ALLDAYEVENT:TRUE"));

  // A recurring item near midnight: the whole date-time is converted, so the day moves with it.
  c = {};
  c.hasRecurrence = 1;
  c.start = Date(2009, 1, 5, 0, 30);
  c.end = Date(2009, 1, 5, 1, 30);
  c.recurrence.recurrenceType = 1;
  c.recurrence.interval = 1;
  // 2 is the bit for Monday; 5 January 2009 was a Monday.
  c.recurrence.dayOfWeekMask = 2;
  c.recurrence.noEndDate = -1;
  // A time of day is kept as a fraction of a day, here half an hour or 1/48.
  c.recurrence.startTime = Date(2009, 1, 5, 0, 30) - Date(2009, 1, 5);
  c.recurrence.endTime = Date(2009, 1, 5, 1, 30) - Date(2009, 1, 5);
  text = Write(c);
  // Central Europe is one hour ahead in January, so 00:30 on the 5th is 23:30 on the 4th in UTC.
  // The rule below still says MO, as the weekday mask is not shifted along with the date.
  EXPECT_TRUE(Has(text, "DTSTART:20090104T233000Z"));
  EXPECT_TRUE(Has(text, "DTEND:20090105T003000Z"));
  // #0 stands for a series without an end.
  EXPECT_TRUE(Has(text, "RRULE:W1 MO #0"));
}

TEST(VCalReader, PropertiesAndDates) {
  const testing::ZoneScope zone(testing::kTwoHoursEast);
  // The second event carries a subject and a rule that the first one must not pick up. The alarm
  // has further pieces behind its time, and the description holds a colon of its own, so the value
  // has to begin at the first colon.
  const CalendarItem c = Read(
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=A9\r\n"
      "DESCRIPTION:Meet at 10:30\r\nLOCATION:a\\;b\r\nDTSTART:20090601T080000Z\r\nDTEND:20090601T093000Z\r\n"
      "DALARM:20090601T074500Z;PT5M;2;Meeting\r\nPRIORITY:1\r\nCLASS:PRIVATE\r\nUID:42\r\nURL:http://x\r\n"
      "CATEGORIES:Work\r\nRESOURCES:Room\r\nSTATUS:CONFIRMED\r\nDCREATED:20090501T000000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nSUMMARY:second\r\nRRULE:D1 #0\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(c.subject, W("é"));
  EXPECT_EQ(c.conversationTopic, W("é"));
  EXPECT_EQ(c.body, u"Meet at 10:30");
  EXPECT_EQ(c.location, u"a;b");
  EXPECT_EQ(c.start, Date(2009, 6, 1, 10));
  EXPECT_EQ(c.end, Date(2009, 6, 1, 11, 30));
  // 08:00 to 09:30 is 90 minutes; the text gives no duration, so it is computed from start and
  // end.
  EXPECT_EQ(c.duration, 90);
  // The alarm at 07:45Z is 15 minutes before the start at 08:00Z.
  EXPECT_EQ(c.reminderMinutesBeforeStart, 15);
  EXPECT_EQ(c.reminderSet, 1);
  EXPECT_EQ(c.hasAlarm, 1);
  EXPECT_EQ(c.importance, 2);
  EXPECT_EQ(c.messageClass, u"PRIVATE");
  EXPECT_EQ(c.sensitivity, 2);
  EXPECT_EQ(c.entryId, u"42");
  EXPECT_EQ(c.netShowUrl, u"http://x");
  EXPECT_EQ(c.categories, u"Work");
  EXPECT_EQ(c.resources, u"Room");
  EXPECT_EQ(c.status, u"CONFIRMED");
  // Midnight in UTC is 02:00 two hours east.
  EXPECT_EQ(c.creationTime, Date(2009, 5, 1, 2));
  EXPECT_EQ(c.hasRecurrence, 0);  // the second event is not mixed in
  EXPECT_EQ(c.allDayEvent, 0);
  // A text without any known property still gives a record and the result 1; absent dates stay 0.
  EXPECT_EQ(Read("X:1\r\n").importance, 0);
  EXPECT_EQ(Read("X:1\r\n").start, 0);
  // One to-do item anywhere refuses the whole text, even behind a complete event.
  EXPECT_EQ(Read("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nBEGIN:VTODO\r\nEND:VTODO\r\n", 0).subject, u"");
}

TEST(VCalReader, WholeDayItemsOfPeers) {
  const testing::ZoneScope zone(testing::kTwoHoursEast);
  // These texts have no BEGIN:VEVENT, and their properties are read all the same. A bare end date
  // of 2 June and an end at 23:59:59 on 1 June must come out as the same midnight.
  for (const char* text : {"DTSTART:20090601\r\nDTEND:20090602\r\n", "DTSTART:20090601T000000\r\nDTEND:20090601T235959\r\n",
                           "DTSTART:20090601T000000\r\nDTEND:20090601T235959\r\nX-DURIDODOD-ALLDAYEVENT:TRUE\r\n",
                           // Marked all-day, its times are taken as they stand, "Z" or not.
                           "DTSTART:20090601T000000Z\r\nDTEND:20090601T235959Z\r\nX-DURIDODOD-ALLDAYEVENT:TRUE\r\n"}) {
    const CalendarItem c = Read(text);
    EXPECT_EQ(c.allDayEvent, 1) << text;
    EXPECT_EQ(c.start, Date(2009, 6, 1)) << text;
    EXPECT_EQ(c.end, Date(2009, 6, 2)) << text;
    // One full day, 24 * 60 minutes.
    EXPECT_EQ(c.duration, 1440) << text;
  }
  // Without the mark, a midnight start and no end would look like a whole day. The mark is present
  // but is not exactly TRUE, so it decides against it.
  EXPECT_EQ(Read("DTSTART:20090601T000000\r\nX-DURIDODOD-ALLDAYEVENT:true\r\n").allDayEvent, 0);
  // A recurring meeting is no whole-day item.
  const CalendarItem meeting = Read("DTSTART:20090601T080000Z\r\nDTEND:20090601T090000Z\r\nRRULE:W1 MO #4\r\n");
  EXPECT_EQ(meeting.allDayEvent, 0);
  EXPECT_EQ(meeting.hasRecurrence, 1);
  EXPECT_EQ(meeting.recurrence.occurrences, 4);
  // 08:00Z is 10:00 local, and the recurrence keeps that local time of day.
  EXPECT_EQ(meeting.recurrence.startTime, Date(2009, 6, 1, 10) - Date(2009, 6, 1));
  EXPECT_EQ(meeting.recurrence.patternStartDate, Date(2009, 6, 1));
}

TEST(VCalReader, LocalTimeOfTheDateNotOfToday) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  // The same UTC hour lands on 10:00 in winter and 11:00 in summer, so the offset has to come from
  // the date being read.
  EXPECT_EQ(Read("DTSTART:20090115T090000Z\r\n").start, Date(2009, 1, 15, 10));
  EXPECT_EQ(Read("DTSTART:20090715T090000Z\r\n").start, Date(2009, 7, 15, 11));
}

TEST(VCalRoundTrip, AppointmentsWithEveryRecurrenceKind) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  CalendarItem base;
  base.subject = W("Réunion; \\ weekly");
  base.body = u"line 1\r\nline 2";
  base.location = u"Room 1";
  base.status = u"CONFIRMED";
  base.importance = 2;
  base.sensitivity = 2;
  base.reminderSet = 1;
  base.reminderMinutesBeforeStart = 30;
  base.start = Date(2009, 3, 28, 23, 30);  // the night before the change to summer time
  base.end = Date(2009, 3, 29, 0, 45);
  // -1 is the run without a recurrence; the others are the recurrence types under test.
  for (int type : {-1, 0, 1, 2, 3, 5, 6}) {
    CalendarItem c = base;
    if (type >= 0) {
      c.hasRecurrence = 1;
      auto& r = c.recurrence;
      r.recurrenceType = type;
      // The yearly types, 5 and 6, count their interval in months, so one year is 12.
      r.interval = type >= 5 ? 12 : 3;
      // 64 is Saturday, and 28 March 2009 was the fourth Saturday of its month. Mask, day,
      // instance and month therefore all agree with the start date.
      r.dayOfWeekMask = type == 1 || type == 3 || type == 6 ? 64 : 0;
      r.dayOfMonth = type == 2 || type == 5 ? 28 : 0;
      r.instance = type == 3 || type == 6 ? 4 : 0;
      r.monthOfYear = type >= 5 ? 3 : 0;
      // Type 2 ends by date and the rest after six occurrences, so both ways of ending a series
      // are covered.
      r.occurrences = type == 2 ? 0 : 6;
      r.patternEndDate = type == 2 ? Date(2010, 1, 1) : 0;
      r.patternStartDate = Date(2009, 3, 28);
      r.startTime = c.start - Date(2009, 3, 28);
      // The event runs past midnight, so its end time is measured from the 29th and stays below
      // one day.
      r.endTime = c.end - Date(2009, 3, 29);
    }
    CalendarItem back = Read(Write(c));
    EXPECT_EQ(back.subject, c.subject);
    EXPECT_EQ(back.body, c.body);
    EXPECT_EQ(back.location, c.location);
    EXPECT_EQ(back.status, c.status);
    EXPECT_EQ(back.importance, c.importance);
    EXPECT_EQ(back.sensitivity, c.sensitivity);
    EXPECT_EQ(back.reminderMinutesBeforeStart, c.reminderMinutesBeforeStart);
    EXPECT_EQ(back.start, c.start) << type;
    EXPECT_EQ(back.end, c.end) << type;
    EXPECT_EQ(back.allDayEvent, 0);
    EXPECT_EQ(back.hasRecurrence, c.hasRecurrence);
    if (type >= 0) {
      EXPECT_EQ(back.recurrence, c.recurrence) << type;
    }
  }
  CalendarItem day;
  day.allDayEvent = 1;
  // Summer time ends on this day in Central Europe. Whole days and their alarms are written in
  // local time, so the extra hour must not move the end or the reminder.
  day.start = Date(2009, 10, 25);
  day.end = Date(2009, 10, 27);
  day.reminderSet = 1;
  // 15 hours before midnight is 09:00 on the day before.
  day.reminderMinutesBeforeStart = 60 * 15;
  const CalendarItem back = Read(Write(day));
  EXPECT_EQ(back.allDayEvent, 1);
  EXPECT_EQ(back.start, day.start);
  EXPECT_EQ(back.end, day.end);
  EXPECT_EQ(back.reminderMinutesBeforeStart, day.reminderMinutesBeforeStart);
}

}  // namespace
}  // namespace quillet
