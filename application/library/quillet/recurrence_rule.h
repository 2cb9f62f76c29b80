// Recurrence rules of vCalendar 1.0 (D, W, MD, MP, YM, YD with interval, lists, duration and end
// date) and the flat pattern of the calendar record. Lists keep only their first day, month or
// position; day-of-year lists are dropped. Every rule written carries a duration, so that a peer
// never falls back to the grammar's default of two occurrences: "#n", "#0" for no end, or "#0"
// followed by the UTC end date.
#pragma once

#include <string_view>

#include "application/library/quillet/calendar_item.h"
#include "application/library/quillet/local_time.h"
#include "application/library/quillet/wide_text.h"

namespace quillet {

// The rule text of a pattern; empty for the types 4 and above 6. An end date is written as the
// UTC moment of the last occurrence's start (the end date at the pattern's start time).
WString WriteRecurrenceRule(const CalendarRecurrence& pattern);
// Sets the fields of pattern that the rule names; text the parser does not know is skipped.
void ParseRecurrenceRule(std::u16string_view rule, CalendarRecurrence& pattern);
// The pattern of a received rule whose occurrences start at startTime (local time of day): parsed,
// with the end the rule names (which bounds the pattern even after "#0") as the local day of the
// last occurrence that starts by then.
void ReadRecurrenceRule(std::u16string_view rule, DATE startTime, CalendarRecurrence& pattern);
// The first blank-separated piece of text that is a full date-time, as a local date; 0 for none.
DATE FindRuleDate(std::u16string_view text);

}  // namespace quillet
