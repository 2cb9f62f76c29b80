/*
 * Writes one calendar record as a vCalendar text with a single VEVENT. RecordToText collects the
 * lines in a wide string, then converts it and stores it as the narrow text in one step at the
 * end. DateForm picks the form of start and end: UTC for timed and recurring items, local time
 * without "Z" for other whole days. The alarm of a whole-day item is local too, so the reader can
 * subtract like from like.
 */
#include <cstdio>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/recurrence_rule.h"
#include "application/library/quillet/vcal.h"
#include "application/library/quillet/vformat_writer.h"

namespace quillet {

namespace {

// Dates count in days, so a second is a fraction; half of it absorbs rounding when testing for
// midnight.
constexpr double kOneSecond = 1.0 / 86400;

WString LocalText(DATE date, bool endOfDay) {
  const auto f = SplitDate(date);
  // A date that cannot be split is left to FormatDateText.
  if (!f) return FormatDateText(date);
  char text[32];
  if (endOfDay)
    std::snprintf(text, sizeof text, "%04d%02d%02dT235959", f->year, f->month, f->day);
  else
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", f->year, f->month, f->day, f->hour, f->minute,
                  f->second);
  return Ascii(text);
}

// The date of day with the time of day of time (of day itself when no time is kept), in UTC.
WString RecurringText(DATE day, DATE time) {
  const DATE local = DatePart(day) + TimeOfDay(time != 0 ? time : day);
  return FormatDateText(GetUTCTimeFromLocalTime(local));
}

WString DateForm(const CalendarItem& c, bool start) {
  const DATE date = start ? c.start : c.end;
  // Tested first, so a recurring item takes its times of day from the recurrence.
  if (c.hasRecurrence) return RecurringText(date, start ? c.recurrence.startTime : c.recurrence.endTime);
  if (c.allDayEvent) {
    if (start) return LocalText(DatePart(date), false);
    // An end at midnight closes the day before; an end inside a day closes that day.
    const DATE lastDay = TimeOfDay(date) < kOneSecond / 2 ? DatePart(date) - 1 : DatePart(date);
    return LocalText(lastDay, true);
  }
  return FormatDateText(GetUTCTimeFromLocalTime(date));
}

std::u16string_view ClassText(int sensitivity) {
  switch (sensitivity) {
    // 1 and 2 share one class, so a 1 comes back from the reader as 2.
    case 1:
    case 2: return u"PRIVATE";
    case 3: return u"CONFIDENTIAL";
    default: return u"PUBLIC";
  }
}

}  // namespace

int VCal::RecordToText(const CalendarItem& c) {
  WString out = u"BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n";
  AppendTextProperty(out, u"SUMMARY", c.subject);
  AppendTextProperty(out, u"DESCRIPTION", c.body);
  AppendLine(out, u"DTSTART", {}, DateForm(c, true));
  AppendLine(out, u"DTEND", {}, DateForm(c, false));
  if (c.hasRecurrence) AppendLine(out, u"RRULE", {}, WriteRecurrenceRule(c.recurrence));
  AppendLine(out, u"CLASS", {}, ClassText(c.sensitivity));
  AppendLine(out, u"STATUS", {}, c.status.empty() ? WString(u"NEEDS ACTION") : c.status);
  AppendTextProperty(out, u"LOCATION", c.location);
  if (c.reminderSet) {
    // Widened before the multiplication, so a large minute count cannot overflow 32 bits.
    const DATE alarm = SubtractSeconds(c.start, static_cast<std::int64_t>(c.reminderMinutesBeforeStart) * 60);
    const WString value = c.allDayEvent ? LocalText(alarm, false) : FormatDateText(GetUTCTimeFromLocalTime(alarm));
    AppendLine(out, u"DALARM", {}, value);
    AppendLine(out, u"AALARM", {}, value);
  }
  AppendLine(out, u"X-DURIDODOD-ALLDAYEVENT", {}, c.allDayEvent ? u"TRUE" : u"FALSE");
  // The scale is turned round: importance 2 becomes 1, the most urgent.
  AppendLine(out, u"PRIORITY", {}, c.importance == 2 ? u"1" : c.importance == 1 ? u"2" : u"3");
  out += u"END:VEVENT\r\nEND:VCALENDAR\r\n";
  SetNarrowText(WideToNarrow(out));
  return 1;
}

}  // namespace quillet
