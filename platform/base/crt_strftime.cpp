// strftime with the Windows run-time's "C" locale: %c is "%m/%d/%y %H:%M:%S", %x "%m/%d/%y",
// the '#' flag drops leading zeros (and asks %c and %x for the long date), %Z is the machine
// zone's name in the ANSI code page, %z its offset as +hhmm. An unknown conversion gives 0 and
// EINVAL, as does a result that does not fit with its terminator.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/base/crt_time.h"
#include "platform/base/text.h"
#include "platform/base/time_zone.h"

namespace crt {

namespace {

// Indexed by tm_wday and tm_mon, so Sunday and January come first. The short forms %a and %b are
// the first three letters.
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

int WeeksInIsoYear(int year) {
  // p gives the weekday of 31 December, with 0 for Sunday. A year has 53 weeks when it ends on a
  // Thursday (4) or begins on one, which means the year before ended on a Wednesday (3).
  auto p = [](int y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
  return 52 + ((p(year) == 4 || p(year - 1) == 3) ? 1 : 0);
}

// The ISO 8601 week number and the year it belongs to.
std::pair<int, int> IsoWeek(const std::tm& t) {
  const int year = t.tm_year + 1900;
  const int mondayBased = (t.tm_wday + 6) % 7;
  // Friday 1 January 2021 has tm_yday 0 and mondayBased 4, so (0 - 4 + 10) / 7 = 0 and the day
  // falls in week 53 of 2020. Tuesday 31 December 2024 gives (365 - 1 + 10) / 7 = 53, but 2024 has
  // 52 weeks, so it is week 1 of 2025.
  const int week = (t.tm_yday - mondayBased + 10) / 7;
  if (week < 1) return {WeeksInIsoYear(year - 1), year - 1};
  if (week > WeeksInIsoYear(year)) return {1, year + 1};
  return {week, year};
}

std::string ZoneName(bool daylight) {
  const auto zone = platform::timezone::Machine();
  const WCHAR* name = daylight ? zone.DaylightName : zone.StandardName;
  // The name may fill all 32 units without a terminator, so the bound is tested before the unit is
  // read.
  std::size_t n = 0;
  while (n < 32 && name[n]) ++n;
  return platform::text::Utf16ToAnsi(std::u16string_view(name, n));
}

// Collects the whole result in out_, so its length is known before the caller's buffer is touched.
// Run passes each conversion to Conversion, which expands composite ones such as %c by calling Run
// again through Nested. The pieces land in the same out_ in order. The nested formats hold no
// composite conversions, so the recursion stops after one level.
class Writer {
 public:
  explicit Writer(const std::tm& t) : t_(t) {}

  bool Run(const char* format) {
    for (const char* p = format; *p; ++p) {
      if (*p != '%') {
        out_ += *p;
        continue;
      }
      bool alt = false;
      if (*++p == '#') {
        alt = true;
        ++p;
      }
      // The terminator is tested first: a format that ends in "%" or "%#" fails here, before p
      // could step past its end.
      if (!*p || !Conversion(*p, alt)) return false;
    }
    return true;
  }

  const std::string& text() const { return out_; }

 private:
  // The width is a minimum: at width 2, 7 becomes "07", " 7" with a space as pad, or "7" with alt.
  // A longer value is printed whole.
  void Number(int value, int width, bool alt, char pad = '0') {
    char buf[16];
    if (alt)
      std::snprintf(buf, sizeof buf, "%d", value);
    else if (pad == ' ')
      std::snprintf(buf, sizeof buf, "%*d", width, value);
    else
      std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out_ += buf;
  }

  bool Nested(const char* format) { return Run(format); }

  bool Conversion(char c, bool alt) {
    const std::tm& t = t_;
    // Checked only where a name is looked up, since a value out of range would index past the
    // arrays. Numeric conversions print the field as it stands.
    const bool validDay = t.tm_wday >= 0 && t.tm_wday <= 6;
    const bool validMonth = t.tm_mon >= 0 && t.tm_mon <= 11;
    switch (c) {
      case 'a': if (!validDay) return false; out_.append(kDays[t.tm_wday], 3); return true;
      case 'A': if (!validDay) return false; out_ += kDays[t.tm_wday]; return true;
      case 'b':
      case 'h': if (!validMonth) return false; out_.append(kMonths[t.tm_mon], 3); return true;
      case 'B': if (!validMonth) return false; out_ += kMonths[t.tm_mon]; return true;
      case 'c': return Nested(alt ? "%A, %B %#d, %Y %H:%M:%S" : "%m/%d/%y %H:%M:%S");
      case 'C': Number((t.tm_year + 1900) / 100, 2, alt); return true;
      case 'd': Number(t.tm_mday, 2, alt); return true;
      case 'D': return Nested("%m/%d/%y");
      case 'e': Number(t.tm_mday, 2, alt, ' '); return true;
      case 'F': return Nested("%Y-%m-%d");
      case 'g': Number(IsoWeek(t).second % 100, 2, alt); return true;
      case 'G': Number(IsoWeek(t).second, 4, alt); return true;
      case 'H': Number(t.tm_hour, 2, alt); return true;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      case 'I': Number(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, 2, alt); return true;
      case 'j': Number(t.tm_yday + 1, 3, alt); return true;
      case 'm': Number(t.tm_mon + 1, 2, alt); return true;
      case 'M': Number(t.tm_min, 2, alt); return true;
      case 'n': out_ += '\n'; return true;
      case 'p': out_ += t.tm_hour < 12 ? "AM" : "PM"; return true;
      case 'r': return Nested("%I:%M:%S %p");
      case 'R': return Nested("%H:%M");
      case 'S': Number(t.tm_sec, 2, alt); return true;
      case 't': out_ += '\t'; return true;
      case 'T': return Nested("%H:%M:%S");
      case 'u': Number(t.tm_wday == 0 ? 7 : t.tm_wday, 1, alt); return true;
      // Counts the Sundays so far: days before the first one are week 0. If 1 January is a Monday,
      // (0 + 7 - 1) / 7 = 0, and the next Sunday gives (6 + 7 - 0) / 7 = 1. %W does the same with
      // Monday as the first day.
      case 'U': Number((t.tm_yday + 7 - t.tm_wday) / 7, 2, alt); return true;
      case 'V': Number(IsoWeek(t).first, 2, alt); return true;
      case 'w': Number(t.tm_wday, 1, alt); return true;
      case 'W': Number((t.tm_yday + 7 - (t.tm_wday + 6) % 7) / 7, 2, alt); return true;
      case 'x': return Nested(alt ? "%A, %B %#d, %Y" : "%m/%d/%y");
      case 'X': return Nested("%H:%M:%S");
      case 'y': Number((t.tm_year + 1900) % 100, 2, alt); return true;
      case 'Y': Number(t.tm_year + 1900, 4, alt); return true;
      case 'z': {
        const auto zone = platform::timezone::Machine();
        const bool daylight = t.tm_isdst > 0 && platform::timezone::HasDaylightSaving(zone);
        // The biases are minutes to add to local time to get UTC, so the sign is turned to get
        // minutes east.
        const int east = -(zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias));
        out_ += east < 0 ? '-' : '+';
        // Hours and minutes are packed into one decimal number: 210 minutes west gives 3 * 100 +
        // 30 = 330, written as -0330.
        Number((east < 0 ? -east : east) / 60 * 100 + (east < 0 ? -east : east) % 60, 4, false);
        return true;
      }
      case 'Z': out_ += ZoneName(t.tm_isdst > 0); return true;
      case '%': out_ += '%'; return true;
      default: return false;
    }
  }

  // A reference, so the caller's tm must outlive the Writer.
  const std::tm& t_;
  std::string out_;
};

}  // namespace

std::size_t strftime(char* out, std::size_t size, const char* format, const std::tm* t) {
  if (!out || !format || !t || size == 0) {
    errno = EINVAL;
    return 0;
  }
  Writer writer(*t);
  // Equal length fails too, because the terminator needs a place: "%H:%M:%S" makes 8 characters
  // and needs a size of 9.
  if (!writer.Run(format) || writer.text().size() >= size) {
    // The size is at least 1 here, so a failed call leaves an empty string and no partial text.
    out[0] = 0;
    errno = writer.text().size() >= size ? ERANGE : EINVAL;
    return 0;
  }
  writer.text().copy(out, writer.text().size());
  out[writer.text().size()] = 0;
  return writer.text().size();
}

}  // namespace crt
