/*
 * Pins the exact text the writer produces and checks that what it writes can be read back. Events
 * and rules are either filled in by hand or read from calendar text, then written, and the result
 * is compared literally as UTF-8. Single events go through WriteEvent, which leaves texts raw, and
 * whole documents through WriteIcsText, which escapes them. Several tests go round twice (read,
 * write, read, write), because the writer has its own order and spelling: its second output must
 * equal its first, not the input. Tests whose result depends on local time fix the zone with a
 * ZoneScope first.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "application/library/quillet/ical_reader.h"
#include "application/library/quillet/ical_values.h"
#include "application/library/quillet/ical_writer.h"
#include "application/library/quillet/test_support.h"

namespace quillet {
namespace {

using testing::Date;
using testing::U8;
using testing::W;

// Splits into physical lines, so a folded property comes back as several entries. Text after the
// last CR LF fails the expectation.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string_view::npos) << "every line ends in CR LF";
    // EXPECT_NE does not stop the function. Without this break, end + 2 would wrap round to 1 and
    // the loop would start over near the beginning of the text.
    if (end == std::string_view::npos) break;
    lines.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// WriteEvent appends, so the string must start empty for the result to be the event alone.
std::string Written(const CalendarEvent& event) {
  WString out;
  WriteEvent(event, out);
  return U8(out);
}

CalendarEvent TimedEvent() {
  CalendarEvent event;
  event.timeStamp = Date(2009, 3, 1, 8);
  event.startInstant = Date(2009, 3, 15, 14, 30);
  event.endInstant = Date(2009, 3, 15, 15, 30);
  return event;
}

TEST(IcsWriter, EmptyDocumentAndMinimalEvent) {
  CalendarDocument document;
  EXPECT_EQ(WriteIcsText(document), "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(Written(TimedEvent()),
            "BEGIN:VEVENT\r\nDTSTAMP:20090301T080000Z\r\nDTSTART:20090315T143000Z\r\n"
            "DTEND:20090315T153000Z\r\nEND:VEVENT\r\n");
  // A default event holds OLE date 0, which is 30 December 1899 at midnight. DTSTAMP, DTSTART and
  // DTEND are written even when nobody set them.
  EXPECT_EQ(Written(CalendarEvent{}),
            "BEGIN:VEVENT\r\nDTSTAMP:18991230T000000Z\r\nDTSTART:18991230T000000Z\r\n"
            "DTEND:18991230T000000Z\r\nEND:VEVENT\r\n");
}

TEST(IcsWriter, EventLinesInOrder) {
  CalendarEvent event = TimedEvent();
  event.allDay = 1;
  event.startInstant = Date(2009, 3, 15);
  // DTEND names the first day after the event, so a single all-day event on the 15th ends on the
  // 16th.
  event.endInstant = Date(2009, 3, 16);
  event.description = u"desc";
  event.location = u"room";
  event.summary = u"sum";
  event.uid = u"uid-1\r\nBEGIN:VTODO";  // a line break from a peer never starts a line
  event.url = u"http://example.org/";
  event.rule.frequency = kDaily;
  event.alarm = 1;
  event.reminderOffset = -90;
  event.classText = u"PRIVATE";  // not written
  // Comparing the whole list checks the order and also that nothing extra appears, which is how
  // the absence of the class text is tested. The reminder becomes a display alarm with a fixed
  // text, and its offset of -90 minutes becomes -PT1H30M.
  EXPECT_EQ(Lines(Written(event)),
            (std::vector<std::string>{"BEGIN:VEVENT", "DESCRIPTION:desc", "DTSTAMP:20090301T080000Z",
                                      "DTSTART;VALUE=DATE:20090315", "DTEND;VALUE=DATE:20090316",
                                      "RRULE:FREQ=DAILY;INTERVAL=1;WKST=SU", "LOCATION:room", "SUMMARY:sum",
                                      "UID:uid-1BEGIN:VTODO", "URL:http://example.org/", "BEGIN:VALARM",
                                      "ACTION:DISPLAY", "DESCRIPTION:Reminder", "TRIGGER:-PT1H30M", "END:VALARM",
                                      "END:VEVENT"}));
}

TEST(IcsWriter, TextsEscapedInTheCalendarAndRawInTheEvent) {
  CalendarDocument document;
  // AppendEvent returns a reference into the document, so the assignments below change the event
  // that WriteIcsText will write.
  CalendarEvent& event = document.AppendEvent();
  event = TimedEvent();
  event.summary = u"a\\b;c,d\r\ne\nf\rg";
  const std::string calendar = WriteIcsText(document);
  EXPECT_NE(calendar.find("SUMMARY:a\\\\b\\;c\\,d\\ne\\nf\\ng\r\n"), std::string::npos) << calendar;
  EXPECT_EQ(U8(event.summary), "a\\b;c,d\r\ne\nf\rg");  // the document is left as it was
  EXPECT_NE(Written(event).find("SUMMARY:a\\b;c,d\r\ne\nf\rg\r\n"), std::string::npos);

  CalendarDocument read;
  ASSERT_TRUE(ReadIcsText(calendar, read));
  // Escaping turns CR LF, LF and a lone CR all into \n, so the kinds of line break cannot be told
  // apart afterwards: each one is read back as LF.
  EXPECT_EQ(U8(read.events.front().summary), "a\\b;c,d\ne\nf\ng");
}

// Weeks are used only when the minutes divide evenly by 10080, since a week count cannot be
// combined with other units. So -10080 gives -P1W, but -10081 gives -P7DT1M, and 0 counts as zero
// weeks. -1500 is 1440 + 60, one day and one hour.
TEST(IcsWriter, TriggerDurations) {
  const std::pair<int, const char*> cases[] = {
      {0, "P0W"},       {-15, "-PT15M"}, {-60, "-PT1H"}, {-90, "-PT1H30M"},   {-1440, "-P1D"},
      {-1500, "-P1DT1H"}, {-10080, "-P1W"}, {-10081, "-P7DT1M"}, {30, "PT30M"}, {-20160, "-P2W"},
  };
  for (const auto& [minutes, expected] : cases) {
    // The old content must vanish, as this function replaces its output where others here append.
    WString out = u"junk";
    FormatTriggerDuration(minutes, out);
    EXPECT_EQ(U8(out), expected) << minutes;
    DurationParts parts;
    ParseDuration(out, parts);
    // Adds the parsed units up again in minutes: -P7DT1M gives 7 * 1440 + 1 = 10081, negated by
    // the sign.
    const int back = (parts.minutes + 60 * parts.hours + 1440 * parts.days + 10080 * parts.weeks) *
                     (parts.negative ? -1 : 1);
    EXPECT_EQ(back, minutes) << expected;
  }
}

RecurrenceRule Rule(int frequency, int interval) {
  RecurrenceRule rule;
  rule.frequency = frequency;
  rule.interval = interval;
  return rule;
}

TEST(IcsWriter, RecurrenceRules) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  struct Case {
    RecurrenceRule rule;
    bool allDay;
    const char* expected;
  };
  std::vector<Case> cases;
  // Each push_back copies r, so later edits do not touch cases already stored. Fields set for one
  // case stay set for the next until r is assigned a new Rule, and some of the cases below depend
  // on that.
  RecurrenceRule r = Rule(kWeekly, 2);
  // Each weekday has one bit: 2 is Monday, 4 Tuesday, 8 Wednesday, 16 Thursday and 32 Friday. Here
  // 4 | 16 gives TU,TH.
  r.weekdayMask = 4 | 16;
  r.count = 10;
  cases.push_back({r, false, "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=10;WKST=SU"});
  r = Rule(kMonthly, 1);
  r.weekdayMask = 32;
  r.bySetPos[0] = -1;
  // The cast assigns only the date and time fields of until; its dateOnly and utc flags are set
  // separately below.
  static_cast<DateFields&>(r.until) = {2009, 12, 31, 0, 0, 0};
  r.until.dateOnly = true;
  cases.push_back({r, true, "FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1;UNTIL=20091231;WKST=SU"});
  // A timed event: UNTIL is a UTC date-time, a date standing for the end of that local day.
  cases.push_back({r, false, "FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1;UNTIL=20091231T225959Z;WKST=SU"});
  // Already in UTC, so hour 9 is written as 09 without a shift. The date-only case above went from
  // 23:59:59 local time, one hour ahead of UTC in December, to 22:59:59.
  r.until.dateOnly = false;
  r.until.utc = true;
  r.until.hour = 9;
  cases.push_back({r, false, "FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1;UNTIL=20091231T090000Z;WKST=SU"});
  r.count = 3;  // COUNT wins over UNTIL
  cases.push_back({r, false, "FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1;COUNT=3;WKST=SU"});
  r = Rule(kYearly, 1);
  r.byMonthDay[0] = 15;
  r.byMonth[0] = 3;
  cases.push_back({r, false, "FREQ=YEARLY;INTERVAL=1;BYMONTHDAY=15;BYMONTH=3;WKST=SU"});
  r = Rule(kMonthly, 1);
  // An entry is ordinal * 8 + weekday number, with Sunday as 1, and the whole is negated to count
  // from the end. So -(1 * 8 + 6) is the last Friday, -1FR. The mask is set as well, but the list
  // takes its place.
  r.byDay[0] = -(1 * 8 + 6);
  r.weekdayMask = 32;
  cases.push_back({r, false, "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR;WKST=SU"});
  // 2 is 0 * 8 + 2, a plain Monday. The mask still holds Friday from the case before, yet only MO
  // may appear, and the zero entry must not leave a stray comma.
  r.byDay[0] = 2;  // no ordinal
  r.byDay[1] = 0;  // a day code that was not understood
  cases.push_back({r, false, "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO;WKST=SU"});
  // A daily rule limited to Monday to Friday, with interval 0, is written as a weekly one without
  // an INTERVAL part. The next test shows that a daily rule with interval 3 stays daily.
  r = Rule(kDaily, 0);
  r.weekdayMask = 2 | 4 | 8 | 16 | 32;
  cases.push_back({r, false, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;WKST=SU"});
  r = Rule(kHourly, 6);
  cases.push_back({r, false, "FREQ=HOURLY;INTERVAL=6;WKST=SU"});
  r.until.year = -1;  // an UNTIL that forms no date is left out rather than written broken
  cases.push_back({r, false, "FREQ=HOURLY;INTERVAL=6;WKST=SU"});
  for (const Case& c : cases) {
    WString out = u"junk";
    WriteRecurrenceRule(c.rule, c.allDay, out);
    EXPECT_EQ(U8(out), std::string("RRULE:") + c.expected + "\r\n");
  }
}

// The comparison is verbatim, so a rule added here must list its parts in the writer's order and
// spell out INTERVAL, even when it is 1.
TEST(IcsWriter, RulesReadFromAFileAreWrittenWhole) {
  // Lists keep every entry and every part, so that a user's rule survives a write-back.
  const char* rules[] = {
      "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=1,15,-1;WKST=SU",
      "FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYMONTHDAY=13;WKST=SU",
      "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO,-1FR,2TU;WKST=SU",
      "FREQ=YEARLY;INTERVAL=2;BYDAY=SU;BYSETPOS=-1;BYMONTH=3,10;WKST=SU",
      "FREQ=DAILY;INTERVAL=1;BYMINUTE=30;BYHOUR=9,17;COUNT=4;WKST=SU",
      "FREQ=YEARLY;INTERVAL=1;BYYEARDAY=100;BYWEEKNO=20;WKST=SU",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=MO",
      // Without WKST the week starts on Monday: "WKST=SU" would move these Sundays.
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU",
      // Every third day that falls on a Monday or Wednesday: no weekly rule.
      "FREQ=DAILY;INTERVAL=3;BYDAY=MO,WE",
  };
  for (const char* text : rules) {
    WString out;
    WriteRecurrenceRule(ParseRecurrenceRule(W(text)), false, out);
    EXPECT_EQ(U8(out), std::string("RRULE:") + text + "\r\n");
  }
}

TEST(IcsWriter, LongLinesFoldAt75OctetsWithoutSplittingCharacters) {
  CalendarDocument document;
  CalendarEvent& event = document.AppendEvent();
  event = TimedEvent();
  WString description;
  // The characters cycle through 2, 1 and 4 octets, 7 per round, so the fold limit falls at
  // varying places within the cycle. The 4-octet one is a surrogate pair in UTF-16, which must not
  // be cut in half either.
  for (int i = 0; i < 300; ++i) description += W(i % 3 == 0 ? "é" : i % 3 == 1 ? "x" : "\xF0\x9F\x93\x85");
  event.description = description;
  event.summary = W(std::string(200, 'a'));
  const std::string text = WriteIcsText(document);
  for (const auto& line : Lines(text)) {
    EXPECT_LE(line.size(), 75u) << line;
    // Each physical line is valid UTF-8 on its own.
    EXPECT_TRUE(platform::text::Utf8ToUtf16Strict(line).has_value()) << line;
  }
  CalendarDocument read;
  ASSERT_TRUE(ReadIcsText(text, read));
  EXPECT_EQ(read.events.front().description, description);
  EXPECT_EQ(read.events.front().summary, event.summary);
}

// Mixes what the event model holds (times, rule, summary, UID) with what is only carried along:
// the zone definition, attendee, categories, audio alarm and a VTODO. The zone definition must be
// present for the TZID form of the times to be written back.
constexpr const char* kUserCalendar =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Someone//Calendar//EN\r\n"
    "METHOD:PUBLISH\r\n"
    "X-WR-CALNAME:Home\r\n"
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\n"
    "DTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0200\r\n"
    "TZOFFSETTO:+0100\r\n"
    "END:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\n"
    "DTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0200\r\n"
    "END:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:weekly@example.org\r\n"
    "DTSTAMP:20230701T120000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20230710T100000\r\n"
    "DURATION:PT1H30M\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
    "EXDATE;TZID=Europe/Berlin:20230717T100000\r\n"
    "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT:mailto:jane@example.org\r\n"
    "CATEGORIES:Work,Team\r\n"
    "SUMMARY:Team\\, weekly\r\n"
    "BEGIN:VALARM\r\n"
    "ACTION:AUDIO\r\n"
    "TRIGGER:-PT5M\r\n"
    "END:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VTODO\r\n"
    "UID:todo@example.org\r\n"
    "SUMMARY:Buy milk\r\n"
    "END:VTODO\r\n"
    "END:VCALENDAR\r\n";

TEST(IcsWriter, CalendarReadFromAFileKeepsWhatIsNotModelled) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(kUserCalendar, document));
  const std::string text = WriteIcsText(document);
  const auto lines = Lines(text);
  // The text is equivalent rather than identical to the input. PRODID is not carried over,
  // DURATION:PT1H30M from 10:00 becomes a DTEND at 11:30, INTERVAL=1 is spelled out, and UID moves
  // behind SUMMARY. No WKST is added, because the rule had none.
  const std::vector<std::string> expected = {
      "BEGIN:VCALENDAR", "VERSION:2.0", "METHOD:PUBLISH", "X-WR-CALNAME:Home", "BEGIN:VTIMEZONE",
      "TZID:Europe/Berlin", "BEGIN:STANDARD", "DTSTART:19701025T030000", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
      "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100", "END:STANDARD", "BEGIN:DAYLIGHT", "DTSTART:19700329T020000",
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "TZOFFSETFROM:+0100", "TZOFFSETTO:+0200", "END:DAYLIGHT",
      "END:VTIMEZONE", "BEGIN:VEVENT", "DTSTAMP:20230701T120000Z", "DTSTART;TZID=Europe/Berlin:20230710T100000",
      "DTEND;TZID=Europe/Berlin:20230710T113000", "RRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", "SUMMARY:Team\\, weekly",
      "UID:weekly@example.org", "EXDATE;TZID=Europe/Berlin:20230717T100000",
      "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT:mailto:jane@example.org", "CATEGORIES:Work,Team",
      "BEGIN:VALARM", "ACTION:AUDIO", "TRIGGER:-PT5M", "END:VALARM", "END:VEVENT", "BEGIN:VTODO",
      "UID:todo@example.org", "SUMMARY:Buy milk", "END:VTODO", "END:VCALENDAR"};
  EXPECT_EQ(lines, expected) << text;

  // Read again and written again: the same text.
  CalendarDocument again;
  ASSERT_TRUE(ReadIcsText(text, again));
  EXPECT_EQ(WriteIcsText(again), text);
}

TEST(IcsWriter, TimesOfAZoneWrittenBackStayInThatZone) {
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(kUserCalendar, document));
  TimeZoneDefinition& zone = document.timeZones.front();
  CalendarEvent event;
  // The event points at the document's own zone object, so the document must outlive the event's
  // use, and the changes to zone further down take effect without setting the pointer again.
  event.dtStart.timeZone = &zone;
  struct Case {
    DATE utc;
    const char* line;
  };
  // Berlin is one hour ahead of UTC in January and two in July, so 09:00 and 08:00 UTC both read
  // 10:00 there. On 29 October 2023, 00:30 and 01:30 UTC both read 02:30.
  const Case cases[] = {
      {Date(2023, 1, 9, 9), "DTSTART;TZID=Europe/Berlin:20230109T100000"},
      {Date(2023, 7, 10, 8), "DTSTART;TZID=Europe/Berlin:20230710T100000"},
      // The first pass through the repeated hour has a wall time; the second reads as the
      // first there, so it is written in UTC.
      {Date(2023, 10, 29, 0, 30), "DTSTART;TZID=Europe/Berlin:20231029T023000"},
      {Date(2023, 10, 29, 1, 30), "DTSTART:20231029T013000Z"},
  };
  for (const Case& c : cases) {
    event.startInstant = c.utc;
    EXPECT_NE(Written(event).find(std::string(c.line) + "\r\n"), std::string::npos) << Written(event);
  }
  zone.tzid = u"Region:City";  // a separator in the name: quoted
  event.startInstant = Date(2023, 1, 9, 9);
  EXPECT_NE(Written(event).find("DTSTART;TZID=\"Region:City\":20230109T100000\r\n"), std::string::npos);
  // With no raw lines the calendar would hold no definition for this TZID, and a reader could not
  // resolve the local time.
  zone.rawLines.clear();  // a zone that is not written back: UTC
  EXPECT_NE(Written(event).find("DTSTART:20230109T090000Z\r\n"), std::string::npos);
}

// Writing each event into its ownText must leave the parsed rule intact, so that a later write of
// the whole calendar still yields the same line, with the ordinal in -1FR and the UNTIL time
// unchanged.
TEST(IcsWriter, WritingAfterSingleEventWritesGivesTheSameRules) {
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20090102T100000Z\r\nDTEND:20090102T110000Z\r\n"
      "RRULE:FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20091231T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      document));
  for (CalendarEvent& event : document.events) WriteEvent(event, event.ownText);
  const std::string own = U8(document.events.front().ownText);
  const std::string rule = "RRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR;UNTIL=20091231T100000Z\r\n";
  EXPECT_NE(own.find(rule), std::string::npos) << own;
  EXPECT_NE(WriteIcsText(document).find(rule), std::string::npos);
}

TEST(IcsWriter, LargeCalendarReadsAndWritesBack) {
  // 100,000 lines: 10,000 events of ten lines each.
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    text += "BEGIN:VEVENT\r\nUID:" + n + "@test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240110T090000Z\r\n"
            "DTEND:20240110T100000Z\r\nRRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=MO;COUNT=" + std::to_string(1 + i % 50) +
            ";WKST=SU\r\nSUMMARY:Event " + n + "\r\nX-KEPT:" + n + "\r\nCATEGORIES:A,B\r\nEND:VEVENT\r\n";
  }
  text += "END:VCALENDAR\r\n";
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(text, document));
  ASSERT_EQ(document.EventCount(), 10000u);
  const std::string written = WriteIcsText(document);
  CalendarDocument again;
  ASSERT_TRUE(ReadIcsText(written, again));
  EXPECT_EQ(again.EventCount(), 10000u);
  // Compared with the first output, not with the source text, since the writer may order an
  // event's lines differently.
  EXPECT_EQ(WriteIcsText(again), written);
  // Unmodelled lines keep their order within the event through both rounds: X-KEPT stood before
  // CATEGORIES in the source and is still first.
  EXPECT_EQ(U8(again.events.back().extraLines.front()), "X-KEPT:9999");
}

}  // namespace
}  // namespace quillet
