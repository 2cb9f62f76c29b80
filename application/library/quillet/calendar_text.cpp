#include "application/library/quillet/calendar_text.h"

#include <memory>

#include "application/library/quillet/message_text.h"
#include "application/library/quillet/vcal.h"

namespace quillet {

CalendarItem* CalendarTextToItem(const char* text) {
  auto record = std::make_unique<CalendarItem>();
  VCal converter{std::string_view(text ? text : "")};
  return converter.TextToRecord(*record) ? record.release() : nullptr;
}

char* CalendarItemToText(const CalendarItem& record) {
  VCal converter;
  converter.RecordToText(record);
  return NewItemText(converter.NarrowText());
}

void FreeCalendarItem(void* record) { delete static_cast<CalendarItem*>(record); }

}  // namespace quillet
