#include "application/library/quillet/ical_writer.h"

#include <cstdlib>

#include "application/library/quillet/ical_time_zone.h"
#include "platform/base/text.h"

namespace quillet {
namespace {

constexpr std::u16string_view kLineEnd = u"\r\n";
constexpr std::size_t kFoldOctets = 75;

struct Day {
  std::u16string_view code;
  int bit;
};
// Day numbers 1 (Sunday) to 7 (Saturday); also the order of every BYDAY list written.
constexpr Day kDays[] = {{u"SU", 1}, {u"MO", 2}, {u"TU", 4}, {u"WE", 8}, {u"TH", 16}, {u"FR", 32}, {u"SA", 64}};

constexpr std::u16string_view kFrequencyNames[] = {u"SECONDLY", u"MINUTELY", u"HOURLY", u"DAILY",
                                                   u"WEEKLY",   u"MONTHLY",  u"YEARLY"};

void AppendNumber(WString& out, long long value, int width = 0) {
  if (value < 0) {
    out.push_back(u'-');
    value = -value;
  }
  char16_t digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = n; pad < width; ++pad) out.push_back(u'0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendDateFields(WString& out, const DateFields& f) {
  AppendNumber(out, f.year, 4);
  AppendNumber(out, f.month, 2);
  AppendNumber(out, f.day, 2);
}

void AppendWallTime(WString& out, const DateFields& f) {
  AppendDateFields(out, f);
  out.push_back(u'T');
  AppendNumber(out, f.hour, 2);
  AppendNumber(out, f.minute, 2);
  AppendNumber(out, f.second, 2);
}

void AppendDateTimeFields(WString& out, const DateFields& f) {
  AppendWallTime(out, f);
  out.push_back(u'Z');
}

// The fields of a date; one that cannot be split counts as 0 (30 December 1899).
DateFields FieldsOf(DATE date) {
  if (const auto fields = SplitDate(date)) return *fields;
  return DateFields{1899, 12, 30, 0, 0, 0};
}

// The octets of one UTF-16 unit in UTF-8; a surrogate pair counts 4 on its first unit, 0 on its
// second, so the pair is never split.
std::size_t Utf8Octets(std::u16string_view line, std::size_t i) {
  const char16_t c = line[i];
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < line.size() && line[i + 1] >= 0xDC00 && line[i + 1] <= 0xDFFF) return 4;
  if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && line[i - 1] >= 0xD800 && line[i - 1] <= 0xDBFF) return 0;
  return 3;
}

// UID and URL values are not TEXT escapes: line breaks in them are dropped, so that a value
// from a peer can never start a line of its own.
WString SingleLine(std::u16string_view value) {
  WString out;
  out.reserve(value.size());
  for (char16_t c : value) {
    if (c != u'\r' && c != u'\n') out.push_back(c);
  }
  return out;
}

bool UntilPresent(const DateTimeParts& u) {
  return u.year != 0 || u.month != 0 || u.day != 0 || u.hour != 0 || u.minute != 0 || u.second != 0;
}

// The UNTIL value: a date for an all-day event; a UTC date-time for a timed one, a date then
// standing for the end of that local day. Nothing for a value that forms no date.
bool AppendUntil(WString& out, const DateTimeParts& until, bool allDay) {
  const DateFields day{until.year, until.month, until.day, 0, 0, 0};
  if (!MakeDate(day)) return false;
  if (allDay) {
    AppendDateFields(out, day);
    return true;
  }
  if (until.utc && !until.dateOnly) {
    const auto instant = MakeDate(until);
    if (!instant) return false;
    AppendDateTimeFields(out, until);
    return true;
  }
  DateFields local = until;
  if (until.dateOnly) {
    local.hour = 23;
    local.minute = 59;
    local.second = 59;
  }
  const auto date = MakeDate(local);
  if (!date) return false;
  AppendDateTimeFields(out, FieldsOf(GetUTCTimeFromLocalTime(*date)));
  return true;
}

// A BYDAY entry: sign x (ordinal x 8 + day number); false for a day number outside the table.
bool AppendByDayEntry(WString& out, std::int32_t entry) {
  const long long magnitude = std::llabs(entry);
  const long long day = magnitude % 8;
  const long long ordinal = magnitude / 8;
  if (day < 1 || day > 7) return false;
  if (ordinal != 0) {
    if (entry < 0) out.push_back(u'-');
    AppendNumber(out, ordinal);
  }
  out.append(kDays[day - 1].code);
  return true;
}

// BYDAY from the rule's list when it names days (ordinals kept), else from its weekday mask.
void AppendByDay(WString& out, const RecurrenceRule& rule) {
  WString list;
  for (const std::int32_t entry : Entries(rule.byDay)) {
    WString item;
    if (!AppendByDayEntry(item, entry)) continue;
    list.append(list.empty() ? u"BYDAY=" : u",").append(item);
  }
  if (list.empty()) {
    WriteByDayList(rule.weekdayMask, out);
    return;
  }
  out.append(list).push_back(u';');
}

template <std::size_t N>
void AppendList(WString& out, std::u16string_view name, const RuleList<N>& list) {
  const auto entries = Entries(list);
  if (entries.empty()) return;
  out.append(name).push_back(u'=');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(u',');
    AppendNumber(out, entries[i]);
  }
  out.push_back(u';');
}

// The TZID parameter of a zone, quoted when it holds a separator; empty when it cannot be written
// so that the reader finds the zone again.
WString TzidParameter(const TimeZoneDefinition& zone) {
  bool quote = false;
  for (const char16_t c : zone.tzid) {
    if (c == u'"' || c == u'\\' || c < 0x20) return {};
    if (c == u';' || c == u':' || c == u',') quote = true;
  }
  return quote ? u"\"" + zone.tzid + u"\"" : zone.tzid;
}

// A timed DTSTART or DTEND. An event read with a TZID keeps it when its zone is written back
// with the calendar: the instant is written as the zone's wall time, so that a recurring event
// stays at its hour of the day across daylight-saving changes. Otherwise the UTC form.
void AppendTimedProperty(WString& out, std::u16string_view name, DATE instant, const TimeZoneDefinition* zone) {
  const auto utc = instant != 0 && zone != nullptr && !zone->rawLines.empty() ? SplitDate(instant) : std::nullopt;
  const WString tzid = utc ? TzidParameter(*zone) : WString();
  if (!tzid.empty()) {
    DateTimeParts parts;
    static_cast<DateFields&>(parts) = *utc;
    const auto seconds = WallSeconds(parts);
    const auto offset = seconds ? UtcOffsetAtUtc(*zone, *seconds) : std::nullopt;
    if (offset) {
      WString line(name);
      line.append(u";TZID=").append(tzid).push_back(u':');
      AppendWallTime(line, PartsFromWallSeconds(*seconds + *offset));
      AppendFoldedLine(out, line);
      return;
    }
  }
  WString value;
  FormatDateTime(instant, value);
  AppendFoldedLine(out, WString(name) + u":" + value);
}

void WriteEventBlock(const CalendarEvent& event, bool escape, WString& out) {
  auto text = [escape](const WString& value) { return escape ? EscapeText(value) : value; };
  WString value;
  AppendFoldedLine(out, u"BEGIN:VEVENT");
  AppendPropertyIfPresent(out, u"DESCRIPTION:", text(event.description));
  FormatDateTime(event.timeStamp, value);
  AppendFoldedLine(out, u"DTSTAMP:" + value);
  const bool allDay = event.allDay != 0;
  if (allDay) {
    FormatDate(event.startInstant, value);
    AppendFoldedLine(out, u"DTSTART;VALUE=DATE:" + value);
    FormatDate(event.endInstant, value);
    AppendFoldedLine(out, u"DTEND;VALUE=DATE:" + value);
  } else {
    const TimeZoneDefinition* zone = event.dtStart.timeZone;
    AppendTimedProperty(out, u"DTSTART", event.startInstant, zone);
    AppendTimedProperty(out, u"DTEND", event.endInstant, event.dtEnd.timeZone ? event.dtEnd.timeZone : zone);
  }
  if (event.rule.frequency >= kSecondly && event.rule.frequency < kNoRecurrence) {
    WriteRecurrenceRule(event.rule, allDay, value);
    out.append(value);
  }
  AppendPropertyIfPresent(out, u"LOCATION:", text(event.location));
  AppendPropertyIfPresent(out, u"SUMMARY:", text(event.summary));
  AppendPropertyIfPresent(out, u"UID:", SingleLine(event.uid));
  AppendPropertyIfPresent(out, u"URL:", SingleLine(event.url));
  for (const WString& line : event.extraLines) AppendFoldedLine(out, line);
  if (event.alarm != 0) {
    AppendFoldedLine(out, u"BEGIN:VALARM");
    AppendFoldedLine(out, u"ACTION:DISPLAY");
    AppendFoldedLine(out, u"DESCRIPTION:Reminder");
    FormatTriggerDuration(event.reminderOffset, value);
    AppendFoldedLine(out, u"TRIGGER:" + value);
    AppendFoldedLine(out, u"END:VALARM");
  }
  AppendFoldedLine(out, u"END:VEVENT");
}

}  // namespace

WString EscapeText(std::u16string_view text) {
  WString out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case u'\\': out.append(u"\\\\"); break;
      case u';': out.append(u"\\;"); break;
      case u',': out.append(u"\\,"); break;
      case u'\r':
        if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        out.append(u"\\n");
        break;
      case u'\n': out.append(u"\\n"); break;
      default: out.push_back(text[i]); break;
    }
  }
  return out;
}

void AppendFoldedLine(WString& out, std::u16string_view line) {
  std::size_t octets = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t size = Utf8Octets(line, i);
    if (size > 0 && octets + size > kFoldOctets) {
      out.append(kLineEnd).push_back(u' ');
      octets = 1;
    }
    out.push_back(line[i]);
    octets += size;
  }
  out.append(kLineEnd);
}

void AppendPropertyIfPresent(WString& out, std::u16string_view name, std::u16string_view value) {
  if (value.empty()) return;
  WString line(name);
  line.append(value);
  AppendFoldedLine(out, line);
}

void FormatDateTime(DATE date, WString& out) {
  out.clear();
  AppendDateTimeFields(out, FieldsOf(date));
}

void FormatDate(DATE date, WString& out) {
  out.clear();
  AppendDateFields(out, FieldsOf(date));
}

void FormatTriggerDuration(int minutes, WString& out) {
  out.clear();
  if (minutes == 0) {
    out.append(u"P0W");
    return;
  }
  long long m = minutes;
  if (m < 0) {
    out.push_back(u'-');
    m = -m;
  }
  out.push_back(u'P');
  if (m % 10080 == 0) {
    AppendNumber(out, m / 10080);
    out.push_back(u'W');
    return;
  }
  if (m >= 1440) {
    AppendNumber(out, m / 1440);
    out.push_back(u'D');
    m %= 1440;
  }
  if (m == 0) return;
  out.push_back(u'T');
  if (m >= 60) {
    AppendNumber(out, m / 60);
    out.push_back(u'H');
    m %= 60;
  }
  if (m != 0) {
    AppendNumber(out, m);
    out.push_back(u'M');
  }
}

void WriteByDayList(int weekdayMask, WString& out) {
  bool first = true;
  for (const Day& day : kDays) {
    if ((weekdayMask & day.bit) == 0) continue;
    out.append(first ? u"BYDAY=" : u",").append(day.code);
    first = false;
  }
  if (!first) out.push_back(u';');
}

void WriteRecurrenceRule(const RecurrenceRule& rule, bool allDay, WString& out) {
  out.assign(u"RRULE:");
  int frequency = rule.frequency;
  // A rule made from a record that names days is the weekly rule of those days; a rule read with
  // its own BYDAY list stays as it was read (DAILY;INTERVAL=3;BYDAY=MO,WE is no weekly rule).
  if (frequency == kDaily && rule.weekdayMask != 0 && Entries(rule.byDay).empty()) frequency = kWeekly;
  if (frequency >= kSecondly && frequency < kNoRecurrence) {
    out.append(u"FREQ=").append(kFrequencyNames[frequency]).push_back(u';');
  }
  if (rule.interval != 0) {
    out.append(u"INTERVAL=");
    AppendNumber(out, rule.interval);
    out.push_back(u';');
  }
  // Every part the rule holds, so that a rule read from a file is written back whole.
  AppendList(out, u"BYSECOND", rule.bySecond);
  AppendList(out, u"BYMINUTE", rule.byMinute);
  AppendList(out, u"BYHOUR", rule.byHour);
  AppendByDay(out, rule);
  AppendList(out, u"BYSETPOS", rule.bySetPos);
  AppendList(out, u"BYMONTHDAY", rule.byMonthDay);
  AppendList(out, u"BYYEARDAY", rule.byYearDay);
  AppendList(out, u"BYWEEKNO", rule.byWeekNo);
  AppendList(out, u"BYMONTH", rule.byMonth);
  if (rule.count != 0) {
    out.append(u"COUNT=");
    AppendNumber(out, rule.count);
    out.push_back(u';');
  } else if (UntilPresent(rule.until)) {
    WString until;
    if (AppendUntil(until, rule.until, allDay)) out.append(u"UNTIL=").append(until).push_back(u';');
  }
  // A rule read without WKST keeps its Monday week start: writing SU would move the days of a
  // weekly rule with an interval.
  if (rule.weekStart >= 1 && rule.weekStart <= 7) out.append(u"WKST=").append(kDays[rule.weekStart - 1].code);
  else if (out.back() == u';') out.pop_back();
  out.append(kLineEnd);
}

void WriteEvent(const CalendarEvent& event, WString& out) { WriteEventBlock(event, false, out); }

void WriteCalendar(const CalendarDocument& document, WString& out) {
  out.clear();
  AppendFoldedLine(out, u"BEGIN:VCALENDAR");
  AppendFoldedLine(out, u"VERSION:2.0");
  for (const WString& line : document.calendarProperties) AppendFoldedLine(out, line);
  for (const TimeZoneDefinition& zone : document.timeZones) {
    for (const WString& line : zone.rawLines) AppendFoldedLine(out, line);
  }
  for (const CalendarEvent& event : document.events) WriteEventBlock(event, true, out);
  for (const WString& line : document.otherComponents) AppendFoldedLine(out, line);
  AppendFoldedLine(out, u"END:VCALENDAR");
}

std::string WriteIcsText(const CalendarDocument& document) {
  WString text;
  WriteCalendar(document, text);
  return platform::text::Utf16ToUtf8(text);
}

}  // namespace quillet
