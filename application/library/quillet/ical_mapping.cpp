#include "application/library/quillet/ical_mapping.h"

#include "application/library/quillet/ical_values.h"

namespace quillet {
namespace {

// LF line ends become CR LF, unless the text already holds a CR LF anywhere.
WString NormaliseLineEnds(const WString& text) {
  if (WstrContains(text, u"\r\n") || !WstrContains(text, u"\n")) return text;
  WString out = text;
  ReplaceAll(out, u"\n", u"\r\n");
  return out;
}

// A BYSETPOS entry or BYDAY ordinal as the record's instance: 5 stands for the last.
std::int32_t InstanceOf(std::int32_t position) { return position == -1 ? 5 : position; }
std::int32_t PositionOf(std::int32_t instance) { return instance == 5 ? -1 : instance; }

std::int32_t First(std::span<const std::int32_t> entries) { return entries.empty() ? kUnsetValue : entries.front(); }

// The end date of a rule as a local date: the day of the last occurrence that UNTIL allows. A
// UTC UNTIL is brought to local time first, and when it falls before the local start time of
// its day, that day holds no occurrence. 0 for none.
DATE PatternEndDate(const DateTimeParts& until, DATE localStartTime) {
  const auto date = MakeDate(until);
  if (!date) return 0;
  if (until.dateOnly || !until.utc) return DatePart(*date);
  const DATE local = GetLocalTimeFromUTCTime(*date);
  const double secondsEarlier = (localStartTime - TimeOfDay(local)) * 86400.0;
  return DatePart(local) - (secondsEarlier > 0.5 ? 1 : 0);
}

void DaySelection(const RecurrenceRule& rule, bool yearly, CalendarRecurrence& p) {
  const std::int32_t setPos = First(Entries(rule.bySetPos));
  const std::int32_t monthDay = First(Entries(rule.byMonthDay));
  const std::int32_t byDay = First(Entries(rule.byDay));
  if (setPos != kUnsetValue) {
    p.recurrenceType = yearly ? 6 : 3;
    p.dayOfWeekMask = rule.weekdayMask;
    p.instance = InstanceOf(setPos);
  } else if (monthDay != kUnsetValue) {
    p.recurrenceType = yearly ? 5 : 2;
    p.dayOfMonth = monthDay;
  } else if (byDay != kUnsetValue) {
    p.recurrenceType = yearly ? 6 : 3;
    p.instance = byDay < 0 ? 5 : byDay / 8;
    p.dayOfWeekMask = rule.weekdayMask;
  } else {
    p.recurrenceType = yearly ? 5 : 2;
  }
}

void RuleToPattern(const CalendarEvent& event, const DATE localStart, const DATE localEnd, CalendarItem& item) {
  const RecurrenceRule& rule = event.rule;
  CalendarRecurrence& p = item.recurrence;
  item.hasRecurrence = 1;
  p.interval = rule.interval;
  p.occurrences = rule.count;
  // The pattern starts on the local date of the start; an all-day event's dates are local already.
  p.patternStartDate = DatePart(localStart);
  p.startTime = TimeOfDay(localStart);
  p.endTime = TimeOfDay(localEnd);
  p.patternEndDate = PatternEndDate(rule.until, p.startTime);
  if (p.patternEndDate == 0 && rule.count == 0) p.noEndDate = -1;

  switch (rule.frequency) {
    case kDaily:
      // Daily on named weekdays is the weekly pattern of those days.
      if (rule.weekdayMask != 0 && rule.interval == 1) {
        p.recurrenceType = 1;
        p.dayOfWeekMask = rule.weekdayMask;
      } else {
        p.recurrenceType = 0;
      }
      break;
    case kWeekly:
      p.recurrenceType = 1;
      p.dayOfWeekMask = rule.weekdayMask;
      break;
    case kMonthly:
      DaySelection(rule, false, p);
      break;
    case kYearly: {
      p.interval = rule.interval * 12;
      DaySelection(rule, true, p);
      const std::int32_t month = First(Entries(rule.byMonth));
      if (month != kUnsetValue) {
        p.monthOfYear = month;
      } else if (const auto start = SplitDate(localStart)) {
        p.monthOfYear = start->month;  // a yearly rule without BYMONTH repeats in the month of its start
      }
      break;
    }
    default:
      break;
  }
}

void PatternToRule(const CalendarItem& item, RecurrenceRule& rule) {
  const CalendarRecurrence& p = item.recurrence;
  rule.interval = p.interval;
  if (p.noEndDate == 0) {
    rule.count = p.occurrences;
    // The pattern's end is a local day: the writer makes it the end of that day for a timed event.
    if (const auto end = p.patternEndDate != 0 ? SplitDate(p.patternEndDate) : std::nullopt) {
      static_cast<DateFields&>(rule.until) = {end->year, end->month, end->day, 0, 0, 0};
      rule.until.dateOnly = true;
    }
  }
  const auto yearlyInterval = [&] { rule.interval = p.interval / 12 > 0 ? p.interval / 12 : 1; };
  switch (p.recurrenceType) {
    case 0:
      rule.frequency = kDaily;
      break;
    case 1:
      rule.frequency = kWeekly;
      rule.weekdayMask = p.dayOfWeekMask;
      break;
    case 2:
      rule.frequency = kMonthly;
      if (p.dayOfMonth != 0) rule.byMonthDay[0] = p.dayOfMonth;
      break;
    case 3:
      rule.frequency = kMonthly;
      rule.weekdayMask = p.dayOfWeekMask;
      if (p.instance != 0) rule.bySetPos[0] = PositionOf(p.instance);
      break;
    case 5:
      yearlyInterval();
      rule.frequency = kYearly;
      if (p.monthOfYear != 0) {
        rule.byMonth[0] = p.monthOfYear;
        if (p.dayOfMonth != 0) rule.byMonthDay[0] = p.dayOfMonth;
      }
      break;
    case 6:
      yearlyInterval();
      rule.frequency = kYearly;
      if (p.monthOfYear != 0) rule.byMonth[0] = p.monthOfYear;
      rule.weekdayMask = p.dayOfWeekMask;
      if (p.instance != 0) rule.bySetPos[0] = PositionOf(p.instance);
      break;
    default:
      break;
  }
}

}  // namespace

void EventToCalendarItem(const CalendarEvent& event, CalendarItem& item) {
  item.netShowUrl = event.url;
  item.body = NormaliseLineEnds(event.description);
  item.subject = NormaliseLineEnds(event.summary);
  item.location = NormaliseLineEnds(event.location);
  item.reminderMinutesBeforeStart = -event.reminderOffset;
  item.reminderSet = event.alarm;
  item.allDayEvent = event.allDay;
  const bool allDay = event.allDay != 0;
  item.start = allDay ? event.startInstant : LocalFromUtcOrZero(event.startInstant);
  item.end = allDay ? event.endInstant : LocalFromUtcOrZero(event.endInstant);
  item.creationTime = LocalFromUtcOrZero(event.timeStamp);
  item.entryId = event.uid;
  if (event.rule.frequency != kNoRecurrence) RuleToPattern(event, item.start, item.end, item);
}

void CalendarItemToEvent(const CalendarItem& item, CalendarEvent& event) {
  event.allDay = item.allDayEvent != 0 ? 1 : 0;
  event.url = item.netShowUrl;
  event.description = item.body;
  event.summary = item.subject;
  event.location = item.location;
  event.reminderOffset = -item.reminderMinutesBeforeStart;
  event.alarm = item.reminderMinutesBeforeStart != 0 || item.reminderSet != 0 ? 1 : 0;
  const bool allDay = event.allDay != 0;
  event.startInstant = allDay ? item.start : UtcFromLocalOrZero(item.start);
  event.endInstant = allDay ? item.end : UtcFromLocalOrZero(item.end);
  ResetRecurrenceRule(event.rule);
  // Outlook's records hold -1 for true, the text readers 1: any non-zero flag recurs.
  if (item.hasRecurrence != 0) {
    PatternToRule(item, event.rule);
    if (event.rule.frequency != kNoRecurrence) event.rule.startInstant = event.startInstant;
  }
}

}  // namespace quillet
