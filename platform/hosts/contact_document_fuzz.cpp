// Contact documents as the contacts component reads them from the address book: every field the
// component serves, the entry ID and dates, a rewrite, and the schema check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hosts/contact_document.h"
#include "platform/hosts/contact_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::hosts::contacts;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto document = ContactDocument::Parse(bytes);
  if (!document) return 0;
  document->Value({"PhoneNumberCollection", "PhoneNumber", "Number", {"Voice", "Business"}, 1});
  document->Value({"NameCollection", "Name", "GivenName", {}, 0});
  document->Value({nullptr, nullptr, "Gender", {}, 0});
  ContactTimeToDate(document->CreationDate());
  ContactTimeToDate(document->ModificationDate());
  document->SetEntryId(document->EntryId() + "x");
  document->SetModificationDate("2026-12-16T10:00:00Z");
  MatchesContactSchema(document->Serialize());
  return 0;
}
