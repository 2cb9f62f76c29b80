// Dates of the records: OLE automation dates (days since 1899-12-30) in local time, whole
// seconds. Local and UTC are converted by the machine zone's rule for the date converted, so an
// item in the other season than today keeps its hour.
#pragma once

#include <cstdint>
#include <optional>

#include "application/library/suite_api.h"
#include "platform/base/calendar.h"

namespace quillet {

// Exported.
SUITE_API DATE GetLocalTimeFromUTCTime(DATE utc);
SUITE_API DATE GetUTCTimeFromLocalTime(DATE local);

// The same, keeping 0 (no date) as 0.
DATE LocalFromUtcOrZero(DATE utc);
DATE UtcFromLocalOrZero(DATE local);

struct DateFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The fields of a date (to the nearest second), or nullopt outside the years 100 to 9999.
std::optional<DateFields> SplitDate(DATE date);
// A date of valid fields, or nullopt.
std::optional<DATE> MakeDate(const DateFields& fields);

// Whole seconds from first to second, both local times; a date before 1900 counts as second 0.
std::int64_t SecondsBetween(DATE first, DATE second);
// The local date that many seconds earlier.
DATE SubtractSeconds(DATE date, std::int64_t seconds);

// The date at midnight and the time of day (a date on 1899-12-30).
DATE DatePart(DATE date);
DATE TimeOfDay(DATE date);

}  // namespace quillet
