#include <cstdio>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/vcard.h"
#include "application/library/quillet/vformat_writer.h"
#include "platform/base/calendar.h"

namespace quillet {

namespace {

// A property whose escaped value is written as it is when plain, else encoded.
void AppendEncoded(WString& out, std::u16string_view name, std::u16string_view value) {
  if (value.empty()) return;
  const auto encoded = EncodeEscapedValue(EscapeValue(value), kCharsetThenEncoding);
  AppendLine(out, name, encoded.parameters, encoded.value);
}

bool IsValidDate(const SYSTEMTIME& date) {
  return date.wYear >= 1 && date.wYear <= 9999 && date.wMonth >= 1 && date.wMonth <= 12 && date.wDay >= 1 &&
         date.wDay <= platform::calendar::DaysInMonth(date.wYear, date.wMonth);
}

void AppendDate(WString& out, std::u16string_view name, const SYSTEMTIME& date) {
  if (!IsValidDate(date)) return;
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", date.wYear, date.wMonth, date.wDay);
  AppendLine(out, name, {}, Ascii(text));
}

void AppendAddress(WString& out, std::u16string_view type, bool postal, std::u16string_view extended,
                   const ContactAddress& address, std::u16string_view language) {
  if (extended.empty() && address.Street.empty() && address.City.empty() && address.State.empty() &&
      address.PostalCode.empty() && address.Country.empty())
    return;
  const auto encoded = EncodeCompoundValue(
      {u"", extended, address.Street, address.City, address.State, address.PostalCode, address.Country},
      kCharsetThenEncoding);
  WString parameters(type);
  if (postal) parameters += u";POSTAL";
  parameters += encoded.parameters;
  if (!language.empty()) parameters += u";LANGUAGE=" + WString(language);
  AppendLine(out, u"ADR", parameters, encoded.value);
}

WString RevisionText(double lastModified) {
  const auto f = SplitDate(GetUTCTimeFromLocalTime(lastModified));
  if (!f) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%4d%02d%02dT%02d%02d%02dZ", f->year, f->month, f->day, f->hour, f->minute,
                f->second);
  return Ascii(text);
}

}  // namespace

int VCard::RecordToText(const ContactItem& c) {
  WString out = u"BEGIN:VCARD\r\nVERSION:2.1\r\n";
  const auto name =
      EncodeCompoundValue({c.LastName, c.FirstName, c.MiddleName, c.Title, c.Suffix, u""}, kCharsetThenEncoding);
  AppendLine(out, u"N", name.parameters, name.value);
  AppendEncoded(out, u"FN", c.FileAs);
  AppendEncoded(out, u"NICKNAME", c.NickName);
  AppendDate(out, u"BDAY", c.Birthday);
  const auto& mailing = c.SelectedMailingAddress;
  AppendAddress(out, u";HOME", mailing == u"home", {}, c.HomeParts, c.Language);
  AppendAddress(out, u";WORK", mailing == u"business", c.OfficeLocation, c.BusinessParts, c.Language);
  AppendAddress(out, {}, mailing == u"other", {}, c.OtherParts, c.Language);

  if (!c.CompanyName.empty() || !c.Department.empty()) {
    const auto encoded = c.Department.empty()
                             ? EncodeCompoundValue({c.CompanyName}, kCharsetThenEncoding)
                             : EncodeCompoundValue({c.CompanyName, c.Department}, kCharsetThenEncoding);
    AppendLine(out, u"ORG", encoded.parameters, encoded.value);
  }
  AppendEncoded(out, u"TITLE", c.JobTitle);
  AppendEncoded(out, u"ROLE", c.Profession);
  AppendEncoded(out, u"TEL;PREF", c.PrimaryTelephoneNumber);
  AppendEncoded(out, u"TEL;WORK", c.BusinessTelephoneNumber);
  AppendEncoded(out, u"TEL;HOME", c.HomeTelephoneNumber);
  AppendEncoded(out, u"TEL;WORK;FAX", c.BusinessFaxNumber);
  AppendEncoded(out, u"TEL;HOME;FAX", c.HomeFaxNumber);
  AppendEncoded(out, u"TEL;CELL", c.MobileTelephoneNumber);
  AppendEncoded(out, u"TEL;CAR", c.CarTelephoneNumber);
  AppendEncoded(out, u"TEL;PAGER", c.PagerNumber);
  AppendEncoded(out, u"TEL;ISDN", c.ISDNNumber);
  AppendEncoded(out, u"TEL;MODEM;VOICE;MSG;BBS;MODEM;VIDEO", c.OtherTelephoneNumber);
  if (!c.PersonalHomePage.empty()) AppendLine(out, u"URL;HOME", {}, EscapeValue(c.PersonalHomePage));
  if (!c.BusinessHomePage.empty()) AppendLine(out, u"URL;WORK", {}, EscapeValue(c.BusinessHomePage));
  if (!c.Email1Address.empty()) AppendLine(out, u"EMAIL;INTERNET", {}, c.Email1Address);
  AppendEncoded(out, u"NOTE", c.Body);
  AppendEncoded(out, u"X-SPOUSE", c.Spouse);
  AppendDate(out, u"X-ANNIVERSARY", c.Anniversary);
  AppendEncoded(out, u"X-ASSISTANT", c.AssistantName);
  AppendEncoded(out, u"X-MANAGER", c.ManagerName);
  if (!c.Gender.empty() && c.Gender != u"Unspecified") AppendLine(out, u"X-GENDER", {}, c.Gender);
  if (c.LastModificationTime != 0) AppendLine(out, u"REV", {}, RevisionText(c.LastModificationTime));
  out += u"END:VCARD\r\n";
  SetNarrowText(WideToNarrow(out));
  return 1;
}

}  // namespace quillet
