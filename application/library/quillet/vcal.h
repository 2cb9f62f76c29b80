// The calendar converter: one calendar record to a vCalendar 1.0 text with one VEVENT and back.
#pragma once

#include <string_view>

#include "application/library/quillet/calendar_item.h"
#include "application/library/quillet/iconvert.h"

namespace quillet {

class VCal : public IConvert {
 public:
  VCal() = default;
  explicit VCal(std::string_view text) { LoadText(text, true); }

  // Writes the vCalendar text of the record into the narrow text; returns 1.
  int RecordToText(const CalendarItem& record);
  // Fills the record from the text's first VEVENT; returns 0 for a text holding a to-do item
  // (the record is left untouched), else 1.
  int TextToRecord(CalendarItem& record);
};

}  // namespace quillet
