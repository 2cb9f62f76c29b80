/*
 * Runs iCalendar text through ReadIcsText and checks the CalendarDocument that comes out. Event
 * wraps property lines, Calendar wraps the result, and the tests then look at the filled records,
 * at the raw lines kept beside them and at the instants in UTC. A fresh document is used for each
 * text, so nothing carries over between cases. The later tests turn to malformed, huge and cut-off
 * input, where the reader has to return and keep the events it could still read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "application/library/quillet/ical_reader.h"
#include "application/library/quillet/test_support.h"

namespace quillet {
namespace {

using testing::Date;
using testing::U8;
using testing::W;

// Daylight comes first, so it is observances[0] after reading. Summer wall times here are two
// hours ahead of UTC and winter ones one hour, which the expected instants below rely on.
constexpr const char* kBerlin =
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\n"
    "DTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0200\r\n"
    "TZNAME:CEST\r\n"
    "END:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\n"
    "DTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0200\r\n"
    "TZOFFSETTO:+0100\r\n"
    "TZNAME:CET\r\n"
    "END:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

// The body must end its own last line with CR LF, or END:VCALENDAR would be glued to it.
std::string Calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + body + "END:VCALENDAR\r\n";
}

std::string Event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

// A DATE counts days, so 1.0 / 86400 is one second. The tolerance of half a second absorbs
// floating-point rounding but still tells neighbouring seconds apart.
void ExpectInstant(DATE actual, DATE expected) { EXPECT_NEAR(actual, expected, 1.0 / 86400 / 2); }

// Compares the whole line exactly, so a kept line passes only with its parameters, quotes and
// letter case unchanged.
bool HasLine(const WStringList& lines, std::string_view line) {
  for (const auto& l : lines) {
    if (U8(l) == line) return true;
  }
  return false;
}

TEST(IcsReader, ReadsEventWithZoneAndKeepsWhatItDoesNotModel) {
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(Calendar(std::string("X-WR-CALNAME:Home\r\n") + kBerlin +
                                   Event("UID:1@test\r\n"
                                         "DTSTART;TZID=Europe/Berlin:20230710T100000\r\n"
                                         "EXDATE;TZID=Europe/Berlin:20230717T100000\r\n"
                                         "ATTENDEE;CN=\"Doe, Jane\":mailto:jane@example.org\r\n"
                                         "X-UNKNOWN:kept\r\n"
                                         "DTEND;TZID=Europe/Berlin:20230710T113000\r\n"
                                         "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR\r\n"
                                         "SUMMARY:Team\\, weekly\r\n") +
                                   "BEGIN:VTODO\r\nSUMMARY:Buy milk\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                                   "TRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VTODO\r\n"),
                          document));
  // The expected size is fatal when wrong, because front() on an empty container is undefined.
  ASSERT_EQ(document.timeZones.size(), 1u);
  const TimeZoneDefinition& zone = document.timeZones.front();
  EXPECT_EQ(U8(zone.tzid), "Europe/Berlin");
  ASSERT_EQ(zone.observances.size(), 2u);
  EXPECT_TRUE(zone.daylightSeen);
  EXPECT_FALSE(zone.observances[0].standard);
  EXPECT_EQ(zone.observances[0].offsetTo, 7200);
  // The raw text covers the zone from BEGIN to END inclusive: 2 opening lines, 7 for DAYLIGHT, 7
  // for STANDARD and the closing line make 17.
  EXPECT_EQ(zone.rawLines.size(), 17u);
  EXPECT_EQ(U8(zone.rawLines.back()), "END:VTIMEZONE");

  ASSERT_EQ(document.EventCount(), 1u);
  const CalendarEvent& event = document.events.front();
  EXPECT_EQ(U8(event.summary), "Team, weekly");
  // The event holds the address of the document's own zone record, not a copy, so the pointers
  // must be equal.
  EXPECT_EQ(event.dtStart.timeZone, &zone);
  // 10:00 in July is daylight time at +0200, hence 08:00 UTC; the end at 11:30 becomes 09:30 in
  // the same way.
  ExpectInstant(event.startInstant, Date(2023, 7, 10, 8, 0));
  ExpectInstant(event.endInstant, Date(2023, 7, 10, 9, 30));
  EXPECT_EQ(event.rule.frequency, kWeekly);
  EXPECT_EQ(Entries(event.rule.byDay).size(), 3u);
  // The rule carries its own start instant, which has to agree with that of the event.
  ExpectInstant(event.rule.startInstant, event.startInstant);
  EXPECT_TRUE(HasLine(event.extraLines, "EXDATE;TZID=Europe/Berlin:20230717T100000"));
  EXPECT_TRUE(HasLine(event.extraLines, "ATTENDEE;CN=\"Doe, Jane\":mailto:jane@example.org"));
  EXPECT_TRUE(HasLine(event.extraLines, "X-UNKNOWN:kept"));
  // The only VALARM in this text belongs to the VTODO, so it must not turn into a reminder of the
  // event.
  EXPECT_EQ(event.alarm, 0);

  // VERSION and PRODID, which Calendar adds, are not among the kept properties; only the X- line
  // is.
  ASSERT_EQ(document.calendarProperties.size(), 1u);
  EXPECT_EQ(U8(document.calendarProperties.front()), "X-WR-CALNAME:Home");
  // The nested alarm stays inside its VTODO: two lines before it, four of its own and the closing
  // END make 7, in their original order.
  ASSERT_EQ(document.otherComponents.size(), 7u);
  EXPECT_EQ(U8(document.otherComponents.front()), "BEGIN:VTODO");
  EXPECT_EQ(U8(document.otherComponents.back()), "END:VTODO");
}

// The event is read while its TZID is still unknown, so its instants can only be worked out at the
// end. January is at +0100, which makes 10:00 into 09:00 UTC. The quoted X-NOTE shows that a colon
// or semicolon inside quotes does not end a parameter, and the quoted TZID must match the bare
// one.
TEST(IcsReader, ZoneDefinedAfterTheEventStillApplies) {
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(Calendar(Event("DTSTART;TZID=Europe/Berlin:20230115T100000\r\n"
                                         "DTEND;X-NOTE=\"a:b;c\";TZID=\"Europe/Berlin\":20230115T110000\r\n") +
                                   kBerlin),
                          document));
  ExpectInstant(document.events.front().startInstant, Date(2023, 1, 15, 9, 0));
  ExpectInstant(document.events.front().endInstant, Date(2023, 1, 15, 10, 0));
}

TEST(IcsReader, NamesWithoutRegardToCaseAndFoldedLines) {
  CalendarDocument document;
  // The text opens with a UTF-8 byte order mark, which must not hide the BEGIN line, and its lines
  // end in LF alone. Unfolding drops one white space character per continuation: the second space
  // before "second" survives, while the tab before "third" vanishes, giving "first secondthird".
  ASSERT_TRUE(ReadIcsText("\xEF\xBB\xBF" "begin:vcalendar\nversion:2.0\nBegin:VEvent\n"
                          "dtstart:20090131T090000Z\ndtend:20090131T100000Z\n"
                          "Summary:Lunch\ndescription:first\n  second\n\tthird\nEND:VEVENT\nEND:VCALENDAR\n",
                          document));
  ASSERT_EQ(document.EventCount(), 1u);
  const CalendarEvent& event = document.events.front();
  EXPECT_EQ(U8(event.summary), "Lunch");
  EXPECT_EQ(U8(event.description), "first secondthird");
  ExpectInstant(event.startInstant, Date(2009, 1, 31, 9, 0));
}

TEST(IcsReader, StartEndAndDuration) {
  struct Case {
    const char* lines;
    DATE start;
    DATE end;
    int allDay;
  };
  // A bare date counts as all-day even without VALUE=DATE, but not when the end equals the start.
  // A duration runs forward from DTSTART, or from DTEND when there is no start: 10:00 with -PT1H
  // starts at 09:00. A start with neither end nor duration leaves both instants 0, whereas the
  // empty duration P counts as zero length, so the end equals the start.
  const Case cases[] = {
      {"DTSTART;VALUE=DATE:20090131\r\nDTEND;VALUE=DATE:20090201\r\n", Date(2009, 1, 31), Date(2009, 2, 1), 1},
      {"DTSTART:20090131\r\nDTEND:20090203\r\n", Date(2009, 1, 31), Date(2009, 2, 3), 1},
      {"DTSTART:20090131\r\nDTEND:20090131\r\n", Date(2009, 1, 31), Date(2009, 1, 31), 0},
      {"DTSTART:20090131\r\nDURATION:P2D\r\n", Date(2009, 1, 31), Date(2009, 2, 2), 1},
      {"DTSTART:20090131T090000Z\r\nDURATION:PT1H30M\r\n", Date(2009, 1, 31, 9), Date(2009, 1, 31, 10, 30), 0},
      {"DTSTART:20090131T090000Z\r\nDURATION:P1DT2H\r\n", Date(2009, 1, 31, 9), Date(2009, 2, 1, 11), 0},
      {"DTSTART:20090131T090000Z\r\nDURATION:P1W\r\n", Date(2009, 1, 31, 9), Date(2009, 2, 7, 9), 0},
      {"DTSTART:20090131T090000Z\r\nDURATION:PT45S\r\n", Date(2009, 1, 31, 9), Date(2009, 1, 31, 9, 0, 45), 0},
      {"DTSTART:20090131\r\nDURATION:P1D\r\n", Date(2009, 1, 31), Date(2009, 2, 1), 1},
      {"DTEND:20090131T100000Z\r\nDURATION:-PT1H\r\n", Date(2009, 1, 31, 9), Date(2009, 1, 31, 10), 0},
      {"DTSTART:20090131T090000Z\r\n", 0, 0, 0},
      {"DTSTART:20090131T090000Z\r\nDURATION:P\r\n", Date(2009, 1, 31, 9), Date(2009, 1, 31, 9), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    CalendarDocument document;
    ASSERT_TRUE(ReadIcsText(Calendar(Event(c.lines)), document));
    const CalendarEvent& event = document.events.front();
    ExpectInstant(event.startInstant, c.start);
    ExpectInstant(event.endInstant, c.end);
    EXPECT_EQ(event.allDay, c.allDay);
  }
}

TEST(IcsReader, Alarms) {
  struct Case {
    const char* alarm;
    int alarmFlag;
    int reminder;
    bool keptRaw;
  };
  // Reminder offsets are in minutes, negative before the start: -P1DT2H is 26 hours, or -1560. The
  // last three cases, with sound, an absolute trigger time or a text of its own, set no flag and
  // must stay as raw lines instead.
  const Case cases[] = {
      {"TRIGGER:-PT15M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\n", 1, -15, false},
      {"ACTION:DISPLAY\r\nTRIGGER:-P1DT2H\r\n", 1, -1560, false},
      {"TRIGGER:-PT15M\r\nACTION:AUDIO\r\n", 0, 0, true},
      {"ACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20090131T080000Z\r\n", 0, 0, true},
      {"ACTION:DISPLAY\r\nDESCRIPTION:Call Bob\r\nTRIGGER:-PT5M\r\n", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alarm);
    CalendarDocument document;
    ASSERT_TRUE(ReadIcsText(
        Calendar(Event(std::string("DTSTART:20090131T090000Z\r\nBEGIN:VALARM\r\n") + c.alarm + "END:VALARM\r\n")),
        document));
    const CalendarEvent& event = document.events.front();
    EXPECT_EQ(event.alarm, c.alarmFlag);
    EXPECT_EQ(event.reminderOffset, c.reminder);
    // Both ends of the block are checked, since keeping only one of them would unbalance the
    // components when the document is written back.
    EXPECT_EQ(HasLine(event.extraLines, "BEGIN:VALARM"), c.keptRaw);
    EXPECT_EQ(HasLine(event.extraLines, "END:VALARM"), c.keptRaw);
  }
}

TEST(IcsReader, Unescape) {
  // The C++ literal doubles its backslashes, so the reader sees a\,b\;c\\d\ne\Nf. Both \n and \N
  // give a line feed.
  EXPECT_EQ(U8(UnescapeText(u"a\\,b\\;c\\\\d\\ne\\Nf")), "a,b;c\\d\ne\nf");
  // A backslash followed by the digit 0 ends the value, and the rest is dropped.
  EXPECT_EQ(U8(UnescapeText(u"x\\0yz")), "x");
  // An unknown escape becomes a single space in place of both characters, and so does a backslash
  // at the very end.
  EXPECT_EQ(U8(UnescapeText(u"x\\q")), "x ");
  EXPECT_EQ(U8(UnescapeText(u"x\\")), "x ");
}

TEST(IcsReader, BadInputIsSkippedNeverFatal) {
  CalendarDocument notCalendar;
  EXPECT_FALSE(ReadIcsText("garbage\nmore garbage\n:no name\n", notCalendar));
  EXPECT_EQ(notCalendar.EventCount(), 0u);

  CalendarDocument document;
  // Errors are mixed in at several levels: a zone without observances, loose text, month 13, a
  // TRIGGER outside an alarm, durations without a number and END lines that close nothing. The
  // SUMMARY after them proves that reading went on within the same event.
  ASSERT_TRUE(ReadIcsText(Calendar("BEGIN:VTIMEZONE\r\nTZID:Empty\r\nEND:VTIMEZONE\r\n"
                                   "this line is garbage\r\n" +
                                   Event("garbage inside the event\r\n"
                                         "DTSTART:20231345T100000\r\n"
                                         "DTEND;TZID=Empty:20231201T100000\r\n"
                                         "RRULE:FREQ=DAILY;COUNT=3;UNTIL=20231231\r\n"
                                         "TRIGGER:-P\r\n"
                                         "SUMMARY:still read\r\n") +
                                   Event("DTSTART;TZID=Empty:20231201T100000\r\nDURATION:PT\r\n") +
                                   "END:VEVENT\r\nEND:NOTHING\r\nBEGIN:VEVENT\r\nSUMMARY:unclosed\r\n"),
                          document));
  // Two closed events and the one still open when the calendar ends make 3; the stray END:VEVENT
  // adds none.
  ASSERT_EQ(document.EventCount(), 3u);
  EXPECT_EQ(U8(document.events.front().summary), "still read");
  // A start that is no valid date leaves the instant at 0.
  EXPECT_EQ(document.events.front().startInstant, 0);
  EXPECT_EQ(U8(document.events.back().summary), "unclosed");

  // A large file of nested unknown blocks and long lines.
  std::string big = "BEGIN:VCALENDAR\n";
  // None of the 20000 blocks is closed, so the nesting only deepens; a reader that used stack
  // space per level could run out here.
  for (int i = 0; i < 20000; ++i) big += "BEGIN:X-BLOCK\nX-LINE:" + std::string(40, 'a') + "\n";
  big += std::string(100000, 'z') + "\n";
  CalendarDocument large;
  EXPECT_TRUE(ReadIcsText(big, large));
  EXPECT_EQ(large.EventCount(), 0u);
}

TEST(IcsReader, EveryTruncationOfAFileReads) {
  const std::string text = Calendar(std::string(kBerlin) +
                                    Event("DTSTART;TZID=Europe/Berlin:20230710T100000\r\nDURATION:PT1H\r\n"
                                          "ATTENDEE;CN=\"A:B\":mailto:a@example.org\r\nBEGIN:VALARM\r\n"
                                          "ACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"));
  // The cuts run from empty text to the whole file, so they also fall between CR and LF, inside
  // the quoted name and inside the alarm. The result of ReadIcsText is ignored because the
  // shortest cuts hold no VCALENDAR yet; what counts is that reading returns and never yields more
  // than the one event.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    CalendarDocument document;
    ReadIcsText(std::string_view(text).substr(0, cut), document);
    EXPECT_LE(document.EventCount(), 1u);
  }
}

TEST(IcsReader, RulesItCannotModelAreKeptAsWritten) {
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(Calendar(Event("DTSTART:20090131T090000Z\r\nRRULE:FREQ=MONTHLY;BYEASTER=1\r\n") +
                                   Event("DTSTART:20090131T090000Z\r\nRRULE:FREQ=DAILY\r\nRRULE:FREQ=WEEKLY\r\n")),
                          document));
  ASSERT_EQ(document.EventCount(), 2u);
  const CalendarEvent& unknown = document.events.front();
  // One unknown part rejects the whole rule. Reading it as plain monthly would give occurrences
  // that the file does not mean.
  EXPECT_EQ(unknown.rule.frequency, kNoRecurrence);
  EXPECT_TRUE(HasLine(unknown.extraLines, "RRULE:FREQ=MONTHLY;BYEASTER=1"));
  const CalendarEvent& two = document.events.back();
  // The record has room for one rule: the first RRULE fills it and the second stays as text.
  EXPECT_EQ(two.rule.frequency, kDaily);
  EXPECT_TRUE(HasLine(two.extraLines, "RRULE:FREQ=WEEKLY"));
}

// An unsupported version does not make the read fail, and the event that follows is still taken
// in.
TEST(IcsReader, WrongVersionSkipsUpToTheNextComponent) {
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText("BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nSUMMARY:read\nEND:VEVENT\nEND:VCALENDAR\n",
                          document));
  ASSERT_EQ(document.EventCount(), 1u);
  EXPECT_EQ(U8(document.events.front().summary), "read");
}

}  // namespace
}  // namespace quillet
