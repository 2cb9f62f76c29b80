#include "application/library/quillet/message_text.h"

#include <cstring>
#include <memory>

#include "application/library/quillet/vmsg.h"

namespace quillet {

MessageItem* MessageTextToItem(const char* text, int sourceKind) {
  if (!text) return nullptr;
  VMsg converter{std::string_view(text)};
  if (!converter.HasBody()) return nullptr;
  auto record = std::make_unique<MessageItem>();
  record->sourceKind = sourceKind;
  converter.TextToRecord(*record);
  return record.release();
}

char* MessageItemToText(MessageItem& record) {
  if (record.sourceKind != 1 && record.sourceKind != 2) return nullptr;
  VMsg converter;
  converter.RecordToText(record);
  return NewItemText(converter.NarrowText());
}

void FreeMessageItem(void* record) { delete static_cast<MessageItem*>(record); }

char* NewItemText(std::string_view text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void FreeItemText(char* text) { delete[] text; }

}  // namespace quillet
