#include <cmath>

#include "platform/base/calendar.h"

using namespace platform::calendar;

namespace {

constexpr double kFirstDate = -657'434.0;   // 0100-01-01
constexpr double kEndDate = 2'958'466.0;    // 10000-01-01
constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t OleEpochDays() { return DaysFromCivil(1899, 12, 30); }

}  // namespace

INT SystemTimeToVariantTime(LPSYSTEMTIME st, DATE* variantTime) {
  if (!st || !variantTime || st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59)
    return FALSE;
  const auto days = static_cast<double>(DaysFromCivil(st->wYear, st->wMonth, st->wDay) - OleEpochDays());
  const double fraction = static_cast<double>(st->wHour * 3600 + st->wMinute * 60 + st->wSecond) /
                          static_cast<double>(kSecondsPerDay);
  // Before the epoch the whole part counts days back and the fraction still runs forward.
  *variantTime = days >= 0 ? days + fraction : days - fraction;
  return TRUE;
}

INT VariantTimeToSystemTime(DATE variantTime, LPSYSTEMTIME st) {
  if (!st || !(variantTime >= kFirstDate && variantTime < kEndDate)) return FALSE;
  const double whole = std::trunc(variantTime);
  std::int64_t seconds = std::llround(std::fabs(variantTime - whole) * static_cast<double>(kSecondsPerDay));
  std::int64_t days = static_cast<std::int64_t>(whole);
  if (seconds >= kSecondsPerDay) {
    ++days;
    seconds -= kSecondsPerDay;
  }
  const std::int64_t absolute = OleEpochDays() + days;
  const Civil c = CivilFromDays(absolute);
  if (c.year < 100 || c.year > 9999) return FALSE;
  st->wYear = static_cast<WORD>(c.year);
  st->wMonth = static_cast<WORD>(c.month);
  st->wDay = static_cast<WORD>(c.day);
  st->wDayOfWeek = static_cast<WORD>(DayOfWeek(absolute));
  st->wHour = static_cast<WORD>(seconds / 3600);
  st->wMinute = static_cast<WORD>(seconds / 60 % 60);
  st->wSecond = static_cast<WORD>(seconds % 60);
  st->wMilliseconds = 0;
  return TRUE;
}
