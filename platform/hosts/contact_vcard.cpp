// "Ploverin.dll"'s SENDTO_CovertContact2VcfFile: a Windows Contacts ".contact" document written
// beside itself as a vCard 2.1.
#include <optional>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/path_map.h"
#include "platform/hosts/contact_document.h"
#include "platform/hosts/durable_files.h"
#include "platform/hosts/ferrow_store.h"

namespace platform::hosts {

namespace {

using contacts::ContactDocument;
using contacts::ContactField;

// Matched exactly, letter case included, by SENDTO_CovertContact2VcfFile, which also cuts these
// eight characters off to form the target name.
constexpr std::u16string_view kContactExtension = u".contact";

// A value as vCard 2.1 carries it: ";" "," and "\" escaped, lines joined.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Dropping the carriage return makes a Windows line end count once: the text "a", CR, LF, "b"
    // comes out as a\nb with a literal backslash and n, so the value never breaks the card's own
    // line structure.
    if (c == '\r') continue;
    if (c == '\n') { out += "\\n"; continue; }
    // A semicolon separates the parts of a value such as N, so one inside the text gets a
    // backslash: "Lee;Ann" becomes "Lee\;Ann".
    if (c == ';' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Non-ASCII text is marked as UTF-8.
std::string Property(const std::string& name, const std::string& value) {
  bool ascii = true;
  // The bytes are taken as unsigned because a plain char may be negative for UTF-8 bytes from 0x80
  // up, and would then pass for ASCII.
  for (unsigned char c : value) ascii = ascii && c < 0x80;
  return name + (ascii ? "" : ";CHARSET=UTF-8") + ":" + value + "\r\n";
}

std::string VCardOf(const ContactDocument& contact) {
  auto value = [&](const ContactField& field) { return contact.Value(field).value_or(""); };
  auto namePart = [&](const char* part) { return value({"NameCollection", "Name", part, {}, 0}); };
  const std::string given = namePart("GivenName"), middle = namePart("MiddleName"), family = namePart("FamilyName");
  const std::string prefix = namePart("Prefix"), suffix = namePart("Suffix");
  // The stored display name wins; without one it is joined from the parts that are present, so
  // "Ann", no middle name and "Lee" give "Ann Lee" with a single space.
  std::string formatted = namePart("FormattedName");
  if (formatted.empty()) {
    for (const std::string& part : {given, middle, family}) {
      if (part.empty()) continue;
      if (!formatted.empty()) formatted += ' ';
      formatted += part;
    }
  }
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  // N is positional: family, given, middle, prefix, suffix. Each part is escaped by itself and the
  // separators are added afterwards, and empty parts keep their place, so a nameless contact still
  // gets "N:;;;;".
  card += Property("N", Escaped(family) + ";" + Escaped(given) + ";" + Escaped(middle) + ";" + Escaped(prefix) + ";" +
                            Escaped(suffix));
  if (!formatted.empty()) card += Property("FN", Escaped(formatted));
  struct Phone {
    std::vector<const char*> labels;
    const char* type;
  };
  const Phone phones[] = {{{"Cellular"}, "TEL;CELL"},         {{"Voice", "Personal"}, "TEL;HOME;VOICE"},
                          {{"Voice", "Business"}, "TEL;WORK;VOICE"}, {{"Fax", "Personal"}, "TEL;HOME;FAX"},
                          {{"Fax", "Business"}, "TEL;WORK;FAX"},   {{"Pager"}, "TEL;PAGER"}};
  // Index 0 takes one number for each kind, and a kind without a number leaves no line.
  for (const Phone& phone : phones) {
    const std::string number = value({"PhoneNumberCollection", "PhoneNumber", "Number", phone.labels, 0});
    if (!number.empty()) card += Property(phone.type, Escaped(number));
  }
  // A missing address does not end the loop, so the third is written even when the second is
  // empty.
  for (int i = 0; i < 3; ++i) {
    const std::string mail = value({"EmailAddressCollection", "EmailAddress", "Address", {}, i});
    if (!mail.empty()) card += Property("EMAIL;INTERNET", Escaped(mail));
  }
  const std::string company = value({"PositionCollection", "Position", "Company", {}, 0});
  if (!company.empty()) card += Property("ORG", Escaped(company));
  const std::string title = value({"PositionCollection", "Position", "JobTitle", {}, 0});
  if (!title.empty()) card += Property("TITLE", Escaped(title));
  const std::string notes = value({nullptr, nullptr, "Notes", {}, 0});
  if (!notes.empty()) card += Property("NOTE", Escaped(notes));
  card += "END:VCARD\r\n";
  return card;
}

}  // namespace

DWORD SENDTO_CovertContact2VcfFile(LPCWSTR path) {
  if (!path) return 0;
  const std::u16string source(path, platform::text::WideLength(path));
  // The "<=" also refuses a path that is nothing but the extension, and it keeps the subtraction
  // in the comparison from wrapping below zero.
  if (source.size() <= kContactExtension.size() ||
      source.compare(source.size() - kContactExtension.size(), kContactExtension.size(), kContactExtension) != 0)
    return 0;
  platform::files::HostPath in, out;
  if (platform::files::ResolvePath(source, platform::files::PathUse::kFile, &in) != ERROR_SUCCESS || !in.exists)
    return 0;
  // "C:\a\Ann.contact" gives "C:\a\Ann.vcf".
  const std::u16string target = source.substr(0, source.size() - kContactExtension.size()) + u".vcf";
  if (platform::files::ResolvePath(target, platform::files::PathUse::kFile, &out) != ERROR_SUCCESS) return 0;
  const auto bytes = ReadBytes(in.host);
  if (!bytes) return 0;
  const auto contact = ContactDocument::Parse(*bytes);
  if (!contact) return 0;
  // Nothing is written until the document has been read and parsed, so an unreadable source leaves
  // an existing target alone. The result is 1 for success and 0 for failure, not an error code.
  return WriteInPlace(out.host, VCardOf(*contact)) ? 1 : 0;
}

}  // namespace platform::hosts
