/*
 * Reads and writes mail header dates as local DATE values. Parsing upper-cases the text and scans
 * it from left to right with one shared position; a date or time field that cannot be read makes
 * the whole result 0. A date with a known offset goes to UTC and from there to local time, while
 * one with an unknown zone stays as written. Formatting keeps the local fields and appends the
 * offset the machine's zone has at that date.
 */
#include "application/library/quillet/mail_date.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "application/library/quillet/narrow_text.h"
#include "platform/base/calendar.h"

namespace quillet {

namespace {

constexpr std::array<const char*, 12> kMonths{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<const char*, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Upper case is enough because ParseMailDate converts the text before the scanner sees it.
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

class DateScanner {
 public:
  explicit DateScanner(std::string text) : text_(std::move(text)) {}

  DATE Run() {
    if (text_.size() >= 5 && IsLetter(text_[0]) && IsLetter(text_[1]) && IsLetter(text_[2]) && text_[3] == ',')
      at_ = 4;
    SkipBlanks();
    int first = 0;
    if (!Number(first) || first == 0) return 0;
    DateFields f;
    const char separator = Peek();
    if (separator == '/') {
      f.month = first;
      ++at_;
      if (!Number(f.day) || f.day == 0 || Peek() != '/') return 0;
      ++at_;
      if (!Number(f.year) || at_ != text_.size()) return 0;
    } else if (separator == ' ' || separator == '-') {
      f.day = first;
      if (text_.size() - at_ <= 4) return 0;
      ++at_;
      SkipBlanks();
      f.month = MonthAt();
      if (f.month == 0) return 0;
      while (IsLetter(Peek())) ++at_;
      if (Peek() != separator && !(separator == ' ' && Peek() == ' ')) return 0;
      SkipBlanks();
      if (Peek() == '-') ++at_;
      SkipBlanks();
      if (!Number(f.year)) return 0;
    } else {
      return 0;
    }
    if (f.day > 31 || f.month > 12) return 0;
    // 48 becomes 2048 and 70 becomes 1970; 49 to 69 land before 1970 and are refused by the next
    // check.
    if (f.year < 49)
      f.year += 2000;
    else if (f.year < 999)
      f.year += 1900;
    if (f.year < 1970 || f.year > 2999) return 0;

    // These defaults stand when the text ends after the year: the date then means midnight UTC,
    // which is 01:00 in a zone one hour east.
    int offsetMinutes = 0;
    bool localZone = false;
    if (at_ < text_.size()) {
      ++at_;
      SkipBlanks();
      if (!Number(f.hour) || Peek() != ':') return 0;
      ++at_;
      if (!Number(f.minute)) return 0;
      if (Peek() == ':') {
        ++at_;
        if (!Number(f.second)) return 0;
      }
      if (f.hour > 23 || f.minute > 59 || f.second > 60) return 0;
      if (f.second == 60) f.second = 59;
      localZone = !Zone(offsetMinutes);
    }
    const auto date = MakeDate(f);
    if (!date) return 0;
    if (localZone) return *date;
    // A DATE counts days, so minutes are divided by 1440. 11:49 at +0100 has offset 60 and becomes
    // 10:49 UTC before the conversion to local time.
    return GetLocalTimeFromUTCTime(*date - offsetMinutes / 1440.0);
  }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void SkipBlanks() {
    while (Peek() == ' ' || Peek() == '\t') ++at_;
  }
  bool Number(int& out) {
    out = 0;
    int digits = 0;
    for (; IsDigit(Peek()); ++at_, ++digits)
      if (out < 100000) out = out * 10 + (text_[at_] - '0');
    return digits > 0;
  }
  int MonthAt() const {
    // Only compares and leaves the position alone; the caller skips the letters, which lets
    // DECEMBER pass as DEC.
    if (text_.size() - at_ < 3) return 0;
    for (std::size_t m = 0; m < kMonths.size(); ++m)
      if (text_.compare(at_, 3, kMonths[m]) == 0) return static_cast<int>(m) + 1;
    return 0;
  }

  // The message's offset east of UTC in minutes; false for the local zone.
  bool Zone(int& minutes) {
    SkipBlanks();
    const char c = Peek();
    if (c == '+' || c == '-') {
      const bool west = c == '-';
      if (at_ + 4 < text_.size() && IsDigit(text_[at_ + 1]) && IsDigit(text_[at_ + 2]) &&
          IsDigit(text_[at_ + 3]) && IsDigit(text_[at_ + 4])) {
        if (text_[at_ + 3] >= '6') return true;  // no valid offset: UTC
        const int hours = (text_[at_ + 1] - '0') * 10 + (text_[at_ + 2] - '0');
        const int mins = (text_[at_ + 3] - '0') * 10 + (text_[at_ + 4] - '0');
        minutes = (west ? -1 : 1) * (hours * 60 + mins);
        return true;
      }
      // A plus without four digits counts as UTC, whereas a minus is stepped over so that a zone
      // name may follow it.
      if (!west) return true;
      ++at_;
    } else if (IsDigit(c)) {
      return true;
    }
    std::size_t end = at_;
    while (end < text_.size() && IsLetter(text_[end])) ++end;
    const std::string name = text_.substr(at_, end - at_);
    if (name.empty()) return c == '-';  // a bare "-" is UTC
    static constexpr std::array<std::pair<const char*, int>, 12> kNames{
        {{"Z", 0}, {"UT", 0}, {"UTC", 0}, {"GMT", 0}, {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
         {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}}};
    for (const auto& [zone, hours] : kNames)
      if (name == zone) {
        minutes = hours * 60;
        return true;
      }
    if (name.size() == 1 && name[0] != 'J') {
      const char l = name[0];
      const int hours = l <= 'I' ? l - 'A' + 1 : l <= 'M' ? l - 'K' + 10 : -(l - 'N' + 1);
      minutes = hours * 60;
      return true;
    }
    return false;
  }

  std::string text_;
  std::size_t at_ = 0;
};

}  // namespace

TimeZoneOffset GetTimeZoneOffset(DATE local) {
  // Rounding removes the floating-point error of the day fractions: a difference of -210 minutes
  // becomes negative, 3 hours, 30 minutes.
  const long long minutes = std::llround((local - GetUTCTimeFromLocalTime(local)) * 1440.0);
  TimeZoneOffset offset;
  offset.negative = minutes < 0 ? 1 : 0;
  const long long magnitude = minutes < 0 ? -minutes : minutes;
  offset.hours = static_cast<int>(magnitude / 60);
  offset.minutes = static_cast<int>(magnitude % 60);
  return offset;
}

DATE ParseMailDate(std::string_view text) {
  if (text.empty() || text.size() >= 1024) return 0;
  return DateScanner(UpperAscii(text)).Run();
}

std::string FormatMailDate(DATE local) {
  const auto f = SplitDate(local);
  if (!f) return {};
  const auto days = platform::calendar::DaysFromCivil(f->year, f->month, f->day);
  const TimeZoneOffset offset = GetTimeZoneOffset(local);
  char text[64];
  // The sign is printed from its own field, since an offset of less than an hour west has 0 hours
  // and would lose it.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %s%02d%02d",
                kDayNames[static_cast<std::size_t>(platform::calendar::DayOfWeek(days))], f->day,
                kMonthNames[static_cast<std::size_t>(f->month - 1)], f->year, f->hour, f->minute, f->second,
                offset.negative ? "-" : "+", offset.hours, offset.minutes);
  return text;
}

}  // namespace quillet
