#include "application/library/ftp/filexfer/xml/ftp_doc_handler.h"

#include <cstdint>

#include "application/library/ftp/filexfer/xml/item_name.h"

namespace ashgrove {
namespace {

constexpr DWORD kFolder = 0x10;

// The leading decimal digits of a part of the value; 0 when there are none.
DWORD Digits(const ECString& value, int start, int count) {
  DWORD n = 0;
  const ECString part = value.Mid(start, count);
  for (WCHAR c : part.view()) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + static_cast<DWORD>(c - u'0');
  }
  return n;
}

// A decimal 64-bit number with optional leading blanks and sign, kept to its low 32 bits.
DWORD LowSize(const ECString& value) {
  std::u16string_view v = value.view();
  std::size_t at = 0;
  while (at < v.size() && IsWideSpace(v[at])) ++at;
  bool negative = false;
  if (at < v.size() && (v[at] == u'-' || v[at] == u'+')) negative = v[at++] == u'-';
  std::uint64_t n = 0;
  for (; at < v.size() && v[at] >= u'0' && v[at] <= u'9'; ++at) n = n * 10 + static_cast<std::uint64_t>(v[at] - u'0');
  if (negative) n = 0 - n;
  return static_cast<DWORD>(n & 0xFFFFFFFFu);
}

}  // namespace

void ParseListingTime(const ECString& value, DWORD* date, DWORD* time) {
  *date = Digits(value, 0, 4) * 10000 + Digits(value, 4, 2) * 100 + Digits(value, 6, 2);
  *time = Digits(value, 9, 2) * 10000 + Digits(value, 11, 2) * 100 + Digits(value, 13, 2);
}

DWORD ParseUserPermissions(const ECString& value) {
  DWORD attributes = 1;
  if (value.Find(u"D") >= 0) attributes |= 4;
  if (value.Find(u"W") >= 0) attributes |= 2;
  return attributes;
}

int CXcbFtpDocHandler::StartElement(const ECString& name, ECAttributeList& attributes) {
  if (name.Equals(u"parent-folder")) {
    list_.Append({u"..", kFolder, 0, 0, 0});
    return 0;
  }
  const bool folder = name.Equals(u"folder");
  if (!folder && !name.Equals(u"file")) return 0;

  FtpFileInfo info{{}, 0, 0, 0, 0};
  const ECString* value = attributes.GetFirstValue();
  for (const ECString* attribute = attributes.GetFirstName(); attribute != nullptr && value != nullptr;
       attribute = attributes.GetNextName(), value = attributes.GetNextValue()) {
    if (attribute->Equals(u"name")) {
      info.name = value->str();
    } else if (attribute->Equals(u"size")) {
      info.size = LowSize(*value);
    } else if (attribute->Equals(u"modified")) {
      ParseListingTime(*value, &info.date, &info.time);
    } else if (attribute->Equals(u"user-perm")) {
      info.attributes = ParseUserPermissions(*value);
    }
  }
  if (folder) info.attributes |= kFolder;
  // The client makes local files and folders of these names: a name that could reach outside
  // the folder it is fetched into, or that Windows cannot hold, is not listed.
  if (!IsSafeItemName(info.name)) return 0;
  list_.Append(std::move(info));
  return 0;
}

int CXcbFtpDocHandler::EndElement(const ECString&) { return 0; }

}  // namespace ashgrove
