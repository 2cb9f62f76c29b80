/*
 * Holds the process's time zone and converts between UTC and local time with it. The zone is
 * loaded on first use and handed out as a copy, so calculations run without the lock. A conversion
 * picks a bias by turning the zone's two transition rules into ticks for the year in question and
 * seeing whether the time falls between them. It then adds the bias to get UTC or subtracts it to
 * get local time. The Windows calls at the end wrap this with parameter checks and SetLastError.
 */
#include "platform/base/time_zone.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"

namespace platform::timezone {

namespace {

using namespace platform::calendar;

constexpr const char* kEnvironmentVariable = "PLATFORM_TIMEZONE";

struct MachineZone {
  std::mutex lock;
  TIME_ZONE_INFORMATION zone{};
};

// The zeroed biases make local time equal UTC, and the zero months mean no daylight saving. Each
// name takes 27 of the 32 units, its closing NUL included.
TIME_ZONE_INFORMATION Utc() {
  TIME_ZONE_INFORMATION zone{};
  const char16_t name[] = u"Coordinated Universal Time";
  std::copy(std::begin(name), std::end(name), zone.StandardName);
  std::copy(std::begin(name), std::end(name), zone.DaylightName);
  return zone;
}

MachineZone& State() {
  static MachineZone* state = [] {
    auto* s = new MachineZone;  // lives for the process, usable from any static
    std::optional<TIME_ZONE_INFORMATION> zone;
    // An empty value or one that does not parse counts as unset, and the host's zone is tried
    // next.
    if (const char* env = std::getenv(kEnvironmentVariable); env && *env) zone = ParseRule(env);
    if (!zone) zone = HostZone();
    s->zone = zone ? *zone : Utc();
    return s;
  }();
  return *state;
}

// Where a transition falls in a year, in local ticks (on the clock in force before it), or
// nullopt when the rule names no date in that year.
std::optional<std::int64_t> TransitionInYear(const SYSTEMTIME& rule, int year) {
  // Month 0 is how a zone says it has no transition, so it ends here as well.
  if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wHour > 23 || rule.wMinute > 59 || rule.wSecond > 59)
    return std::nullopt;
  int day;
  if (rule.wYear != 0) {
    if (rule.wYear != year) return std::nullopt;
    day = rule.wDay;
  } else {
    if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6) return std::nullopt;
    const int firstWeekday = DayOfWeek(DaysFromCivil(year, rule.wMonth, 1));
    // Finds the first such weekday of the month, then adds whole weeks. For the last Sunday of
    // October 2025, the 1st is a Wednesday (3), so the first Sunday is 1 + (0 - 3 + 7) % 7 = 5.
    // Week 5 adds 28 to give 33, and the loop steps back to 26.
    day = 1 + (rule.wDayOfWeek - firstWeekday + 7) % 7 + (rule.wDay - 1) * 7;
    while (day > DaysInMonth(year, rule.wMonth)) day -= 7;  // week 5 is the last
  }
  // Catches absolute dates such as 31 June; a day worked out from a week is already within the
  // month.
  if (day < 1 || day > DaysInMonth(year, rule.wMonth)) return std::nullopt;
  return DaysFromCivil(year, rule.wMonth, day) * kTicksPerDay + rule.wHour * 3600 * kTicksPerSecond +
         rule.wMinute * kTicksPerMinute + rule.wSecond * kTicksPerSecond +
         rule.wMilliseconds * kTicksPerMillisecond;
}

int YearOf(std::int64_t ticks) {
  // Rounds down, not toward zero, so that tick -1 belongs to day -1, the last day of 1600.
  // Subtracting a bias from a time early in 1601 can give such a value.
  const std::int64_t days = ticks >= 0 ? ticks / kTicksPerDay : (ticks - kTicksPerDay + 1) / kTicksPerDay;
  return CivilFromDays(days).year;
}

// Whether t lies in the daylight period [start, end) of one year; start after end is a zone of
// the southern hemisphere, whose daylight period spans the new year.
bool InDaylightPeriod(std::int64_t t, std::int64_t start, std::int64_t end) {
  // In both forms the start tick is daylight and the end tick is not. With start in October and
  // end in April, January is before the end and so daylight, while July lies between end and start
  // and is not.
  return start < end ? (t >= start && t < end) : !(t >= end && t < start);
}

}  // namespace

TIME_ZONE_INFORMATION Machine() {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.zone;
}

void SetMachine(const TIME_ZONE_INFORMATION& zone) {
  auto& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.zone = zone;
  }
  // A child process rebuilds the zone from this text through ParseRule, so it gets only what the
  // rule can express. StandardBias, for one, arrives folded into Bias.
  setenv(kEnvironmentVariable, FormatRule(zone).c_str(), 1);
}

bool SetMachineRule(std::string_view rule) {
  const auto zone = ParseRule(rule);
  if (!zone) return false;
  SetMachine(*zone);
  return true;
}

bool HasDaylightSaving(const TIME_ZONE_INFORMATION& zone) {
  // Both dates are needed, since one transition alone does not bound a period.
  return zone.DaylightDate.wMonth != 0 && zone.StandardDate.wMonth != 0;
}

bool IsDaylightAt(const TIME_ZONE_INFORMATION& zone, std::int64_t utc) {
  if (!HasDaylightSaving(zone)) return false;
  // The rules are dated by the local year. With a bias of 300, 02:00 UTC on 1 January is still 31
  // December, so the old year's dates apply.
  const int year = YearOf(utc - zone.Bias * kTicksPerMinute);
  // For "CET-1CEST,M3.5.0/2,M10.5.0/3", Bias and DaylightBias are both -60. Spring's 02:00 moves
  // by -60 minutes and autumn's 03:00 by -120, so both changes come at 01:00 UTC.
  const auto start = TransitionInYear(zone.DaylightDate, year);
  const auto end = TransitionInYear(zone.StandardDate, year);
  if (!start || !end) return false;
  // Spring's date is on the standard clock, autumn's on the daylight clock.
  return InDaylightPeriod(utc, *start + (zone.Bias + zone.StandardBias) * kTicksPerMinute,
                          *end + (zone.Bias + zone.DaylightBias) * kTicksPerMinute);
}

LONG BiasAt(const TIME_ZONE_INFORMATION& zone, std::int64_t utc) {
  return zone.Bias + (IsDaylightAt(zone, utc) ? zone.DaylightBias : zone.StandardBias);
}

LONG BiasForLocal(const TIME_ZONE_INFORMATION& zone, std::int64_t local, bool* daylight) {
  bool dst = false;
  if (HasDaylightSaving(zone)) {
    const int year = YearOf(local);
    const auto start = TransitionInYear(zone.DaylightDate, year);
    const auto end = TransitionInYear(zone.StandardDate, year);
    // The transition dates are already wall-clock times, so they are compared as they stand. That
    // is what makes skipped and repeated times read as daylight: with changes at 02:00 and 03:00,
    // 02:30 is past the start in spring and still before the end in autumn.
    dst = start && end && InDaylightPeriod(local, *start, *end);
  }
  if (daylight) *daylight = dst;
  return zone.Bias + (dst ? zone.DaylightBias : zone.StandardBias);
}

}  // namespace platform::timezone

using namespace platform::calendar;
namespace tz = platform::timezone;

namespace {

BOOL InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Ticks moved by a bias, kept within what a FILETIME holds.
std::optional<std::int64_t> Shift(std::int64_t ticks, std::int64_t minutes) {
  const std::int64_t shifted = ticks + minutes * kTicksPerMinute;
  // Ticks count from the start of 1601, so 00:30 on that day with a bias of -60 has no result.
  if (shifted < 0) return std::nullopt;
  return shifted;
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
  if (!zone) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  *zone = tz::Machine();
  // The caller's zone is already filled in by now, and the answer is worked out from that same
  // copy, so the two agree even if the machine's zone is changed meanwhile.
  if (!tz::HasDaylightSaving(*zone)) return TIME_ZONE_ID_UNKNOWN;
  return tz::IsDaylightAt(*zone, platform::clock::NowFileTime()) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

void GetLocalTime(LPSYSTEMTIME localTime) {
  // One reading of the clock serves both as the time and for choosing its bias, so a transition
  // cannot fall between them.
  const std::int64_t now = platform::clock::NowFileTime();
  *localTime = SystemTimeFromTicks(now - tz::BiasAt(tz::Machine(), now) * kTicksPerMinute);
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (!fileTime || !localFileTime) return InvalidParameter();
  // A January time converted in July therefore gets July's bias. LocalFileTimeToFileTime undoes
  // this exactly as long as the bias has not changed in between.
  const LONG bias = tz::BiasAt(tz::Machine(), platform::clock::NowFileTime());
  const auto local = Shift(Ticks(*fileTime), -bias);
  if (!local) return InvalidParameter();
  *localFileTime = ToFileTime(*local);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  if (!fileTime || !localFileTime) return InvalidParameter();
  const LONG bias = tz::BiasAt(tz::Machine(), platform::clock::NowFileTime());
  const auto utc = Shift(Ticks(*localFileTime), bias);
  if (!utc) return InvalidParameter();
  *fileTime = ToFileTime(*utc);
  return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime) {
  // Null pointers and a date that cannot be converted both end as nullopt, so one check covers
  // them and nothing null is read.
  const auto utc = universalTime && localTime ? TicksFromSystemTime(*universalTime) : std::nullopt;
  if (!utc) return InvalidParameter();
  const TIME_ZONE_INFORMATION z = zone ? *zone : tz::Machine();
  const auto local = Shift(*utc, -tz::BiasAt(z, *utc));
  if (!local) return InvalidParameter();
  *localTime = SystemTimeFromTicks(*local);
  return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime,
                                     LPSYSTEMTIME universalTime) {
  const auto local = universalTime && localTime ? TicksFromSystemTime(*localTime) : std::nullopt;
  if (!local) return InvalidParameter();
  const TIME_ZONE_INFORMATION z = zone ? *zone : tz::Machine();
  // The bias is chosen from the wall-clock time, so a trip from UTC and back can lose an hour in
  // autumn. In the CET zone, 01:30 UTC on the day of the change is 02:30 standard time, which
  // reads here as daylight time and returns 00:30 UTC.
  const auto utc = Shift(*local, tz::BiasForLocal(z, *local));
  if (!utc) return InvalidParameter();
  *universalTime = SystemTimeFromTicks(*utc);
  return TRUE;
}
