// The mail converter: a message record to a vMessage 1.0 text and back. Records in properties
// form (sourceKind 2) go through the MIME codec; records in raw form (sourceKind 1) carry the
// message text through unchanged.
#pragma once

#include <string_view>

#include "application/library/quillet/iconvert.h"
#include "application/library/quillet/message_item.h"

namespace quillet {

class VMsg : public IConvert {
 public:
  VMsg() = default;
  explicit VMsg(std::string_view text) { LoadText(text, false); }

  // Writes the vMessage of the record into the narrow text; returns 1. The record changes: its
  // bodies are quoted-printable encoded when they have to be, a plain body is dropped beside an
  // HTML one, an unset date becomes now (properties form); the raw form's sourceText becomes the
  // whole vMessage.
  int RecordToText(MessageItem& record);
  // Fills the record from the message inside VBODY; returns 1.
  int TextToRecord(MessageItem& record);
  // Whether the text holds a message body (a BEGIN:VBODY line and an END:VBODY line after it).
  bool HasBody() const;
};

}  // namespace quillet
