// The note converter: one note record to a vNote 1.0 text and back.
#pragma once

#include <string_view>

#include "application/library/quillet/iconvert.h"
#include "application/library/quillet/note_item.h"

namespace quillet {

class VNotes : public IConvert {
 public:
  VNotes() = default;
  explicit VNotes(std::string_view text) { LoadText(text, true); }

  // Writes the vNote text of the record into the narrow text; returns 1.
  int RecordToText(const NoteItem& record);
  // Fills the body and the categories from the text; returns 1.
  int TextToRecord(NoteItem& record);
};

}  // namespace quillet
