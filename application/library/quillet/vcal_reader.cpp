/*
 * Fills a calendar record from the first VEVENT of a loaded vCalendar text. TextToRecord turns
 * away a text with a to-do item, then narrows the kept lines to the event, so the property lookups
 * after that see one event. Dates go through ReadDateValue, which gives local time plus the facts
 * LooksAllDay needs to judge an unmarked item. Start and end have to be settled before the
 * recurrence and the alarm, because both are computed from them.
 */
#include "application/library/quillet/recurrence_rule.h"
#include "application/library/quillet/vcal.h"

namespace quillet {

namespace {

struct ReadDate {
  DATE date = 0;  // local
  bool present = false;
  bool utc = false;
  bool hasTime = false;
  int secondsOfDay = 0;
};

// A date value: "Z" marks UTC, which is converted unless convert is false (the times of an item
// marked all-day are taken as they stand); a value without it is local time already.
ReadDate ReadDateValue(std::u16string_view value, bool convert = true) {
  ReadDate result;
  const auto parsed = ParseDateText(value);
  if (!parsed) return result;
  // A date MakeDate rejects becomes 0, and 0 counts as no date at all.
  const DATE date = MakeDate(parsed->fields).value_or(0);
  result.present = date != 0;
  result.utc = parsed->utc && convert;
  result.hasTime = parsed->hasTime;
  result.secondsOfDay = parsed->fields.hour * 3600 + parsed->fields.minute * 60 + parsed->fields.second;
  result.date = result.utc ? GetLocalTimeFromUTCTime(date) : date;
  return result;
}

// The forms by which peers mark a whole-day item without saying so: a date alone, or local
// midnight, ending at a date, at midnight or at 23:59:59.
bool LooksAllDay(const ReadDate& start, const ReadDate& end) {
  if (!start.present || start.utc || start.secondsOfDay != 0) return false;
  if (!end.present) return true;
  // 86399 is 23 * 3600 + 59 * 60 + 59, the last second of a day.
  return !end.utc && (end.secondsOfDay == 0 || end.secondsOfDay == 86399);
}

// The match is exact, so a class in lower case gives 0, as PUBLIC or a missing line does.
int SensitivityOfClass(std::u16string_view text) {
  if (text == u"PRIVATE") return 2;
  if (text == u"CONFIDENTIAL") return 3;
  return 0;
}

}  // namespace

int VCal::TextToRecord(CalendarItem& c) {
  if (NarrowText().find("BEGIN:VTODO") != std::string::npos) return 0;
  // Must come before the first GetLine, or a later event could supply properties this one lacks.
  KeepLinesBetween(u"BEGIN:VEVENT", u"END:VEVENT");
  auto text = [this](std::u16string_view name) {
    const WString line = GetLine(name);
    return line.empty() ? WString() : DecodeValue(line, LineValue(line));
  };
  auto date = [this](std::u16string_view name) { return ReadDateValue(LineValue(GetLine(name))); };

  c.categories = text(u"CATEGORIES");
  c.messageClass = text(u"CLASS");
  c.sensitivity = SensitivityOfClass(c.messageClass);
  c.creationTime = date(u"DCREATED").date;
  c.replyTime = date(u"COMPLETED").date;
  c.body = text(u"DESCRIPTION");

  const WString allDayLine = GetLine(u"X-DURIDODOD-ALLDAYEVENT");
  const bool markedAllDay = !allDayLine.empty() && LineValue(allDayLine) == u"TRUE";
  const ReadDate start = ReadDateValue(LineValue(GetLine(u"DTSTART")), !markedAllDay);
  const ReadDate end = ReadDateValue(LineValue(GetLine(u"DTEND")), !markedAllDay);
  // An explicit mark outranks the look of the times: any value but TRUE makes a timed item, even
  // from midnight to midnight.
  const bool allDay = allDayLine.empty() ? LooksAllDay(start, end) : markedAllDay;
  c.allDayEvent = allDay ? 1 : 0;
  c.start = start.date;
  c.end = end.date;
  // The record ends a whole day at the next midnight: 20090601T235959 becomes 2 June 00:00.
  if (c.allDayEvent && end.present && !end.utc && end.secondsOfDay == 86399) c.end = DatePart(end.date) + 1;
  // A bare end date not after the start names the last day itself: 1 June to 1 June ends on 2
  // June.
  if (c.allDayEvent && end.present && !end.hasTime && c.end <= c.start) c.end = DatePart(c.start) + 1;
  if (c.allDayEvent && !end.present && start.present) c.end = DatePart(c.start) + 1;
  if (c.duration == 0 && c.start < c.end) c.duration = static_cast<std::int32_t>(SecondsBetween(c.start, c.end) / 60);

  c.lastModificationTime = date(u"LAST-MODIFIED").date;
  c.hasRecurrence = 0;
  if (const WString rule = WString(LineValue(GetLine(u"RRULE"))); !rule.empty()) {
    ReadRecurrenceRule(rule, TimeOfDay(c.start), c.recurrence);
    c.recurrence.patternStartDate = DatePart(c.start);
    c.recurrence.startTime = TimeOfDay(c.start);
    c.recurrence.endTime = TimeOfDay(c.end);
    c.hasRecurrence = 1;
  }
  c.resources = text(u"RESOURCES");
  c.netShowUrl = text(u"URL");
  c.entryId = text(u"UID");
  c.location = text(u"LOCATION");
  const int priority = WstrToInt(text(u"PRIORITY"));
  // Mirrors the writer: 1 is high (2), 2 is normal (1), anything else is low (0).
  c.importance = priority == 1 ? 2 : priority == 2 ? 1 : 0;
  c.subject = text(u"SUMMARY");
  c.conversationTopic = c.subject;
  c.status = text(u"STATUS");

  WString alarm = GetLine(u"DALARM");
  if (alarm.empty()) alarm = GetLine(u"AALARM");
  c.hasAlarm = alarm.empty() ? 0 : 1;
  if (c.hasAlarm) {
    // The time is the first piece of the value; repeat and text pieces after it are dropped.
    const ReadDate when = ReadDateValue(WstrListAt(WstrSplit(u";", LineValue(alarm)), 0));
    c.reminderMinutesBeforeStart =
        when.present ? static_cast<std::int32_t>(SecondsBetween(when.date, c.start) / 60) : 0;
    c.reminderSet = 1;
  }
  return 1;
}

}  // namespace quillet
