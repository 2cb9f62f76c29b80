#include "application/library/quillet/vnotes.h"

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/vformat_writer.h"

namespace quillet {

int VNotes::RecordToText(const NoteItem& n) {
  WString out = u"BEGIN:VNOTE\r\nVERSION:1.0\r\n";
  if (n.creationTime != 0) AppendLine(out, u"DCREATED", {}, FormatDateText(GetUTCTimeFromLocalTime(n.creationTime)));
  if (n.lastModificationTime != 0)
    AppendLine(out, u"LAST-MODIFIED", {}, FormatDateText(GetUTCTimeFromLocalTime(n.lastModificationTime)));
  AppendTextProperty(out, u"BODY", n.body);
  AppendTextProperty(out, u"CATEGORIES", n.categories);
  // Notes carry no sensitivity of their own.
  out += u"CLASS:PUBLIC\r\nEND:VNOTE\r\n";
  SetNarrowText(WideToNarrow(out));
  return 1;
}

int VNotes::TextToRecord(NoteItem& n) {
  for (auto [name, field] : {std::pair{u"BODY", &n.body}, {u"CATEGORIES", &n.categories}}) {
    const WString line = GetLine(name);
    *field = line.empty() ? WString() : DecodeValue(line, LineValue(line));
  }
  return 1;
}

}  // namespace quillet
