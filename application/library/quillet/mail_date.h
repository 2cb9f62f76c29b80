// The RFC 822 date of mail headers. Both directions use the zone offset in force at the date
// itself, not today's.
#pragma once

#include <string>
#include <string_view>

#include "application/library/quillet/local_time.h"

namespace quillet {

struct TimeZoneOffset {
  int negative = 0;  // 1 west of UTC
  int hours = 0;
  int minutes = 0;
};

// The machine zone's offset from UTC at a local date.
TimeZoneOffset GetTimeZoneOffset(DATE local);
// A local date of a Date header value, or 0 when it cannot be read.
DATE ParseMailDate(std::string_view text);
// "Tue, 15 Dec 2026 11:49:18 +0100" of a local date.
std::string FormatMailDate(DATE local);

}  // namespace quillet
