#include "application/library/quillet/recurrence_rule.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "application/library/quillet/iconvert.h"

namespace quillet {

namespace {

constexpr std::array<std::pair<std::u16string_view, int>, 7> kWeekdays{
    {{u"SU", 1}, {u"MO", 2}, {u"TU", 4}, {u"WE", 8}, {u"TH", 16}, {u"FR", 32}, {u"SA", 64}}};

// Counts and intervals beyond these are no calendar's: they are clamped.
constexpr std::int64_t kMaxInterval = 9999;
constexpr std::int64_t kMaxOccurrences = 999999;

bool IsYearly(int type) { return type == 5 || type == 6; }

void AppendNumber(WString& out, std::int64_t value, std::u16string_view suffix) {
  out += Ascii(std::to_string(value));
  out += suffix;
}

void WriteInterval(WString& out, const CalendarRecurrence& p) {
  std::int64_t interval = p.interval;
  if (IsYearly(p.recurrenceType)) interval /= 12;
  AppendNumber(out, interval <= 0 ? 1 : interval, u" ");
}

void WriteWeekdays(WString& out, int mask) {
  for (const auto& [name, bit] : kWeekdays)
    if (mask & bit) {
      out += name;
      out += u' ';
    }
}

void WriteMonthDay(WString& out, int day) {
  if (day == -1)
    out += u"LD ";
  else if (day > 0)
    AppendNumber(out, day, u" ");
  else if (day < 0)
    AppendNumber(out, -static_cast<std::int64_t>(day), u"- ");
}

void WritePosition(WString& out, const CalendarRecurrence& p) {
  if (p.instance == 5)
    out += u"1- ";
  else
    AppendNumber(out, std::llabs(static_cast<std::int64_t>(p.instance)), p.instance > 0 ? u"+ " : u"- ");
  WriteWeekdays(out, p.dayOfWeekMask);
}

void WriteDuration(WString& out, const CalendarRecurrence& p) {
  if (p.noEndDate == 0 && p.occurrences > 0) {
    out += u'#';
    AppendNumber(out, p.occurrences, u"");
    return;
  }
  out += u"#0";
  if (p.noEndDate == 0 && p.patternEndDate != 0) {
    // The moment of the last occurrence's start, so that a peer reading the end as a moment keeps
    // the last day.
    out += u' ';
    out += FormatDateText(GetUTCTimeFromLocalTime(DatePart(p.patternEndDate) + TimeOfDay(p.startTime)));
  }
}

// The rule text as a cursor over it.
class RuleScanner {
 public:
  RuleScanner(std::u16string_view text, CalendarRecurrence& p) : text_(text), p_(p) {}

  void Run() {
    while (at_ < text_.size()) {
      if (Take(u"MD")) {
        if (p_.recurrenceType == 5) {
          Interval();
          MonthDays();
        } else {
          p_.recurrenceType = 2;
          Interval();
          MonthDays();
          Duration();
        }
      } else if (Take(u"MP")) {
        const bool yearly = p_.recurrenceType == 5;
        p_.recurrenceType = yearly ? 6 : 3;
        Interval();
        Positions();
        if (!yearly) Duration();
      } else if (Take(u"YM")) {
        p_.recurrenceType = 5;
        Interval();
        Months();
        Duration();
      } else if (Take(u"YD")) {
        p_.recurrenceType = 6;
        Interval();
        YearDays();
        Duration();
      } else if (Take(u"D")) {
        if (p_.recurrenceType != 5) p_.recurrenceType = 0;
        Interval();
        Duration();
      } else if (Take(u"W")) {
        if (p_.recurrenceType != 5) p_.recurrenceType = 1;
        Interval();
        p_.dayOfWeekMask = Weekdays();
        Duration();
      } else {
        ++at_;
      }
    }
  }

 private:
  static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

  bool Take(std::u16string_view token) {
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }
  bool ItemEndsAt(std::size_t at) const { return at >= text_.size() || IsBlank(text_[at]); }

  // Digits at at, clamped; the number of digits read goes to count.
  std::int64_t Digits(std::size_t& at, int& count) const {
    std::int64_t value = 0;
    count = 0;
    for (; at < text_.size() && IsDigit(text_[at]); ++at, ++count)
      if (value <= kMaxOccurrences) value = value * 10 + (text_[at] - u'0');
    return value;
  }

  void Interval() {
    int count = 0;
    const std::int64_t number = std::min(Digits(at_, count), kMaxInterval);
    SkipBlanks();
    if (p_.interval != 0) return;
    const std::int64_t interval = number == 0 ? 1 : number;
    p_.interval = static_cast<std::int32_t>(IsYearly(p_.recurrenceType) ? interval * 12 : interval);
  }

  int Weekdays() {
    int mask = 0;
    for (bool found = true; found;) {
      found = false;
      for (const auto& [name, bit] : kWeekdays)
        if (text_.substr(at_, 2) == name && ItemEndsAt(at_ + 2)) {
          mask |= bit;
          at_ += 2;
          SkipBlanks();
          found = true;
          break;
        }
    }
    return mask;
  }

  // A list of numbers from low to high, each (with signs) optionally followed by "+" or "-",
  // which makes it negative; onItem sees each in turn.
  template <typename OnItem>
  void Numbers(int low, int high, bool signs, OnItem onItem) {
    while (at_ < text_.size()) {
      std::size_t at = at_;
      bool negative = false;
      if (text_[at] == u'+' || text_[at] == u'-') negative = text_[at++] == u'-';
      int count = 0;
      const std::int64_t value = Digits(at, count);
      if (count == 0 || value < low || value > high || (!signs && negative)) return;
      if (signs && at < text_.size() && (text_[at] == u'+' || text_[at] == u'-')) negative = text_[at++] == u'-';
      if (!ItemEndsAt(at)) return;
      at_ = at;
      SkipBlanks();
      onItem(static_cast<int>(negative ? -value : value));
    }
  }

  void MonthDays() {
    while (at_ < text_.size()) {
      if (text_.substr(at_, 2) == u"LD" && ItemEndsAt(at_ + 2)) {
        at_ += 2;
        SkipBlanks();
        if (p_.dayOfMonth == 0) p_.dayOfMonth = -1;
        continue;
      }
      const std::size_t before = at_;
      bool took = false;
      Numbers(1, 31, true, [&](int day) {
        if (p_.dayOfMonth == 0) p_.dayOfMonth = day;
        took = true;
      });
      if (!took || at_ == before) return;
    }
  }

  void Positions() {
    bool any = false;
    int first = 0;
    Numbers(0, 5, true, [&](int n) {
      if (!any) first = n;
      any = true;
    });
    const int mask = Weekdays();
    if (!any) {
      p_.dayOfWeekMask = 0;
      return;
    }
    p_.dayOfWeekMask = mask;
    p_.instance = first < 0 ? 5 : first;
  }

  void Months() {
    // A month outside 1 to 12 ("-6") ends the list.
    Numbers(1, 12, false, [&](int month) {
      if (p_.monthOfYear == 0) p_.monthOfYear = month;
    });
  }

  void YearDays() {
    Numbers(1, 366, false, [](int) {});
  }

  void Duration() {
    if (at_ >= text_.size()) {
      p_.occurrences = 2;  // the grammar's default
      p_.noEndDate = 0;
      return;
    }
    if (text_[at_] == u'#') {
      ++at_;
      int count = 0;
      const std::int64_t occurrences = std::min(Digits(at_, count), kMaxOccurrences);
      p_.occurrences = static_cast<std::int32_t>(occurrences);
      if (occurrences == 0) p_.noEndDate = -1;
      return;
    }
    // The end date is the piece at the position; what lies further on is another piece's.
    const auto blank = text_.find_first_of(u" \t", at_);
    const DATE end = FindRuleDate(text_.substr(at_, blank == std::u16string_view::npos ? blank : blank - at_));
    const auto fields = SplitDate(end);
    if (end != 0 && fields && fields->year >= 1900 && fields->year <= 4400) {
      p_.patternEndDate = end;
    } else {
      p_.occurrences = 0;
      p_.noEndDate = -1;
    }
  }

  std::u16string_view text_;
  CalendarRecurrence& p_;
  std::size_t at_ = 0;
};

}  // namespace

WString WriteRecurrenceRule(const CalendarRecurrence& p) {
  WString out;
  switch (p.recurrenceType) {
    case 0:
    case 1:
      out = p.recurrenceType == 0 && p.dayOfWeekMask == 0 ? u"D" : u"W";
      WriteInterval(out, p);
      if (out[0] == u'W') WriteWeekdays(out, p.dayOfWeekMask);
      WriteDuration(out, p);
      break;
    case 2:
      out = u"MD";
      WriteInterval(out, p);
      WriteMonthDay(out, p.dayOfMonth);
      WriteDuration(out, p);
      break;
    case 3:
      out = u"MP";
      WriteInterval(out, p);
      WritePosition(out, p);
      WriteDuration(out, p);
      break;
    case 5:
      out = u"YM";
      WriteInterval(out, p);
      if (p.monthOfYear >= 1 && p.monthOfYear <= 12) {
        AppendNumber(out, p.monthOfYear, u" ");
        WriteDuration(out, p);
        out += u" MD1 ";
        WriteMonthDay(out, p.dayOfMonth);
      } else {
        WriteDuration(out, p);
      }
      break;
    case 6:
      out = u"YM";
      WriteInterval(out, p);
      AppendNumber(out, p.monthOfYear, u" ");
      WriteDuration(out, p);
      out += u" MP1 ";
      WritePosition(out, p);
      break;
    default:
      break;
  }
  return out;
}

void ParseRecurrenceRule(std::u16string_view rule, CalendarRecurrence& pattern) {
  RuleScanner(rule, pattern).Run();
}

void ReadRecurrenceRule(std::u16string_view rule, DATE startTime, CalendarRecurrence& pattern) {
  ParseRecurrenceRule(rule, pattern);
  const DATE end = FindRuleDate(rule);
  pattern.patternEndDate = 0;
  if (end == 0) return;
  // The day of the last occurrence that starts no later than the end.
  const bool beforeStart = (TimeOfDay(startTime) - TimeOfDay(end)) * 86400.0 > 0.5;
  pattern.patternEndDate = DatePart(end) - (beforeStart ? 1 : 0);
  pattern.noEndDate = 0;
}

DATE FindRuleDate(std::u16string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto blank = text.find(u' ', at);
    const auto piece = text.substr(at, blank == std::u16string_view::npos ? blank : blank - at);
    at = blank == std::u16string_view::npos ? text.size() : blank + 1;
    if (piece.empty() || piece[0] < u'0' || piece[0] > u'9') continue;
    const auto parsed = ParseDateText(piece);
    if (!parsed || !parsed->hasTime) continue;
    const DATE date = MakeDate(parsed->fields).value_or(0);
    return parsed->utc ? GetLocalTimeFromUTCTime(date) : date;
  }
  return 0;
}

}  // namespace quillet
