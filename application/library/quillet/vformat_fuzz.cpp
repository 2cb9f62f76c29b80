// Received vCard, vCalendar and vNote texts through the readers, and the records back through the
// writers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/library/quillet/vcal.h"
#include "application/library/quillet/vcard.h"
#include "application/library/quillet/vnotes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quillet::ContactItem contact;
  quillet::VCard(text).TextToRecord(contact);
  quillet::VCard().RecordToText(contact);
  quillet::CalendarItem event;
  quillet::VCal(text).TextToRecord(event);
  quillet::VCal().RecordToText(event);
  quillet::NoteItem note;
  quillet::VNotes(text).TextToRecord(note);
  quillet::VNotes().RecordToText(note);
  return 0;
}
