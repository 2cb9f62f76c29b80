// The in-memory form of an iCalendar 2.0 file of the Windows Calendar store: its time-zone
// definitions and its events. What the records do not model (other components, unknown
// properties, nested blocks) is kept as raw unfolded lines so that writing the document back
// loses none of the user's calendar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <utility>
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

// A list of rule values with N slots: the entries are the slots before the first kUnsetValue,
// and every later slot reads as kUnsetValue. Only the entries are stored (a rule is small, and a
// calendar of thousands of events does not carry thousands of empty slots each), so a value
// written to a slot beyond the first unset one is not kept: lists are filled from the front.
template <std::size_t N>
class RuleList {
 public:
  // A writable slot.
  class Slot {
   public:
    Slot(RuleList& list, std::size_t index) : list_(list), index_(index) {}
    Slot& operator=(std::int32_t value) {
      list_.Set(index_, value);
      return *this;
    }
    operator std::int32_t() const { return std::as_const(list_)[index_]; }

   private:
    RuleList& list_;
    std::size_t index_;
  };

  static constexpr std::size_t size() { return N; }
  std::int32_t operator[](std::size_t index) const { return index < values_.size() ? values_[index] : kUnsetValue; }
  Slot operator[](std::size_t index) { return Slot(*this, index); }
  std::int32_t back() const { return (*this)[N - 1]; }
  std::span<const std::int32_t> entries() const { return values_; }
  // Every slot set to the value (kUnsetValue empties the list).
  void fill(std::int32_t value) { values_.assign(value == kUnsetValue ? 0 : N, value); }
  void Set(std::size_t index, std::int32_t value) {
    if (value == kUnsetValue) {
      if (index < values_.size()) values_.resize(index);
    } else if (index < values_.size()) {
      values_[index] = value;
    } else if (index == values_.size() && index < N) {
      values_.push_back(value);
    }
  }

 private:
  std::vector<std::int32_t> values_;
};

template <std::size_t N>
std::span<const std::int32_t> Entries(const RuleList<N>& list) {
  return list.entries();
}

// An RRULE. A default rule is the empty one: no recurrence, interval 1.
struct RecurrenceRule {
  int frequency = kNoRecurrence;
  int count = 0;  // 0 when absent
  int interval = 1;
  DateTimeParts until;  // all zero when absent
  int weekdayMask = 0;  // BYDAY days: Sunday 1, Monday 2, ... Saturday 64
  int weekStart = 1;  // WKST: day number, 1 Sunday to 7 Saturday; 0 for a rule read without one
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
