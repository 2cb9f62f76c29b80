// The contact converter: one contact record to a vCard 2.1 text and back.
#pragma once

#include <string_view>

#include "application/library/quillet/contact_item.h"
#include "application/library/quillet/iconvert.h"

namespace quillet {

class VCard : public IConvert {
 public:
  VCard() = default;
  // A converter for reading: the text is kept, decoded and split into property lines.
  explicit VCard(std::string_view text) { LoadText(text, true); }

  // Writes the vCard of the record into the narrow text; returns 1.
  int RecordToText(const ContactItem& record);
  // Fills the record from the text's properties; any text gives a record; returns 1.
  int TextToRecord(ContactItem& record);
};

}  // namespace quillet
