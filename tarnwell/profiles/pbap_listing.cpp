/*
 * Turns contacts into the text of an XML listing, one line per contact between a fixed head and
 * tail. The entry line takes its name from the name function and escapes it last, once the bytes
 * are final UTF-8.
 */
#include "tarnwell/profiles/pbap_listing.h"

#include <cstdio>

#include "platform/base/text.h"

namespace tarnwell {

namespace {

constexpr std::size_t kNameBytes = 260;

// XML 1.0 holds tab, line feed, carriage return and everything from the space up, but for the
// two non-characters at the end of the basic plane.
bool XmlChar(char16_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF); }

}  // namespace

const char* const kPbapListingHead =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\r\n"
    "<vCard-listing version=\"1.0\">\r\n";
const char* const kPbapListingTail = "</vCard-listing>\r\n";

std::string PbapListingName(const CContact& contact) {
  char name[kNameBytes + 1] = {};
  contact.GetListingName(name, sizeof name);
  std::string ansi = name;
  if (ansi.empty()) ansi = std::string(contact.Get(PBAP_PROP_TEL)).substr(0, kNameBytes);
  // The 260-byte limit counts ANSI bytes, so the UTF-8 result can be longer. Surrogate halves pass
  // the filter, which keeps pairs whole.
  std::u16string wide = platform::text::AnsiToUtf16(ansi);
  std::u16string kept;
  for (char16_t c : wide)
    if (XmlChar(c)) kept.push_back(c);
  return platform::text::Utf16ToUtf8(kept);
}

std::string PbapListingEntry(UINT32 handle, const CContact& contact) {
  char head[64];
  std::snprintf(head, sizeof head, " <card handle = \"%x.vcf\" name = \"", static_cast<unsigned>(handle));
  std::string line = head;
  // Going byte by byte cannot split a character: the bytes of a multibyte UTF-8 character are all
  // 0x80 or above and match no case.
  for (char c : PbapListingName(contact)) {
    switch (c) {
      case '"': line += "&quot;"; break;
      case '&': line += "&amp;"; break;
      case '\'': line += "&apos;"; break;
      case '<': line += "&lt;"; break;
      default: line.push_back(c);
    }
  }
  line += "\"/>\r\n";
  return line;
}

}  // namespace tarnwell
