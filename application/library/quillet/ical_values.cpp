/*
 * Reads the text forms of iCalendar values into plain records and puts local times on UTC. Each
 * parser works on a scratch copy or a fresh record and hands it over only when the text fits, so a
 * bad value leaves a cleared record and not a half-filled one. Recurrence text is split at
 * semicolons, each part goes through one dispatcher, and an UNTIL value runs through the date
 * parser and then the UTC conversion. Comparison looks at the fields alone, so values from
 * different zones have to be converted before they are compared. Apart from the machine zone and
 * the clock, nothing here depends on outside state.
 */
#include "application/library/quillet/ical_values.h"

#include <cstdint>
#include <optional>

#include "application/library/quillet/ical_time_zone.h"
#include "application/library/quillet/mail_date.h"
#include "platform/base/calendar.h"

namespace quillet {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Folds ASCII letters only, so keyword matching does not depend on the locale.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The number of a fixed run of digits, or nullopt.
std::optional<int> Digits(std::u16string_view text, std::size_t at, std::size_t count) {
  // There is no bounds check here: at + count must lie within the text. ReadDateForm meets this
  // because ParseDateTime has already matched the length. Runs of at most four digits cannot
  // overflow.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - u'0');
  }
  return value;
}

// The signed decimal integer at the start of text ("+5", "-12", "7x"), clamped to 32 bits.
std::optional<int> LeadingInteger(std::u16string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
  std::int64_t value = 0;
  // Clamping at every step keeps the value at or below INT32_MAX before the next multiplication,
  // so the 64-bit product cannot overflow however long the digit run is. A huge negative number
  // therefore ends at -2147483647.
  for (; i < text.size() && IsDigit(text[i]); ++i) value = std::min<std::int64_t>(value * 10 + (text[i] - u'0'), INT32_MAX);
  return static_cast<int>(negative ? -value : value);
}

// A text that is exactly a signed decimal integer.
std::optional<int> WholeInteger(std::u16string_view text) {
  // Digits are counted wherever they stand. Together with one leading sign they must account for
  // the full length, so "12-3" fails with three digits in four characters, and a lone "+" fails
  // for having none.
  std::size_t digits = 0;
  for (char16_t c : text) digits += IsDigit(c) ? 1 : 0;
  const std::size_t sign = !text.empty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
  if (digits == 0 || digits + sign != text.size()) return std::nullopt;
  return LeadingInteger(text);
}

// One accepted layout, chosen by its length alone.
struct DateForm {
  std::size_t length;
  bool extended;  // with "-" and ":" separators
  bool time;
  bool utc;
};
// The six lengths are all different. ParseDateTime relies on this, so a new form that shares a
// length with another would need a different way of choosing.
constexpr DateForm kDateForms[] = {
    {8, false, false, false}, {10, true, false, false}, {15, false, true, false},
    {16, false, true, true},  {19, true, true, false},  {20, true, true, true},
};

// Reads the form into parts; false when the text breaks it.
bool ReadDateForm(std::u16string_view text, const DateForm& form, DateTimeParts& parts) {
  // Each separator shifts the later fields by one. In the basic form month, day, hour, minute and
  // second start at 4, 6, 9, 11 and 13; in the extended form they start at 5, 8, 11, 14 and 17.
  const std::size_t step = form.extended ? 1 : 0;
  const std::size_t monthAt = 4 + step;
  const std::size_t dayAt = monthAt + 2 + step;
  if (form.extended && (text[4] != u'-' || text[7] != u'-')) return false;
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, monthAt, 2);
  const auto day = Digits(text, dayAt, 2);
  // Only the digits are checked, not their ranges: month 13 passes here and is turned down later,
  // when a date is made from the fields.
  if (!year || !month || !day) return false;
  if (!form.time) {
    parts.year = *year;
    parts.month = *month;
    parts.day = *day;
    return true;
  }
  const std::size_t tAt = dayAt + 2;
  const std::size_t hourAt = tAt + 1;
  const std::size_t minuteAt = hourAt + 2 + step;
  const std::size_t secondAt = minuteAt + 2 + step;
  if (text[tAt] != u'T') return false;
  if (form.extended && (text[hourAt + 2] != u':' || text[minuteAt + 2] != u':')) return false;
  if (form.utc && text.back() != u'Z') return false;
  const auto hour = Digits(text, hourAt, 2);
  const auto minute = Digits(text, minuteAt, 2);
  const auto second = Digits(text, secondAt, 2);
  if (!hour || !minute || !second) return false;
  parts.year = *year;
  parts.month = *month;
  parts.day = *day;
  parts.hour = *hour;
  parts.minute = *minute;
  parts.second = *second;
  return true;
}

// The sign is the reverse of strcmp: a smaller first argument gives 1.
int Order(int a, int b) { return a < b ? 1 : a > b ? -1 : 0; }

// Stores the comma-separated integers of a value from the list's first slot on.
template <std::size_t N>
void FillList(std::u16string_view value, RuleList<N>& list) {
  // Stopping at N - 1 entries keeps a slot free for the end marker. Items that are not whole
  // integers are skipped without using a slot, so "1,x,3" stores 1 and 3. A repeated key starts
  // again at slot 0 and replaces the earlier list.
  std::size_t n = 0;
  for (const WString& item : WstrSplit(u",", value)) {
    if (n + 1 >= N) break;
    if (const auto number = WholeInteger(item)) list[n++] = *number;
  }
  list[n] = kUnsetValue;
}

// The position plus one is the day number, Sunday being 1, and the position itself is the bit in
// the weekday mask.
constexpr std::u16string_view kWeekdays[] = {u"SU", u"MO", u"TU", u"WE", u"TH", u"FR", u"SA"};

// One BYDAY item: [sign][ordinal][ ]day.
std::int32_t ByDayEntry(std::u16string_view item, int& weekdayMask) {
  std::size_t i = 0;
  int sign = 1;
  if (i < item.size() && (item[i] == u'+' || item[i] == u'-')) sign = item[i++] == u'-' ? -1 : 1;
  int ordinal = 0;
  // The limit ends the loop after a fourth significant digit, which keeps the ordinal small.
  // Digits left over stay in front of the day name, so it then matches no weekday.
  for (; i < item.size() && IsDigit(item[i]) && ordinal < 1000; ++i) ordinal = ordinal * 10 + (item[i] - u'0');
  if (i < item.size() && item[i] == u' ') ++i;
  int weekday = 0;
  for (int d = 0; d < 7; ++d) {
    if (EqualsNoCase(item.substr(i), kWeekdays[d])) weekday = d + 1;
  }
  if (weekday != 0) weekdayMask |= 1 << (weekday - 1);
  // Day numbers stay below 8, so one integer holds both values and can be split again by 8. "2SU"
  // gives 1 + 8 * 2 = 17 and "-1FR" gives -(6 + 8) = -14. An unknown day without an ordinal gives
  // 0.
  return sign * (weekday + 8 * ordinal);
}

// The position is the frequency code stored in the rule, so the order must match the constants, as
// with DAILY at 3.
constexpr std::u16string_view kFrequencies[] = {u"SECONDLY", u"MINUTELY", u"HOURLY", u"DAILY",
                                               u"WEEKLY",   u"MONTHLY",  u"YEARLY"};

// Applies one KEY=value part; false when the key is not understood.
bool ApplyRulePart(std::u16string_view key, std::u16string_view value, RecurrenceRule& rule) {
  if (EqualsNoCase(key, u"FREQ")) {
    // Cleared first, so an unknown name means no recurrence. The part still counts as understood,
    // and the parts after it are applied as usual.
    rule.frequency = kNoRecurrence;
    for (int f = 0; f < 7; ++f) {
      if (EqualsNoCase(value, kFrequencies[f])) rule.frequency = f;
    }
  } else if (EqualsNoCase(key, u"COUNT")) {
    rule.count = LeadingInteger(value).value_or(0);
  } else if (EqualsNoCase(key, u"INTERVAL")) {
    rule.interval = LeadingInteger(value).value_or(0);
  } else if (EqualsNoCase(key, u"UNTIL")) {
    // Starting from an empty record matters because a plain date keeps the time fields and zone it
    // finds; a repeated UNTIL would otherwise inherit them. With no zone set, a local time is
    // converted by the machine zone.
    rule.until = DateTimeParts{};
    ParseDateTime(value, rule.until);
    ConvertToUtc(rule.until);
  } else if (EqualsNoCase(key, u"BYSECOND")) {
    FillList(value, rule.bySecond);
  } else if (EqualsNoCase(key, u"BYMINUTE")) {
    FillList(value, rule.byMinute);
  } else if (EqualsNoCase(key, u"BYHOUR")) {
    FillList(value, rule.byHour);
  } else if (EqualsNoCase(key, u"BYMONTHDAY")) {
    FillList(value, rule.byMonthDay);
  } else if (EqualsNoCase(key, u"BYYEARDAY")) {
    FillList(value, rule.byYearDay);
  } else if (EqualsNoCase(key, u"BYWEEKNO")) {
    FillList(value, rule.byWeekNo);
  } else if (EqualsNoCase(key, u"BYMONTH")) {
    FillList(value, rule.byMonth);
  } else if (EqualsNoCase(key, u"BYSETPOS")) {
    FillList(value, rule.bySetPos);
  } else if (EqualsNoCase(key, u"BYDAY")) {
    // The list is rewritten from slot 0 by each BYDAY part, while the mask only gains bits. Items
    // past the capacity reach neither, because the loop ends before ByDayEntry sees them.
    std::size_t n = 0;
    for (const WString& item : WstrSplit(u",", value)) {
      if (n + 1 >= rule.byDay.size()) break;
      rule.byDay[n++] = ByDayEntry(item, rule.weekdayMask);
    }
    rule.byDay[n] = kUnsetValue;
  } else if (EqualsNoCase(key, u"WKST")) {
    for (int d = 0; d < 7; ++d) {
      if (EqualsNoCase(value, kWeekdays[d])) rule.weekStart = d + 1;
    }
  } else {
    // Extension parts ("X-...") carry nothing a rule needs; any other part changes the meaning.
    return key.size() > 2 && Upper(key[0]) == u'X' && key[1] == u'-';
  }
  return true;
}

}  // namespace

void ParseDateTime(std::u16string_view text, DateTimeParts& parts) {
  for (const DateForm& form : kDateForms) {
    if (text.size() != form.length) continue;
    // The copy carries over the caller's zone, and for a plain date the time fields too, while a
    // failure halfway leaves no partly read fields behind.
    DateTimeParts read = parts;
    if (ReadDateForm(text, form, read)) {
      read.utc = form.utc;
      read.dateOnly = !form.time;
      parts = read;
      return;
    }
    // No other form has this length, so there is nothing left to try.
    break;
  }
  parts = DateTimeParts{};
}

int CompareDateTime(const DateTimeParts& a, const DateTimeParts& b) {
  if (const int o = Order(a.year, b.year)) return o;
  if (const int o = Order(a.month, b.month)) return o;
  if (const int o = Order(a.day, b.day)) return o;
  // On the same day two dates are equal, and a date against a date-time comes first whatever the
  // hour, even midnight.
  if (a.dateOnly || b.dateOnly) return a.dateOnly == b.dateOnly ? 0 : a.dateOnly ? 1 : -1;
  if (const int o = Order(a.hour, b.hour)) return o;
  if (const int o = Order(a.minute, b.minute)) return o;
  return Order(a.second, b.second);
}

DATE DateTimeToOleDate(const DateTimeParts& parts) {
  return MakeDate(parts).value_or(0.0);
}

void ConvertToUtc(DateTimeParts& parts) {
  // Since the result is marked UTC, converting the same record twice does no harm.
  if (parts.utc || parts.dateOnly) return;
  const std::optional<std::int64_t> local = WallSeconds(parts);
  const std::optional<DATE> date =
      local ? MakeDate(parts) : std::nullopt;
  if (!date) {
    // The UTC mark keeps a later call from trying these fields again.
    parts.year = parts.month = parts.day = parts.hour = parts.minute = -1;
    parts.utc = true;
    return;
  }
  std::int64_t offset = 0;
  if (parts.timeZone != nullptr) {
    offset = UtcOffsetAt(*parts.timeZone, *local);
  } else {
    const TimeZoneOffset machine = GetTimeZoneOffset(*date);
    // Hours and minutes are magnitudes and the sign covers both: 3 and 30 with the negative flag
    // give -12600 seconds.
    offset = (machine.hours * 3600 + machine.minutes * 60) * (machine.negative ? -1 : 1);
  }
  // The offset counts east of UTC and is therefore subtracted: 00:30 on 15 January at +3600
  // becomes 23:30 on the 14th.
  const DateTimeParts utc = PartsFromWallSeconds(*local - offset);
  // The fields are copied one by one so that the record keeps its time zone pointer.
  parts.year = utc.year;
  parts.month = utc.month;
  parts.day = utc.day;
  parts.hour = utc.hour;
  parts.minute = utc.minute;
  parts.second = utc.second;
  parts.utc = true;
}

void ParseDuration(std::u16string_view text, DurationParts& parts) {
  // Cleared up front, so that every early return below leaves an empty duration.
  parts = DurationParts{};
  DurationParts read;
  bool seenP = false;
  bool inTime = false;
  // An optional, because a written 0 has to differ from no number at all.
  std::optional<std::int64_t> number;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    int* unit = nullptr;
    if (IsDigit(c)) {
      if (!seenP) return;
      number = number.value_or(0) * 10 + (c - u'0');
      // Checked after each digit, so the next multiplication by ten stays well within 64 bits.
      if (*number > INT32_MAX) return;
      continue;
    }
    if ((c == u'-' || c == u'+') && i == 0) {
      read.negative = c == u'-';
      continue;
    }
    if (c == u'P' && !seenP && (i == 0 || (i == 1 && (text[0] == u'-' || text[0] == u'+')))) {
      seenP = true;
      continue;
    }
    if (!seenP || number.has_value() == (c == u'T')) return;  // "T" takes no number, a unit needs one
    if (c == u'T' && !inTime) {
      inTime = true;
      continue;
    }
    // Weeks stand alone: a week count is refused after days, and days or time units are refused
    // after weeks. "P1W2D" finds no unit for its D and fails.
    if (c == u'W' && !inTime && read.days == 0) unit = &read.weeks;
    if (c == u'D' && !inTime && read.weeks == 0) unit = &read.days;
    const bool noWeeks = read.weeks == 0;
    if (c == u'H' && inTime && noWeeks) unit = &read.hours;
    if (c == u'M' && inTime && noWeeks) unit = &read.minutes;
    if (c == u'S' && inTime && noWeeks) unit = &read.seconds;
    // A unit that already holds a value is a repeat, as in "PT1H1H". A second "T" also ends here,
    // since it selects no unit.
    if (unit == nullptr || *unit != 0) return;
    *unit = static_cast<int>(*number);
    number.reset();
  }
  // A number still waiting for its unit is dropped, so "PT1H30" counts as one hour.
  parts = read;
}

std::int32_t ParseUtcOffset(std::u16string_view text) {
  const auto n = WholeInteger(text);
  if (!n) return 0;
  // The length is needed because the integer has lost its leading zeros: "+003000" is 3000 as a
  // number, yet means 30 minutes.
  const std::size_t digits = text.size() - (IsDigit(text[0]) ? 0 : 1);
  std::int64_t value = *n;
  // Four digits are hhmm, six hhmmss ("+001932"); other lengths go by magnitude.
  if (digits == 4 || (digits != 6 && (value > -9999 && value < 9999))) value *= 100;
  // Division truncates toward zero, so all three pieces carry the sign. "-0930" becomes -93000,
  // then -9, -30 and 0, which is -34200 seconds.
  const std::int64_t hh = value / 10000;
  const std::int64_t mm = value % 10000 / 100;
  const std::int64_t ss = value % 100;
  return static_cast<std::int32_t>(hh * 3600 + mm * 60 + ss);
}

RecurrenceRule ParseRecurrenceRule(std::u16string_view text) {
  RecurrenceRule rule;
  rule.weekStart = 0;  // a rule without WKST is written back without it
  const WStringList parts = WstrSplit(u";", text);
  // Set once a part has been applied, so a lone ";" is not excused as a final semicolon.
  bool any = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A view into the list of parts, which must therefore outlive the loop body.
    const std::u16string_view part = parts[i];
    // An empty part after a final semicolon is only noise.
    if (part.empty() && i + 1 == parts.size() && any) break;
    const std::size_t equals = part.find(u'=');
    if (equals == std::u16string_view::npos || !ApplyRulePart(part.substr(0, equals), part.substr(equals + 1), rule)) {
      // One bad part discards everything read so far, since a rule with a part missing could recur
      // on other days.
      return RecurrenceRule{};
    }
    any = true;
  }
  return rule;
}

void ResetRecurrenceRule(RecurrenceRule& rule) { rule = RecurrenceRule{}; }

DATE CurrentUtcDate() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  // Cleared so that the time handed on is a whole second.
  now.wMilliseconds = 0;
  DATE date = 0;
  return SystemTimeToVariantTime(&now, &date) ? date : 0.0;
}

}  // namespace quillet
