// The value forms of iCalendar text: dates and date-times, their order and their OLE dates,
// conversion of local values to UTC, durations, UTC offsets and recurrence rules. Bad values are
// never reported: they only leave the records cleared.
#pragma once

#include <cstdint>
#include <string_view>

#include "application/library/quillet/ical_document.h"

namespace quillet {

// One parsed duration; all zero means none.
struct DurationParts {
  int negative = 0;
  int days = 0;
  int weeks = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// YYYYMMDD, YYYY-MM-DD, YYYYMMDDTHHMMSS[Z] or YYYY-MM-DDTHH:MM:SS[Z]. Fills the parts (a date
// leaves the time fields and the time zone as they were), or clears all of them.
void ParseDateTime(std::u16string_view text, DateTimeParts& parts);
// +1 when b is later than a, -1 when earlier, 0 when equal; a date counts as earlier than any
// date-time of the same day.
int CompareDateTime(const DateTimeParts& a, const DateTimeParts& b);
// The OLE date of the fields, flags and zone aside; 0 when they form no valid date.
DATE DateTimeToOleDate(const DateTimeParts& parts);
// Turns a local date-time into UTC in place, by its time zone's observance in force at that time,
// or by the machine zone's rule for that date when it has none. UTC values and dates stay as
// they are. Fields that form no valid date become -1 (second aside), marked UTC all the same.
void ConvertToUtc(DateTimeParts& parts);
// [+|-]P[nW|nD][T[nH][nM][nS]]: fills the parts, or clears all of them.
void ParseDuration(std::u16string_view text, DurationParts& parts);
// +hhmm or +hhmmss as seconds east of UTC; 0 when unreadable.
std::int32_t ParseUtcOffset(std::u16string_view text);
// The rule of an RRULE value; a part it cannot understand gives no recurrence.
RecurrenceRule ParseRecurrenceRule(std::u16string_view text);
void ResetRecurrenceRule(RecurrenceRule& rule);
// Now in UTC, to the second.
DATE CurrentUtcDate();

}  // namespace quillet
