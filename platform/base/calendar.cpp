/*
 * Converts between tick counts, day numbers and calendar fields, and builds the Windows calls on
 * top. Fields become a day number through DaysFromCivil and then ticks; the way back splits ticks
 * into days and a rest, and CivilFromDays undoes the first step. The exported functions check
 * their input, report failure through SetLastError and leave the output untouched then.
 */
#include "platform/base/calendar.h"

#include "platform/base/clock.h"
#include "platform/base/errors.h"

namespace platform::calendar {

namespace {

// Days from 0000-03-01 (proleptic Gregorian) to 1601-01-01.
constexpr std::int64_t kDaysTo1601 = 584'694;

// Rounds down where plain division rounds toward zero. January of year 0 counts as year -1 below,
// and FloorDiv(-1, 400) is -1, which leaves year 399 of the era before.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The 0 also makes a day of 1 or more too large for a month that does not exist.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Counts in 400-year eras of a calendar whose years start on 1 March, so that the leap day ends
// the year.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
  // From March on, month lengths repeat every five months with 153 days, and the formula gives the
  // days before a month: 0 for March, 155 / 5 = 31 for April, 308 / 5 = 61 for May.
  const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + dayOfEra - kDaysTo1601;
}

Civil CivilFromDays(std::int64_t days) {
  const std::int64_t z = days + kDaysTo1601;
  const std::int64_t era = FloorDiv(z, 146'097);
  const std::int64_t dayOfEra = z - era * 146'097;
  // Takes out the leap days before dividing by 365. Day 1460 is the 29 February that ends the
  // fourth year: 1460 / 365 would give year 4, but (1460 - 1) / 365 gives 3. The last term does
  // the same for day 146'096, the end of the era.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

// The added 7 keeps the remainder from going negative: day -1 gives (-1 + 7 + 1) % 7 = 0, a
// Sunday.
int DayOfWeek(std::int64_t days) {
  // 1601-01-01 was a Monday.
  return static_cast<int>((days % 7 + 7 + 1) % 7);
}

std::optional<std::int64_t> TicksFromSystemTime(const SYSTEMTIME& st) {
  // 30827 is the last year that fits as a whole in signed 64-bit ticks.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return std::nullopt;
  const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  return days * kTicksPerDay + st.wHour * 3600 * kTicksPerSecond + st.wMinute * kTicksPerMinute +
         st.wSecond * kTicksPerSecond + st.wMilliseconds * kTicksPerMillisecond;
}

SYSTEMTIME SystemTimeFromTicks(std::int64_t ticks) {
  // Needs ticks of 0 or more: division rounds toward zero, so a negative count would leave a
  // negative rest for the time fields.
  const std::int64_t days = ticks / kTicksPerDay;
  std::int64_t rest = ticks % kTicksPerDay;
  const Civil c = CivilFromDays(days);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDay = static_cast<WORD>(c.day);
  st.wDayOfWeek = static_cast<WORD>(DayOfWeek(days));
  st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  st.wMinute = static_cast<WORD>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  st.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  st.wMilliseconds = static_cast<WORD>((rest % kTicksPerSecond) / kTicksPerMillisecond);
  return st;
}

}  // namespace platform::calendar

using namespace platform::calendar;

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (!fileTime || !systemTime || Ticks(*fileTime) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = SystemTimeFromTicks(Ticks(*fileTime));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  const auto ticks = systemTime && fileTime ? TicksFromSystemTime(*systemTime) : std::nullopt;
  if (!ticks) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = ToFileTime(*ticks);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  // Compared unsigned, unlike Ticks, so a value with the top bit set sorts last instead of first.
  const auto x = (static_cast<std::uint64_t>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
  const auto y = (static_cast<std::uint64_t>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
  return x < y ? -1 : x > y ? 1 : 0;
}

void GetSystemTime(LPSYSTEMTIME systemTime) { *systemTime = SystemTimeFromTicks(platform::clock::NowFileTime()); }
