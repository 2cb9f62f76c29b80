// Conversion between the events of an iCalendar document and the framework's calendar record:
// texts, reminder, times (UTC in the event for timed events, local in the record, all-day dates
// never converted) and the translation between the RRULE and the record's recurrence pattern.
// Local and UTC are converted by the machine zone's rule for the date converted.
#pragma once

#include "application/library/quillet/calendar_item.h"
#include "application/library/quillet/ical_document.h"

namespace quillet {

// Fills a record (new: empty texts, numbers 0) from the event.
void EventToCalendarItem(const CalendarEvent& event, CalendarItem& item);
// Overwrites the mapped fields of the event and its rule from the record; the UID, time stamp,
// class, priority and status, the parts as read and the kept raw lines stay as they are.
void CalendarItemToEvent(const CalendarItem& item, CalendarEvent& event);

}  // namespace quillet
