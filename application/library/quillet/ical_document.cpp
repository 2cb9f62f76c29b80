#include "application/library/quillet/ical_document.h"

namespace quillet {

const TimeZoneDefinition* CalendarDocument::FindTimeZone(std::u16string_view tzid) const {
  for (const TimeZoneDefinition& zone : timeZones) {
    if (zone.tzid == tzid) return &zone;
  }
  return nullptr;
}

TimeZoneDefinition& CalendarDocument::AddTimeZone(std::u16string_view tzid) {
  TimeZoneDefinition& zone = timeZones.emplace_back();
  zone.tzid = WString(tzid);
  return zone;
}

CalendarEvent& CalendarDocument::AppendEvent() { return events.emplace_back(); }

std::list<CalendarEvent>::iterator CalendarDocument::RemoveEvent(std::list<CalendarEvent>::iterator event) {
  return events.erase(event);
}

}  // namespace quillet
