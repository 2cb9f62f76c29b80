// The text side of the mail stores: a received vMessage text into a new message record, a record
// into a new vMessage text, and the release of both. One body for the stores of every mail
// program; they differ only in the form (sourceKind) in which they take a record.
#pragma once

#include "application/library/quillet/message_item.h"

namespace quillet {

// A new record of the form sourceKind (1 whole source, 2 properties) read from a vMessage text;
// null when the text holds no message body.
MessageItem* MessageTextToItem(const char* text, int sourceKind);
// A new NUL-terminated vMessage text of a record (given back with FreeItemText); the record is
// changed as the converter writes it. Null for a record of neither form.
char* MessageItemToText(MessageItem& record);
void FreeMessageItem(void* record);

// A new NUL-terminated copy of text, as the stores hand texts out (freed with FreeItemText).
char* NewItemText(std::string_view text);
void FreeItemText(char* text);

}  // namespace quillet
