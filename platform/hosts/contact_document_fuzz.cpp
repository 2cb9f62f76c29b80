// Contact documents as the contacts component reads them from the address book: every field the
// component serves, values put into it (the input's own bytes as text), the entry ID and dates, a
// rewrite that must read again with the values put, and the schema check.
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
  const std::string text = bytes.substr(0, 64);
  const ContactField phone{"PhoneNumberCollection", "PhoneNumber", "Number", {"Voice", "Personal"}, 1};
  const ContactField city{"PhysicalAddressCollection", "PhysicalAddress", "Locality", {"Other"}, 0};
  document->SetValue(phone, text);
  document->SetValue(city, text);
  document->SetValue({nullptr, nullptr, "Notes", {}, 0}, text);
  document->SetEntryId(document->EntryId() + "x");
  document->SetModificationDate("2026-12-16T10:00:00Z");
  const std::string rewritten = document->Serialize();
  MatchesContactSchema(rewritten);
  const auto again = ContactDocument::Parse(rewritten);
  if (!again || again->Value(phone) != document->Value(phone) || again->Value(city) != document->Value(city))
    __builtin_trap();
  return 0;
}
