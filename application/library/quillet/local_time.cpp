#include "application/library/quillet/local_time.h"

#include <cmath>

#include "platform/base/time_zone.h"

namespace quillet {

namespace {

std::optional<SYSTEMTIME> ToSystemTime(DATE date) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return std::nullopt;
  return st;
}

std::optional<DATE> FromSystemTime(SYSTEMTIME st) {
  st.wMilliseconds = 0;
  DATE date = 0;
  if (!SystemTimeToVariantTime(&st, &date)) return std::nullopt;
  return date;
}

// Local fields to seconds since 1970 UTC, daylight saving as the zone has it at that time.
std::optional<std::int64_t> LocalSeconds(DATE date) {
  const auto local = ToSystemTime(date);
  if (!local || local->wYear < 1900) return std::nullopt;
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &*local, &utc)) return std::nullopt;
  const auto ticks = platform::calendar::TicksFromSystemTime(utc);
  if (!ticks) return std::nullopt;
  return (*ticks - platform::calendar::kUnixEpochTicks) / platform::calendar::kTicksPerSecond;
}

}  // namespace

DATE GetLocalTimeFromUTCTime(DATE utc) {
  const auto st = ToSystemTime(utc);
  SYSTEMTIME local{};
  if (!st || !SystemTimeToTzSpecificLocalTime(nullptr, &*st, &local)) return utc;
  return FromSystemTime(local).value_or(utc);
}

DATE GetUTCTimeFromLocalTime(DATE local) {
  const auto st = ToSystemTime(local);
  SYSTEMTIME utc{};
  if (!st || !TzSpecificLocalTimeToSystemTime(nullptr, &*st, &utc)) return local;
  return FromSystemTime(utc).value_or(local);
}

DATE LocalFromUtcOrZero(DATE utc) { return utc == 0 ? 0 : GetLocalTimeFromUTCTime(utc); }
DATE UtcFromLocalOrZero(DATE local) { return local == 0 ? 0 : GetUTCTimeFromLocalTime(local); }

std::optional<DateFields> SplitDate(DATE date) {
  const auto st = ToSystemTime(date);
  if (!st) return std::nullopt;
  return DateFields{st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond};
}

std::optional<DATE> MakeDate(const DateFields& f) {
  if (f.year < 100 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > platform::calendar::DaysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || f.second < 0 || f.second > 59)
    return std::nullopt;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(f.year);
  st.wMonth = static_cast<WORD>(f.month);
  st.wDay = static_cast<WORD>(f.day);
  st.wHour = static_cast<WORD>(f.hour);
  st.wMinute = static_cast<WORD>(f.minute);
  st.wSecond = static_cast<WORD>(f.second);
  return FromSystemTime(st);
}

std::int64_t SecondsBetween(DATE first, DATE second) {
  return LocalSeconds(second).value_or(0) - LocalSeconds(first).value_or(0);
}

DATE SubtractSeconds(DATE date, std::int64_t seconds) {
  const auto start = LocalSeconds(date);
  if (!start) return date;
  const std::int64_t ticks =
      (*start - seconds) * platform::calendar::kTicksPerSecond + platform::calendar::kUnixEpochTicks;
  if (ticks < 0) return date;
  const SYSTEMTIME utc = platform::calendar::SystemTimeFromTicks(ticks);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return date;
  return FromSystemTime(local).value_or(date);
}

DATE DatePart(DATE date) { return std::floor(date); }
DATE TimeOfDay(DATE date) { return date - std::floor(date); }

}  // namespace quillet
