// The iCalendar reader, writer and mapping against independent peers: python3-icalendar with
// python3-dateutil, and libical through GObject introspection, run as Debian's /usr/bin/python3
// on temporary files (interop/ical_peer.py; tools/setup installs them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "application/library/quillet/ical_mapping.h"
#include "application/library/quillet/ical_reader.h"
#include "application/library/quillet/ical_writer.h"
#include "application/library/quillet/test_support.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

using testing::Date;
using testing::U8;
using testing::W;

class IcsInterop : public ::testing::Test {
 protected:
  IcsInterop() : dir_(platform::testing::MakeTempDir("quillet-ical-interop")) {}
  ~IcsInterop() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Save(const std::string& name, std::string_view content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }
  static std::string Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The peer's output lines; a peer that is missing or fails fails the test with its message.
  static std::vector<std::string> Peer(const std::string& arguments) {
    const std::string command = "/usr/bin/python3 " QUILLET_INTEROP_DIR "/ical_peer.py " + arguments + " 2>&1";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
      EXPECT_EQ(pclose(pipe), 0) << command << " failed (tools/setup installs the peers):\n" << text;
    } else {
      ADD_FAILURE() << "cannot run " << command;
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  std::filesystem::path dir_;
  platform::testing::TempMachine machine_;
  testing::ZoneScope zone_{testing::kCentralEurope};
};

constexpr const char* kUserCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Someone//Calendar//EN\r\nX-WR-CALNAME:Home\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:team@example.org\r\nDTSTAMP:20230701T120000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20231023T100000\r\nDURATION:PT1H30M\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=3\r\nEXDATE;TZID=Europe/Berlin:20231113T100000\r\n"
    "ATTENDEE;CN=\"Doe, Jane\":mailto:jane@example.org\r\nSUMMARY:Team\r\nEND:VEVENT\r\n"
    "BEGIN:VTODO\r\nUID:todo@example.org\r\nDTSTAMP:20230701T120000Z\r\nSUMMARY:Buy milk\r\nEND:VTODO\r\n"
    "END:VCALENDAR\r\n";

TEST_F(IcsInterop, CalendarsWeWriteReadTheSameInBothPeers) {
  CalendarDocument document;
  ASSERT_TRUE(ReadIcsText(kUserCalendar, document));

  CalendarItem weekly;  // a record from the phone, as the store writes it
  weekly.subject = W("Réunion; équipe, weekly");
  weekly.body = u"two\r\nlines";
  weekly.location = u"Room 1";
  weekly.start = Date(2024, 1, 10, 10);
  weekly.end = Date(2024, 1, 10, 11, 30);
  weekly.reminderMinutesBeforeStart = 90;
  weekly.reminderSet = 1;
  weekly.hasRecurrence = 1;
  weekly.recurrence.recurrenceType = 1;
  weekly.recurrence.interval = 2;
  weekly.recurrence.dayOfWeekMask = 8 | 32;
  weekly.recurrence.occurrences = 6;
  CalendarEvent& first = document.AppendEvent();
  first.uid = u"weekly@quillet";
  CalendarItemToEvent(weekly, first);

  CalendarItem monthly;
  monthly.subject = W(std::string(120, 'x'));  // folded
  monthly.start = Date(2024, 1, 26, 20, 30);
  monthly.end = Date(2024, 1, 26, 21, 30);
  monthly.hasRecurrence = 1;
  monthly.recurrence.recurrenceType = 3;
  monthly.recurrence.interval = 1;
  monthly.recurrence.dayOfWeekMask = 32;
  monthly.recurrence.instance = 5;
  monthly.recurrence.patternEndDate = Date(2024, 6, 28);
  CalendarEvent& second = document.AppendEvent();
  second.uid = u"monthly@quillet";
  CalendarItemToEvent(monthly, second);

  CalendarItem birthday;
  birthday.subject = u"Birthday";
  birthday.allDayEvent = 1;
  birthday.start = Date(2024, 3, 15);
  birthday.end = Date(2024, 3, 16);
  birthday.hasRecurrence = 1;
  birthday.recurrence.recurrenceType = 5;
  birthday.recurrence.interval = 12;
  birthday.recurrence.monthOfYear = 3;
  birthday.recurrence.dayOfMonth = 15;
  birthday.recurrence.noEndDate = -1;
  CalendarEvent& third = document.AppendEvent();
  third.uid = u"birthday@quillet";
  CalendarItemToEvent(birthday, third);

  const std::string file = Save("ours.ics", WriteIcsText(document));
  const std::vector<std::string> expected = {
      // At 10:00 in Berlin on either side of the change to winter time.
      "[\"team@example.org\", \"Team\", \"\", \"\", \"20231023T080000Z\", \"20231023T093000Z\", [], "
      "[\"20231023T080000Z\", \"20231030T090000Z\", \"20231106T090000Z\"]]",
      "[\"weekly@quillet\", \"R\\u00e9union; \\u00e9quipe, weekly\", \"two\\nlines\", \"Room 1\", "
      "\"20240110T090000Z\", \"20240110T103000Z\", [\"-PT1H30M\"], [\"20240110T090000Z\", \"20240112T090000Z\", "
      "\"20240124T090000Z\", \"20240126T090000Z\", \"20240207T090000Z\", \"20240209T090000Z\"]]",
      // The last Friday of each month up to and including 28 June.
      "[\"monthly@quillet\", \"" + std::string(120, 'x') + "\", \"\", \"\", \"20240126T193000Z\", "
      "\"20240126T203000Z\", [], [\"20240126T193000Z\", \"20240223T193000Z\", \"20240329T193000Z\", "
      "\"20240426T193000Z\", \"20240531T193000Z\", \"20240628T193000Z\"]]",
      "[\"birthday@quillet\", \"Birthday\", \"\", \"\", \"20240315\", \"20240316\", [], [\"20240315\", \"20250315\", \"20260315\"]]",
      "[\"components\", \"VTIMEZONE\", 1]",
      "[\"components\", \"VTODO\", 1]",
  };
  for (const char* peer : {"icalendar", "libical"}) {
    SCOPED_TRACE(peer);
    std::vector<std::string> lines = Peer(std::string("read ") + peer + " " + file);
    EXPECT_EQ(lines, expected) << Load(file);
  }
}

TEST_F(IcsInterop, CalendarsThePeersWriteAreReadWithTheSameInstants) {
  for (const char* peer : {"icalendar", "libical"}) {
    SCOPED_TRACE(peer);
    const std::string file = Path(std::string(peer) + ".ics");
    const std::vector<std::string> expected = Peer(std::string("write ") + peer + " " + file);
    ASSERT_EQ(expected.size(), 6u) << ::testing::PrintToString(expected);
    CalendarDocument document;
    ASSERT_TRUE(ReadIcsText(Load(file), document));
    std::vector<std::string> read;
    for (const CalendarEvent& event : document.events) {
      WString start;
      WString end;
      FormatDateTime(event.startInstant, start);
      FormatDateTime(event.endInstant, end);
      read.push_back("[\"" + U8(event.uid) + "\", \"" + U8(start) + "\", \"" + U8(end) + "\"]");
    }
    EXPECT_EQ(read, expected);
  }
}

TEST_F(IcsInterop, MappedRulesExpandAsTheOriginalsInDateutil) {
  // Rules of other calendars, read, turned into records and back, written: dateutil expands the
  // written rule over two years exactly as the original (days of the month above 28 aside,
  // where the record's pattern means the month's last day).
  const char* rules[] = {
      "FREQ=DAILY;COUNT=10",
      "FREQ=DAILY;INTERVAL=3;UNTIL=20240601T090000Z",
      "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=30",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20241231T235959Z",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=WE;COUNT=20",
      "FREQ=MONTHLY",
      "FREQ=MONTHLY;BYMONTHDAY=10",
      "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15;COUNT=8",
      "FREQ=MONTHLY;BYDAY=2TU",
      "FREQ=MONTHLY;BYDAY=-1FR;COUNT=12",
      "FREQ=MONTHLY;BYDAY=WE;BYSETPOS=-1",
      "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=3;UNTIL=20250101T000000Z",
      "FREQ=YEARLY",
      "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15",
      "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH",
      "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
  };
  std::string original = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  int n = 0;
  for (const char* rule : rules) {
    const bool allDay = n % 4 == 3;
    original += "BEGIN:VEVENT\r\nUID:rule-" + std::to_string(n++) + "\r\nDTSTAMP:20240101T000000Z\r\n";
    original += allDay ? "DTSTART;VALUE=DATE:20240110\r\nDTEND;VALUE=DATE:20240111\r\n"
                       : "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n";
    std::string text = rule;
    if (allDay) {
      const auto z = text.find("T090000Z");
      const auto y = text.find("T235959Z");
      const auto x = text.find("T000000Z");
      for (auto at : {z, y, x}) {
        if (at != std::string::npos) text.erase(at, 8);
      }
    }
    original += "RRULE:" + text + "\r\nEND:VEVENT\r\n";
  }
  original += "END:VCALENDAR\r\n";

  CalendarDocument read;
  ASSERT_TRUE(ReadIcsText(original, read));
  CalendarDocument mapped;
  for (const CalendarEvent& event : read.events) {
    CalendarItem item;
    EventToCalendarItem(event, item);
    CalendarEvent& copy = mapped.AppendEvent();
    copy.uid = event.uid;
    copy.timeStamp = event.timeStamp;
    CalendarItemToEvent(item, copy);
  }
  const std::string ours = Save("mapped.ics", WriteIcsText(mapped));
  const auto expected = Peer("expand " + Save("original.ics", original));
  ASSERT_EQ(expected.size(), std::size(rules));
  EXPECT_EQ(Peer("expand " + ours), expected) << Load(ours);
}

}  // namespace
}  // namespace quillet
