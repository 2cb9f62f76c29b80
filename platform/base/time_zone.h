// The machine's time zone and the local-time calls. A zone is a Windows rule: a bias (UTC =
// local + bias, in minutes), a standard and a daylight bias added to it, and the two transition
// dates as month, week of the month (5 = the last), day of the week and local time (or, with a
// year, one absolute date). The zone defaults to the host's; tests fix it per process, and child
// processes inherit it through the environment variable PLATFORM_TIMEZONE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// TIME_ZONE_ID_UNKNOWN for a zone without daylight saving, else whether it is in effect now.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone);
void GetLocalTime(LPSYSTEMTIME localTime);
// As on Windows these two apply the bias in effect now, not the one at the time converted.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
// With the daylight saving of the time converted; a null zone is the machine's. A local time in
// the hour skipped in spring reads as daylight time, one of the hour repeated in autumn as its
// first (daylight) occurrence.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime,
                                     LPSYSTEMTIME universalTime);

namespace platform::timezone {

TIME_ZONE_INFORMATION Machine();
void SetMachine(const TIME_ZONE_INFORMATION& zone);

// The zone as text, in the form of a POSIX TZ rule: "CET-1CEST,M3.5.0/2,M10.5.0/3" (offsets are
// hours west of UTC, "Mmonth.week.day/time" the transitions); names that are not plain letters are
// quoted in <>, and "Ayear.month.day/time" is an absolute date. The host's zone is read from the
// rule at the end of its zoneinfo file.
std::optional<TIME_ZONE_INFORMATION> ParseRule(std::string_view rule);
std::string FormatRule(const TIME_ZONE_INFORMATION& zone);
// Sets the machine's zone from a rule; false (and nothing changed) for a rule that does not parse.
bool SetMachineRule(std::string_view rule);
// The host's zone, when it can be read as a rule.
std::optional<TIME_ZONE_INFORMATION> HostZone();

bool HasDaylightSaving(const TIME_ZONE_INFORMATION& zone);
// Whether daylight time is in effect at a UTC instant (FILETIME ticks).
bool IsDaylightAt(const TIME_ZONE_INFORMATION& zone, std::int64_t utcTicks);
// The minutes to add to local time to get UTC at a UTC instant, or for a local time.
LONG BiasAt(const TIME_ZONE_INFORMATION& zone, std::int64_t utcTicks);
LONG BiasForLocal(const TIME_ZONE_INFORMATION& zone, std::int64_t localTicks, bool* daylight = nullptr);

}  // namespace platform::timezone
