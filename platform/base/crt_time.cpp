#include "platform/base/crt_time.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/time_zone.h"

namespace crt {

namespace {

using namespace platform::calendar;
namespace tz = platform::timezone;

constexpr std::time_t kMaxTime = 32'535'215'999;  // 3000-12-31 23:59:59

thread_local std::tm t_result;
thread_local char t_text[32];

bool InRange(std::time_t t) { return t >= 0 && t <= kMaxTime; }

std::tm* Fill(std::int64_t ticks, bool daylight, long gmtOffset) {
  const SYSTEMTIME st = SystemTimeFromTicks(ticks);
  std::tm& out = t_result;
  out = {};
  out.tm_year = st.wYear - 1900;
  out.tm_mon = st.wMonth - 1;
  out.tm_mday = st.wDay;
  out.tm_hour = st.wHour;
  out.tm_min = st.wMinute;
  out.tm_sec = st.wSecond;
  out.tm_wday = st.wDayOfWeek;
  out.tm_yday = static_cast<int>(ticks / kTicksPerDay - DaysFromCivil(st.wYear, 1, 1));
  out.tm_isdst = daylight ? 1 : 0;
#ifdef __USE_MISC
  out.tm_gmtoff = gmtOffset;
#else
  (void)gmtOffset;
#endif
  return &out;
}

std::int64_t UnixToTicks(std::time_t t) { return kUnixEpochTicks + static_cast<std::int64_t>(t) * kTicksPerSecond; }

// The fields of a tm, normalised, as seconds since 1970 on their own clock; nullopt when they
// are far out of any range.
std::optional<std::int64_t> FieldSeconds(const std::tm& t) {
  constexpr std::int64_t kLimit = 1'000'000'000;
  if (t.tm_year < -kLimit || t.tm_year > kLimit || t.tm_mon < -kLimit || t.tm_mon > kLimit) return std::nullopt;
  std::int64_t year = t.tm_year + 1900LL;
  std::int64_t month = t.tm_mon;
  year += month >= 0 ? month / 12 : (month - 11) / 12;
  month = ((month % 12) + 12) % 12;
  if (year < 1601 || year > 30827) return std::nullopt;
  const std::int64_t days = DaysFromCivil(static_cast<int>(year), static_cast<int>(month) + 1, 1) -
                            DaysFromCivil(1970, 1, 1) + (t.tm_mday - 1LL);
  return days * 86'400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

std::time_t Invalid() {
  errno = EINVAL;
  return -1;
}

}  // namespace

std::time_t time(std::time_t* out) {
  const std::time_t now =
      static_cast<std::time_t>((platform::clock::NowFileTime() - kUnixEpochTicks) / kTicksPerSecond);
  if (out) *out = now;
  return now;
}

std::tm* gmtime(const std::time_t* t) {
  if (!t || !InRange(*t)) {
    errno = EINVAL;
    return nullptr;
  }
  return Fill(UnixToTicks(*t), false, 0);
}

std::tm* localtime(const std::time_t* t) {
  if (!t || !InRange(*t)) {
    errno = EINVAL;
    return nullptr;
  }
  const auto zone = tz::Machine();
  const std::int64_t utc = UnixToTicks(*t);
  const LONG bias = tz::BiasAt(zone, utc);
  const std::int64_t local = utc - bias * kTicksPerMinute;
  if (local < 0) {
    errno = EINVAL;
    return nullptr;
  }
  return Fill(local, tz::IsDaylightAt(zone, utc), -60L * bias);
}

std::time_t mktime(std::tm* t) {
  if (!t) return Invalid();
  const auto seconds = FieldSeconds(*t);
  if (!seconds) return Invalid();
  const auto zone = tz::Machine();
  LONG bias;
  if (t->tm_isdst < 0)
    bias = tz::BiasForLocal(zone, UnixToTicks(*seconds));
  else if (t->tm_isdst > 0 && tz::HasDaylightSaving(zone))
    bias = zone.Bias + zone.DaylightBias;
  else
    bias = zone.Bias + zone.StandardBias;
  const std::time_t result = static_cast<std::time_t>(*seconds + bias * 60LL);
  if (!InRange(result)) return Invalid();
  const std::tm* normalised = localtime(&result);
  if (!normalised) return Invalid();
  *t = *normalised;
  return result;
}

std::time_t _mkgmtime(std::tm* t) {
  if (!t) return Invalid();
  const auto seconds = FieldSeconds(*t);
  if (!seconds || !InRange(static_cast<std::time_t>(*seconds))) return Invalid();
  const auto result = static_cast<std::time_t>(*seconds);
  *t = *gmtime(&result);
  return result;
}

char* asctime(const std::tm* t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!t || t->tm_wday < 0 || t->tm_wday > 6 || t->tm_mon < 0 || t->tm_mon > 11 || t->tm_mday < 1 ||
      t->tm_mday > 31 || t->tm_hour < 0 || t->tm_hour > 23 || t->tm_min < 0 || t->tm_min > 59 || t->tm_sec < 0 ||
      t->tm_sec > 59 || t->tm_year < 0 || t->tm_year > 8099) {
    errno = EINVAL;
    return nullptr;
  }
  std::snprintf(t_text, sizeof t_text, "%s %s %02d %02d:%02d:%02d %04d\n", kDays[t->tm_wday], kMonths[t->tm_mon],
                t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, t->tm_year + 1900);
  return t_text;
}

char* ctime(const std::time_t* t) {
  const std::tm* local = localtime(t);
  return local ? crt::asctime(local) : nullptr;
}

void _tzset() {}

int _get_timezone(long* seconds) {
  if (!seconds) return EINVAL;
  const auto zone = tz::Machine();
  *seconds = 60L * (zone.Bias + zone.StandardBias);
  return 0;
}

int _get_daylight(int* hours) {
  if (!hours) return EINVAL;
  *hours = tz::HasDaylightSaving(tz::Machine()) ? 1 : 0;
  return 0;
}

int _get_dstbias(long* seconds) {
  if (!seconds) return EINVAL;
  const auto zone = tz::Machine();
  *seconds = tz::HasDaylightSaving(zone) ? 60L * (zone.DaylightBias - zone.StandardBias) : 0;
  return 0;
}

}  // namespace crt
