// The iCalendar codec: reading and writing a calendar of 10,000 events (time zone, recurrences,
// reminders, kept attendee lines), beside libical parsing the same text into its components. And
// the Windows Calendar store applying one change to the user's calendar of those events (load,
// one write, write-back), beside libical parsing and serialising the same file.
#include <benchmark/benchmark.h>

#include <string>

#include "application/library/quillet/calendar_item.h"
#include "application/library/quillet/file_bytes.h"
#include "application/library/quillet/ical_reader.h"
#include "application/library/quillet/ical_writer.h"
#include "application/library/quillet/local_time.h"
#include "application/library/quillet/windows_calendar.h"
#include "platform/base/version.h"
#include "platform/files/files.h"
#include "platform/files/folder_layout.h"
#include "platform/files/shell_folders.h"
#include "platform/testing/temp_machine.h"

// Last: a C library with macros of its own.
#include <libical/ical.h>

namespace {

// CalendarStoreOneChange writes to the UID event-5000@bench, so this count has to stay above 5000
// for that event to exist in the text.
constexpr int kEvents = 10000;

// Builds the text on the first call and hands out the same string afterwards. The benchmarks first
// call it ahead of their timed loops, which keeps the building out of the measured time.
const std::string& CalendarText() {
  static const std::string text = [] {
    std::string t =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    for (int i = 0; i < kEvents; ++i) {
      const std::string n = std::to_string(i);
      // Runs from 10 to 27, so it has two digits and exists in both months used below: event 17
      // gets 27 and event 18 is back at 10.
      const std::string day = std::to_string(10 + i % 18);
      t += "BEGIN:VEVENT\r\nUID:event-" + n + "@bench\r\nDTSTAMP:20240101T120000Z\r\n";
      // Every fifth event is an all-day one in March. Its DTEND is exclusive and so names the
      // following day: event 35 has 35 % 18 = 17 and runs from 20240327 to 20240328.
      if (i % 5 == 0) {
        t += "DTSTART;VALUE=DATE:202403" + day + "\r\nDTEND;VALUE=DATE:202403" + std::to_string(11 + i % 18) + "\r\n";
      } else {
        // The timed events lie in July, where the DAYLIGHT part of the time zone above applies.
        t += "DTSTART;TZID=Europe/Berlin:202407" + day + "T100000\r\nDTEND;TZID=Europe/Berlin:202407" + day +
             "T113000\r\n";
      }
      if (i % 3 == 0) t += "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10\r\n";
      // The two recurrence conditions are independent, so multiples of 21, event 0 included, carry
      // both rules.
      if (i % 7 == 0) t += "RRULE:FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20251231T000000Z\r\n";
      // The text itself holds a backslash before the comma, and a backslash and an n in the
      // description, so a reader has escapes to resolve. The description line is left unfolded.
      t += "SUMMARY:Meeting number " + n + "\\, room " + day + "\r\n";
      t += "DESCRIPTION:First line\\nSecond line with some more text to make the line longer than seventy-"
           "five octets\r\n";
      t += "LOCATION:Building " + day + "\r\n";
      // The quoted name contains a comma, which must not be taken as a separator.
      if (i % 4 == 0) t += "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT:mailto:jane@example.org\r\n";
      // The reminder is a nested component with a DESCRIPTION of its own, apart from the event's.
      if (i % 2 == 0) t += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
      t += "END:VEVENT\r\n";
    }
    return t + "END:VCALENDAR\r\n";
  }();
  return text;
}

void IcsReadQuillet(benchmark::State& state) {
  const std::string& text = CalendarText();
  for (auto _ : state) {
    // A new document for each pass keeps events from piling up; its destruction is timed too, as
    // is the freeing of the tree in IcsParseLibical.
    quillet::CalendarDocument document;
    quillet::ReadIcsText(text, document);
    benchmark::DoNotOptimize(document.EventCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(IcsReadQuillet)->Unit(benchmark::kMillisecond);

void IcsWriteQuillet(benchmark::State& state) {
  quillet::CalendarDocument document;
  // Read once ahead of the loop, so that only the writing is timed.
  quillet::ReadIcsText(CalendarText(), document);
  for (auto _ : state) {
    std::string text = quillet::WriteIcsText(document);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(IcsWriteQuillet)->Unit(benchmark::kMillisecond);

void IcsParseLibical(benchmark::State& state) {
  const std::string& text = CalendarText();
  for (auto _ : state) {
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    benchmark::DoNotOptimize(icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT));
    icalcomponent_free(calendar);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(IcsParseLibical)->Unit(benchmark::kMillisecond);

void IcsWriteLibical(benchmark::State& state) {
  icalcomponent* calendar = icalparser_parse_string(CalendarText().c_str());
  for (auto _ : state) {
    // The _r form returns a buffer that the caller owns, hence the free in each pass.
    char* text = icalcomponent_as_ical_string_r(calendar);
    benchmark::DoNotOptimize(text);
    icalmemory_free_buffer(text);
  }
  icalcomponent_free(calendar);
}
BENCHMARK(IcsWriteLibical)->Unit(benchmark::kMillisecond);

// The user's calendar file on a machine with Windows Mail (Windows Vista), holding the calendar.
quillet::WString PlaceUserCalendar() {
  // The benchmark library may call a benchmark function several times while it settles the
  // iteration count. The machine is static and serves all those calls, while the calendar file is
  // written afresh on each.
  static platform::testing::TempMachine machine;
  platform::version::WindowsVersion vista;
  vista.major = 6;
  vista.minor = 0;
  platform::version::SetMachine(vista);
  WCHAR local[MAX_PATH];
  SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE);
  const quillet::WString folder = quillet::WString(local) + u"\\Microsoft\\Windows Calendar";
  // CreateDirectoryW makes one level at a time, so the parent comes first. On later calls both
  // folders exist already and the failure is ignored.
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + u"\\Calendars").c_str(), nullptr);
  const quillet::WString path = folder + u"\\Calendars\\" + platform::files::UserName() + u"'s Calendar.ics";
  quillet::WriteFileBytes(path, CalendarText());
  return path;
}

void CalendarStoreOneChange(benchmark::State& state) {
  const quillet::WString path = PlaceUserCalendar();
  quillet::CalendarItem item;
  item.subject = u"Moved";
  item.start = quillet::MakeDate({2024, 7, 12, 14, 0, 0}).value();
  item.end = quillet::MakeDate({2024, 7, 12, 15, 0, 0}).value();
  for (auto _ : state) {
    // The store is made inside the loop so that each pass pays for a load and a write-back. Later
    // passes start from the file the previous one left.
    quillet::WindowsMailCalendar store;
    int unused = 0;
    // Event 5000 starts out as an all-day event: 5000 % 18 = 14 gives 24 March. The item carries a
    // timed hour on 12 July instead.
    benchmark::DoNotOptimize(store.WriteItem(&item, &unused, "event-5000@bench"));
  }  // written back as the store ends
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CalendarText().size()));
}
BENCHMARK(CalendarStoreOneChange)->Unit(benchmark::kMillisecond);

// Works in memory throughout, so unlike CalendarStoreOneChange its time contains no file access.
void IcsParseAndSerialiseLibical(benchmark::State& state) {
  const std::string& text = CalendarText();
  for (auto _ : state) {
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    char* written = icalcomponent_as_ical_string_r(calendar);
    benchmark::DoNotOptimize(written);
    icalmemory_free_buffer(written);
    icalcomponent_free(calendar);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(IcsParseAndSerialiseLibical)->Unit(benchmark::kMillisecond);

}  // namespace
