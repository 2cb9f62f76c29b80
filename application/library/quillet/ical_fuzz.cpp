// Received iCalendar texts through the reader, the document back through the writer and every
// event through the record mapping.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/library/quillet/ical_mapping.h"
#include "application/library/quillet/ical_reader.h"
#include "application/library/quillet/ical_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quillet::CalendarDocument document;
  quillet::ReadIcsText(text, document);
  quillet::WriteIcsText(document);
  for (const quillet::CalendarEvent& event : document.events) {
    quillet::CalendarItem item;
    quillet::EventToCalendarItem(event, item);
    quillet::CalendarEvent back;
    quillet::CalendarItemToEvent(item, back);
  }
  return 0;
}
