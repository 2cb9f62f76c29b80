// Writes a CalendarDocument, or one of its events, as iCalendar 2.0 text (UTF-16, CR LF line
// ends, lines folded at 75 UTF-8 octets). Timed events are written in UTC, or in the zone they
// were read with when that zone's definition is written back too; all-day events as dates. What
// the reader kept raw (the calendar's own properties, its time-zone definitions, other
// components, an event's unmodelled properties and blocks) is written back, so a calendar read
// from a file keeps what this system does not model; a document built here has none of it.
#pragma once

#include <string>
#include <string_view>

#include "application/library/quillet/ical_document.h"

namespace quillet {

// Replaces out with the whole calendar. Summaries, descriptions and locations are escaped in
// the text; the document is left as it is.
void WriteCalendar(const CalendarDocument& document, WString& out);
// Appends one VEVENT block, its texts as they stand (the store keeps this form as the event's
// own text).
void WriteEvent(const CalendarEvent& event, WString& out);
// Replaces out with one RRULE line, CR LF included. allDay chooses the form of UNTIL: a date for
// an all-day event, a UTC date-time otherwise.
void WriteRecurrenceRule(const RecurrenceRule& rule, bool allDay, WString& out);
// Appends "BYDAY=SU,MO,...;" for the days of a weekday mask, or nothing for an empty mask.
void WriteByDayList(int weekdayMask, WString& out);
// YYYYMMDDTHHMMSSZ and YYYYMMDD of an OLE date; a date that cannot be split reads as 0.
void FormatDateTime(DATE date, WString& out);
void FormatDate(DATE date, WString& out);
// A signed number of minutes as a duration with every unit it holds: -90 gives -PT1H30M.
void FormatTriggerDuration(int minutes, WString& out);
// Appends the line "name" + value when the value is not empty.
void AppendPropertyIfPresent(WString& out, std::u16string_view name, std::u16string_view value);
// Appends a logical line and CR LF, folded so that no physical line exceeds 75 octets of UTF-8
// and no character is split.
void AppendFoldedLine(WString& out, std::u16string_view line);
// A TEXT value escaped: backslash, ";", "," and line breaks (CR LF, LF or a lone CR as "\n").
WString EscapeText(std::u16string_view text);

// The calendar as UTF-8 text.
std::string WriteIcsText(const CalendarDocument& document);

}  // namespace quillet
