// The in-memory form of an iCalendar 2.0 file of the Windows Calendar store: its time-zone
// definitions and its events. What the records do not model (other components, unknown
// properties, nested blocks) is kept as raw unfolded lines so that writing the document back
// loses none of the user's calendar.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <vector>

#include "application/library/quillet/local_time.h"
#include "application/library/quillet/wide_text.h"

namespace quillet {

// Marks an empty slot of a rule list and an unset number.
inline constexpr std::int32_t kUnsetValue = 0x7F7F7F7F;

struct TimeZoneDefinition;

// A date or date-time as read from the text.
// The calendar fields are those of DateFields.
struct DateTimeParts : DateFields {
  bool utc = false;
  bool dateOnly = false;
  const TimeZoneDefinition* timeZone = nullptr;  // named by the value's TZID parameter
};

enum Frequency : int {
  kSecondly = 0,
  kMinutely = 1,
  kHourly = 2,
  kDaily = 3,
  kWeekly = 4,
  kMonthly = 5,
  kYearly = 6,
  kNoRecurrence = 7,
};

// A list of rule values: the entries are the slots before the first kUnsetValue, so a list holds
// at most N - 1 values.
template <std::size_t N>
using RuleList = std::array<std::int32_t, N>;

template <std::size_t N>
std::span<const std::int32_t> Entries(const RuleList<N>& list) {
  std::size_t n = 0;
  while (n < N && list[n] != kUnsetValue) ++n;
  return {list.data(), n};
}

// An RRULE. A default rule is the empty one: no recurrence, interval 1.
struct RecurrenceRule {
  int frequency = kNoRecurrence;
  int count = 0;  // 0 when absent
  int interval = 1;
  DateTimeParts until;  // all zero when absent
  int weekdayMask = 0;  // BYDAY days: Sunday 1, Monday 2, ... Saturday 64
  DATE startInstant = 0;  // the event's start instant
  RuleList<61> bySecond;
  RuleList<61> byMinute;
  RuleList<25> byHour;
  RuleList<364> byDay;  // sign * (ordinal * 8 + day), days 1 Sunday to 7 Saturday
  RuleList<32> byMonthDay;
  RuleList<367> byYearDay;
  RuleList<54> byWeekNo;
  RuleList<13> byMonth;
  RuleList<367> bySetPos;

  RecurrenceRule();
};

// One STANDARD or DAYLIGHT block.
struct TimeZoneObservance {
  bool standard = true;
  DateTimeParts dtStart;
  RecurrenceRule rule;  // no recurrence until an RRULE is read
  std::vector<DateTimeParts> rdates;
  WString tzName;
  std::int32_t offsetFrom = 0;  // seconds east of UTC
  std::int32_t offsetTo = 0;
};

// One VTIMEZONE.
struct TimeZoneDefinition {
  WString tzid;
  std::vector<TimeZoneObservance> observances;
  bool daylightSeen = false;
  WStringList rawLines;  // the block as read, for writing back
};

// One VEVENT.
struct CalendarEvent {
  WString classText;
  WString description;
  DATE timeStamp = 0;
  int allDay = 0;
  WString location;
  WString priority;
  WString summary;
  WString status;
  WString uid;
  WString url;
  int reminderOffset = 0;  // minutes from the start; negative is before it
  int alarm = 0;
  DateTimeParts dtStart;
  DATE startInstant = 0;  // UTC for a timed event, the local date for an all-day event
  DateTimeParts dtEnd;
  DATE endInstant = 0;
  WString ownText;  // the event's text as last written for it
  RecurrenceRule rule;
  WStringList extraLines;  // properties and nested blocks that the fields do not hold
};

// The time-zone definitions and events of one file. The events' parts point into the
// definitions, so a document moves but is never copied.
class CalendarDocument {
 public:
  CalendarDocument() = default;
  CalendarDocument(CalendarDocument&&) = default;
  CalendarDocument& operator=(CalendarDocument&&) = default;
  CalendarDocument(const CalendarDocument&) = delete;
  CalendarDocument& operator=(const CalendarDocument&) = delete;

  std::list<TimeZoneDefinition> timeZones;
  std::list<CalendarEvent> events;  // in file order; new events at the end
  WStringList otherComponents;  // raw lines of components that are not events or zones
  WStringList calendarProperties;  // raw lines of the calendar's own properties but VERSION and PRODID
  bool changed = false;  // an event was written or removed since the file was read

  // The definition of a TZID (compared exactly), or null.
  const TimeZoneDefinition* FindTimeZone(std::u16string_view tzid) const;
  TimeZoneDefinition& AddTimeZone(std::u16string_view tzid);
  CalendarEvent& AppendEvent();
  // Removes the event at the position; returns the position after it.
  std::list<CalendarEvent>::iterator RemoveEvent(std::list<CalendarEvent>::iterator event);
  std::size_t EventCount() const { return events.size(); }
};

}  // namespace quillet
