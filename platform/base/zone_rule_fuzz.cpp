// Zone rules come from the environment and from the host's zoneinfo file: whatever parses must
// format to a rule that parses to the same text again, and conversions with it stay defined.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/calendar.h"
#include "platform/base/time_zone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto zone = platform::timezone::ParseRule(text);
  if (!zone) return 0;
  const auto formatted = platform::timezone::FormatRule(*zone);
  const auto again = platform::timezone::ParseRule(formatted);
  if (!again || platform::timezone::FormatRule(*again) != formatted) std::abort();
  for (std::int64_t year : {1601, 1999, 2024, 30000}) {
    const std::int64_t ticks = platform::calendar::DaysFromCivil(static_cast<int>(year), 6, 1) *
                               platform::calendar::kTicksPerDay;
    platform::timezone::BiasAt(*zone, ticks);
    platform::timezone::BiasForLocal(*zone, ticks);
  }
  return 0;
}
