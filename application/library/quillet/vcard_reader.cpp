/*
 * Fills a contact record from the property lines of a loaded vCard. TextToRecord asks for each
 * property by name and takes the value apart with the helpers above it: compound values are split
 * and then decoded, single ones just decoded. For phones, addresses and web pages the upper-cased
 * parameters choose the target field. Where several lines lead to the same field in those loops,
 * the last one wins.
 */
#include "application/library/quillet/vcard.h"

namespace quillet {

namespace {

// The components of a line's value, each made plain.
WStringList DecodedComponents(std::u16string_view line) {
  // Splitting comes before decoding, so an encoded semicolon stays inside its component:
  // O=3BBrien;Zoe gives "O;Brien" and "Zoe".
  WStringList pieces = SplitComponents(LineValue(line));
  for (auto& piece : pieces) piece = DecodeValue(line, piece);
  return pieces;
}

WString FirstValue(const IConvert& card, std::u16string_view name) {
  const WString line = card.GetLine(name);
  return line.empty() ? WString() : DecodeValue(line, LineValue(line));
}

// The parameter part of a line's head, upper-cased for the type tests.
WString Parameters(std::u16string_view line) {
  const auto head = LineHead(line);
  const auto name = PropertyName(line).size();
  // Keeps the leading separator, as in ";WORK;FAX", which does no harm to tests that look for a
  // word anywhere.
  return head.size() > name ? ToUpperAscii(head.substr(name)) : WString();
}

// The order of the tests decides between mixed types: PREF with WORK is the business number, HOME
// with CELL the mobile one. The result points into the record, so there is a field to write to
// whatever the parameters say.
WString* PhoneField(ContactItem& c, std::u16string_view p) {
  auto has = [&](std::u16string_view word) { return WstrContains(p, word); };
  const bool work = has(u"WORK"), home = has(u"HOME"), fax = has(u"FAX"), cell = has(u"CELL");
  if (work && !fax && !cell) return &c.BusinessTelephoneNumber;
  if (home && !fax && !cell) return &c.HomeTelephoneNumber;
  if (cell) return &c.MobileTelephoneNumber;
  if (has(u"PREF")) return &c.PrimaryTelephoneNumber;
  if (work && fax) return &c.BusinessFaxNumber;
  if (home && fax) return &c.HomeFaxNumber;
  // A fax without a place counts as a business fax.
  if (fax) return &c.BusinessFaxNumber;
  if (has(u"CAR")) return &c.CarTelephoneNumber;
  if (has(u"PAGER")) return &c.PagerNumber;
  if (has(u"ISDN")) return &c.ISDNNumber;
  return &c.OtherTelephoneNumber;
}

// YYYYMMDD, also with dashes; what follows is ignored. Unreadable parts stay 0.
SYSTEMTIME ReadDate(std::u16string_view value) {
  SYSTEMTIME date{};
  std::size_t at = 0;
  // Reads up to the given count of digits and stops early at any other character, leaving the
  // position there. For 1975-03-15 it takes 1975, the caller steps over the dash, and 03 and 15
  // follow. No range is checked here.
  auto number = [&](int digits) {
    int result = 0;
    for (int read = 0; read < digits && at < value.size() && value[at] >= u'0' && value[at] <= u'9'; ++read, ++at)
      result = result * 10 + (value[at] - u'0');
    return static_cast<WORD>(result);
  };
  while (at < value.size() && value[at] == u' ') ++at;
  date.wYear = number(4);
  if (at < value.size() && value[at] == u'-') ++at;
  date.wMonth = number(2);
  if (at < value.size() && value[at] == u'-') ++at;
  date.wDay = number(2);
  return date;
}

}  // namespace

int VCard::TextToRecord(ContactItem& c) {
  for (int i = 0, n = CountLines(u"N"); i < n; ++i) {
    const WStringList pieces = DecodedComponents(GetLine(u"N", i));
    // A component the line does not have comes out empty.
    c.LastName = WstrListAt(pieces, 0);
    c.FirstName = WstrListAt(pieces, 1);
    c.MiddleName = WstrListAt(pieces, 2);
    c.Title = WstrListAt(pieces, 3);
    c.Suffix = WstrListAt(pieces, 4);
  }
  c.FileAs = FirstValue(*this, u"FN");
  c.NickName = FirstValue(*this, u"NICKNAME");
  // Unlike the single values, company and department keep their old content when the line is
  // missing.
  if (const WString org = GetLine(u"ORG"); !org.empty()) {
    const WStringList pieces = DecodedComponents(org);
    c.CompanyName = WstrListAt(pieces, 0);
    c.Department = WstrListAt(pieces, 1);
  }
  c.JobTitle = FirstValue(*this, u"TITLE");

  for (int i = 0, n = CountLines(u"TEL"); i < n; ++i) {
    const WString line = GetLine(u"TEL", i);
    *PhoneField(c, Parameters(line)) = DecodeValue(line, LineValue(line));
  }

  // Stays "none" unless an address line below carries POSTAL.
  c.SelectedMailingAddress = u"none";
  for (int i = 0, n = CountLines(u"ADR"); i < n; ++i) {
    const WString line = GetLine(u"ADR", i);
    const WString p = Parameters(line);
    const WStringList pieces = DecodedComponents(line);
    // WORK outranks HOME, and an address with neither goes to the other parts.
    const bool work = WstrContains(p, u"WORK"), home = !work && WstrContains(p, u"HOME");
    ContactAddress& address = work ? c.BusinessParts : home ? c.HomeParts : c.OtherParts;
    if (WstrContains(p, u"POSTAL")) c.SelectedMailingAddress = work ? u"business" : home ? u"home" : u"other";
    // Component 1 holds the office location, which the record keeps outside the address and for
    // work alone. Component 0 is not read.
    if (work) c.OfficeLocation = WstrListAt(pieces, 1);
    address.Street = WstrListAt(pieces, 2);
    address.City = WstrListAt(pieces, 3);
    address.State = WstrListAt(pieces, 4);
    address.PostalCode = WstrListAt(pieces, 5);
    address.Country = WstrListAt(pieces, 6);
  }

  for (int i = 0, n = CountLines(u"URL"); i < n; ++i) {
    const WString line = GetLine(u"URL", i);
    WString value = UnescapeValue(LineValue(line));
    ReplaceAll(value, u"http:////", u"");
    (WstrContains(Parameters(line), u"HOME") ? c.PersonalHomePage : c.BusinessHomePage) = value;
  }
  c.Birthday = ReadDate(LineValue(GetLine(u"BDAY")));
  // Takes the first EMAIL line as it stands, without unescaping, because the writer does not
  // escape addresses either.
  c.Email1Address = WString(LineValue(GetLine(u"EMAIL")));
  c.Profession = FirstValue(*this, u"ROLE");
  c.Spouse = FirstValue(*this, u"X-SPOUSE");
  c.AssistantName = FirstValue(*this, u"X-ASSISTANT");
  c.ManagerName = FirstValue(*this, u"X-MANAGER");
  c.Anniversary = ReadDate(LineValue(GetLine(u"X-ANNIVERSARY")));
  c.Gender = WString(LineValue(GetLine(u"X-GENDER")));
  // The value of a line without a colon is the whole line, so such a NOTE would put its own name
  // into the body.
  if (const WString note = GetLine(u"NOTE"); WstrContains(note, u":")) c.Body = DecodeValue(note, LineValue(note));
  return 1;
}

}  // namespace quillet
