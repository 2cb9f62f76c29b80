// Calendar time: FILETIME (100-nanosecond ticks since 1601-01-01 UTC) and SYSTEMTIME fields,
// MS-DOS dates and times, OLE automation dates. Local time and the machine's time zone are in
// time_zone.h; the current time comes from the platform clock.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/types.h"

using LPWORD = WORD*;
using DATE = double;  // OLE automation date: days since 1899-12-30, the fraction is the time of day

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
void GetSystemTime(LPSYSTEMTIME systemTime);

// MS-DOS date (day bits 0-4, month 5-8, year-1980 9-15) and time (seconds/2 bits 0-4, minutes
// 5-10, hours 11-15) of the fields as given (no zone conversion). Years 1980 to 2107; odd seconds
// are rounded down.
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, LPWORD fatDate, LPWORD fatTime);
BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME fileTime);

// Years 100 to 9999. Dates before 1899-12-30 are negative with a positive time fraction
// (-1.25 is 1899-12-29 06:00). Milliseconds are not carried into a DATE; a DATE is read to the
// nearest second.
INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, DATE* variantTime);
INT VariantTimeToSystemTime(DATE variantTime, LPSYSTEMTIME systemTime);

namespace platform::calendar {

inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
inline constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;  // 1970-01-01 00:00 UTC

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Days from 1601-01-01 to a date of the proleptic Gregorian calendar (negative before it).
std::int64_t DaysFromCivil(int year, int month, int day);
struct Civil {
  int year;
  int month;
  int day;
};
Civil CivilFromDays(std::int64_t days);
// 0 = Sunday.
int DayOfWeek(std::int64_t days);

inline std::int64_t Ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
inline FILETIME ToFileTime(std::int64_t ticks) {
  const auto v = static_cast<std::uint64_t>(ticks);
  return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// The ticks of valid fields (wDayOfWeek is ignored), or nullopt.
std::optional<std::int64_t> TicksFromSystemTime(const SYSTEMTIME& st);
// Fields of non-negative ticks, wDayOfWeek filled in.
SYSTEMTIME SystemTimeFromTicks(std::int64_t ticks);

}  // namespace platform::calendar
