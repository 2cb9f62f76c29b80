// The C run-time's time calls as the Windows run-time has them, on the platform clock and the
// machine's time zone (time_zone.h), for code that calls them by name: crt::localtime etc.
// gmtime and localtime share one result per thread and refuse times before 1970 and after
// 3000-12-31 23:59:59 (nullptr, errno EINVAL); asctime writes the day with two digits
// ("Wed Jan 02 02:03:55 1980\n"); strftime uses the "C" locale's texts.
#pragma once

#include <cstddef>
#include <ctime>

namespace crt {

std::time_t time(std::time_t* out);
std::tm* gmtime(const std::time_t* t);
std::tm* localtime(const std::time_t* t);
// Local fields to a time (tm_isdst > 0 daylight, 0 standard, < 0 as the zone says), normalising
// the fields; -1 for a time out of range.
std::time_t mktime(std::tm* t);
// The same for UTC fields.
std::time_t _mkgmtime(std::tm* t);
std::size_t strftime(char* out, std::size_t size, const char* format, const std::tm* t);
char* asctime(const std::tm* t);
char* ctime(const std::time_t* t);

// The zone is read afresh by every call, so _tzset has nothing to load; it exists for callers.
void _tzset();
// Seconds west of UTC of standard time, whether the zone has daylight saving, and the daylight
// bias in seconds (negative for a zone that moves its clock ahead). 0 on success.
int _get_timezone(long* seconds);
int _get_daylight(int* hours);
int _get_dstbias(long* seconds);

}  // namespace crt
