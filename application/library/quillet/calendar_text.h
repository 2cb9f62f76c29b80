// The text side of the calendar stores: a received vCalendar text into a new calendar record, a
// record into a new vCalendar text, and the release of the record.
#pragma once

#include "application/library/quillet/calendar_item.h"

namespace quillet {

// A new record read from a vCalendar text; null when the converter refuses the text (a to-do).
CalendarItem* CalendarTextToItem(const char* text);
// A new NUL-terminated vCalendar text of a record (given back with FreeItemText).
char* CalendarItemToText(const CalendarItem& record);
void FreeCalendarItem(void* record);

}  // namespace quillet
