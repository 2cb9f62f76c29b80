/*
 * Checks the contact converter: exact lines from the writer, records from hand-written and odd
 * texts, and a filled record sent through both. Much of it is about semicolons, which separate
 * components but may also belong to a value, and about when a line is encoded. Reader cases show
 * which line reaches which field when types are mixed, repeated or malformed. A ZoneScope is set
 * where a time of day is converted, and in the round trip.
 */
#include <gtest/gtest.h>

#include "application/library/quillet/test_support.h"
#include "application/library/quillet/vcard.h"

namespace quillet {
namespace {

using testing::W;

std::string Write(const ContactItem& r) { return testing::WriteText<VCard>(r); }
ContactItem Read(std::string_view text) { return testing::ReadText<VCard, ContactItem>(text); }

constexpr const char* kHeader = "BEGIN:VCARD\r\nVERSION:2.1\r\n";

TEST(VCardWriter, EmptyRecord) {
  // The N line is written even when no name part is set; other empty properties are left out.
  EXPECT_EQ(Write({}), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;;;;;\r\nEND:VCARD\r\n");
}

TEST(VCardWriter, EncodingOfValues) {
  ContactItem c;
  c.FirstName = W("Zoë");
  c.JobTitle = u"R;D";
  c.Body = u"one\r\ntwo";
  c.Email1Address = u"a;b@example.com";
  c.Gender = u"unspecified";
  // One letter outside ASCII encodes the whole N line, while the job title stays plain and gets a
  // backslash before its semicolon. The e-mail address is written as it stands, semicolon
  // included.
  EXPECT_EQ(Write(c), std::string(kHeader) +
                          "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;Zo=C3=AB;;;;\r\n"
                          "TITLE:R\\;D\r\n"
                          "EMAIL;INTERNET:a;b@example.com\r\n"
                          "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:one=0D=0Atwo\r\n"
                          "X-GENDER:unspecified\r\nEND:VCARD\r\n");
  c = {};
  c.JobTitle = W("R;Dé");
  // With a capital the value is left out, while "unspecified" above was written.
  c.Gender = u"Unspecified";
  // In an encoded single value the semicolon becomes =3B without a backslash, since there are no
  // components to keep apart.
  EXPECT_EQ(Write(c), std::string(kHeader) + "N:;;;;;\r\nTITLE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:R=3BD=C3=A9\r\n"
                                             "END:VCARD\r\n");
}

TEST(VCardWriter, EncodedCompoundValuesKeepTheirEscapes) {
  ContactItem c;
  c.LastName = u"O;Brien";
  c.FirstName = W("Zoë");
  c.CompanyName = W("Café; Bar");
  const std::string text = Write(c);
  // In a compound value the backslash is kept and encoded too: "\;" becomes =5C=3B. A peer that
  // decodes before it splits can then still tell this semicolon from a separator.
  EXPECT_NE(text.find("\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:O=5C=3BBrien;Zo=C3=AB;;;;\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Caf=C3=A9=5C=3B Bar\r\n"), std::string::npos);
  const ContactItem back = Read(text);
  EXPECT_EQ(back.LastName, u"O;Brien");
  EXPECT_EQ(back.CompanyName, W("Café; Bar"));
  // An empty department shows that the semicolon in the company name did not split it.
  EXPECT_EQ(back.Department, u"");
}

TEST(VCardWriter, Addresses) {
  ContactItem c;
  c.SelectedMailingAddress = u"business";
  // Choosing a mailing address does not by itself produce an address line.
  EXPECT_EQ(Write(c).find("ADR"), std::string::npos);
  c.OfficeLocation = u"Tower 2";
  // The office location alone is enough for a work address; it fills the second component, and
  // POSTAL comes from the choice made above.
  EXPECT_NE(Write(c).find("\r\nADR;WORK;POSTAL:;Tower 2;;;;;\r\n"), std::string::npos);
  c.Language = u"en";
  c.HomeParts.Street = u"a=b";
  // The umlaut in the city puts the home line into encoded form, while the work line below stays
  // plain.
  c.HomeParts.City = W("Köln");
  const std::string text = Write(c);
  // Every component of an encoded line is encoded, so "a=b" cannot read back as an escape.
  EXPECT_NE(text.find("\r\nADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE;LANGUAGE=en:;;a=3Db;K=C3=B6ln;;;\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\nADR;WORK;POSTAL;LANGUAGE=en:;Tower 2;;;;;\r\n"), std::string::npos);
  EXPECT_EQ(Read(text).HomeParts.Street, u"a=b");
}

TEST(VCardWriter, DatesOfAnyYear) {
  ContactItem c;
  // The third number is the day of the week, left 0; the order is year, month, weekday, day.
  c.Birthday = {1959, 3, 0, 5};
  c.Anniversary = {2000, 1, 0, 1};
  c.LastModificationTime = testing::Date(2008, 11, 7, 15, 30, 0);
  // One hour east, so 15:30 local is written as 14:30Z below. The birthdays carry no time and do
  // not shift.
  const testing::ZoneScope zone(testing::kOneHourEast);
  const std::string text = Write(c);
  EXPECT_NE(text.find("\r\nBDAY:19590305\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nX-ANNIVERSARY:20000101\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nREV:20081107T143000Z\r\n"), std::string::npos);
  // The property is dropped altogether for 30 February, not moved to a neighbouring day.
  c.Birthday = {2001, 2, 0, 30};  // no such day
  EXPECT_EQ(Write(c).find("BDAY"), std::string::npos);
}

TEST(VCardReader, Names) {
  ContactItem c = Read("N:Doe;John;Q;Dr.;Jr.\r\n");
  EXPECT_EQ(c.LastName, u"Doe");
  EXPECT_EQ(c.FirstName, u"John");
  EXPECT_EQ(c.MiddleName, u"Q");
  EXPECT_EQ(c.Title, u"Dr.");
  EXPECT_EQ(c.Suffix, u"Jr.");
  // NOTE, NAME and NICKNAME begin with the same letter as N, so the name has to match in full. The
  // text also has just two of the five components.
  c = Read("N:NOTEBOOM;Sam\r\nNOTE:x\r\nNAME:y\r\nNICKNAME:Sammy\r\n");
  EXPECT_EQ(c.LastName, u"NOTEBOOM");
  EXPECT_EQ(c.NickName, u"Sammy");
  c = Read("N:O\\;Brien;Sean\r\n");
  EXPECT_EQ(c.LastName, u"O;Brien");
  EXPECT_EQ(c.FirstName, u"Sean");
  // The encoded semicolon has no backslash here, yet it stays in the last name, because the line
  // is split before it is decoded.
  c = Read("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:O=3BBrien;Zo=C3=AB\r\n");
  EXPECT_EQ(c.LastName, u"O;Brien");
  EXPECT_EQ(c.FirstName, W("Zoë"));
}

TEST(VCardReader, Phones) {
  // Mixed types show the order of the tests, and TELEX shows that a longer name is not taken for
  // TEL.
  const ContactItem c = Read(
      "TEL;WORK;FAX:1\r\nTEL;HOME;CELL:3\r\nTEL;PREF;WORK:4\r\nTEL;PREF:5\r\nTEL;VOICE:7\r\n"
      "TEL;TYPE=CAR:8\r\nTELEX:99\r\ntel;work:9\r\nTEL;HOME;FAX:10\r\nTEL;PAGER:11\r\nTEL;ISDN:12\r\nTEL;X\r\n");
  EXPECT_EQ(c.BusinessFaxNumber, u"1");
  // CELL decides, although HOME is there as well.
  EXPECT_EQ(c.MobileTelephoneNumber, u"3");
  // WORK outranks PREF. The value stays 4 although tel;work:9 comes later, so a property name in
  // lower case is not matched.
  EXPECT_EQ(c.BusinessTelephoneNumber, u"4");
  EXPECT_EQ(c.PrimaryTelephoneNumber, u"5");
  EXPECT_EQ(c.OtherTelephoneNumber, u"TEL;X");  // the last line of the kind; without a colon it is all value
  EXPECT_EQ(c.CarTelephoneNumber, u"8");
  EXPECT_EQ(c.HomeFaxNumber, u"10");
  EXPECT_EQ(c.PagerNumber, u"11");
  EXPECT_EQ(c.ISDNNumber, u"12");
}

TEST(VCardReader, AddressesDatesAndOddInput) {
  // The second address has no POSTAL, so it must not undo the choice of the home address made by
  // the first. The last EMAIL line has no line end.
  ContactItem c = Read("ADR;HOME;POSTAL:;;1 Main St;Town;ST;12345;Land\r\nADR;WORK:;Tower 2;2 Main St;;;;\r\n"
                       "URL:http://x\r\nBDAY:1975-03-15\r\nX-ANNIVERSARY:19750315T\r\nEMAIL:a@b\r\nEMAIL:c@d");
  EXPECT_EQ(c.HomeParts.Street, u"1 Main St");
  EXPECT_EQ(c.HomeParts.Country, u"Land");
  EXPECT_EQ(c.SelectedMailingAddress, u"home");
  EXPECT_EQ(c.OfficeLocation, u"Tower 2");
  EXPECT_EQ(c.BusinessParts.Street, u"2 Main St");
  // A web page without HOME among its parameters goes to the business field.
  EXPECT_EQ(c.BusinessHomePage, u"http://x");
  EXPECT_EQ(c.Birthday.wYear, 1975);
  EXPECT_EQ(c.Birthday.wMonth, 3);
  EXPECT_EQ(c.Birthday.wDay, 15);
  // The "T" after the eight digits is ignored.
  EXPECT_EQ(c.Anniversary.wDay, 15);
  // With two addresses in the text, the first is kept.
  EXPECT_EQ(c.Email1Address, u"a@b");

  // Even an empty text gives a record, with its defaults in place and the dates at 0.
  c = Read("");
  EXPECT_EQ(c.SelectedMailingAddress, u"none");
  EXPECT_EQ(c.Birthday.wYear, 0);
  // LF-only text without a final line end.
  c = Read("BEGIN:VCARD\nN:Doe;Jane\nNOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab");
  EXPECT_EQ(c.FirstName, u"Jane");
  EXPECT_EQ(c.Body, u"a\r\nb");
}

TEST(VCardRoundTrip, EveryCarriedFieldComesBack) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  ContactItem c;
  c.FirstName = W("Zoë");
  c.MiddleName = u"Q";
  // The name ends in a backslash right before the separator. If it were not escaped, it would take
  // the next semicolon with it and pull the first name into the last.
  c.LastName = u"O;Brien\\";
  c.Title = u"Dr.";
  c.Suffix = u"Jr.";
  c.FileAs = u"O;Brien, Zoe";
  c.NickName = u"Zo";
  c.Birthday = {1950, 7, 0, 4};
  c.Anniversary = {2010, 12, 0, 31};
  // One letter outside ASCII in the country has the whole home address encoded, semicolon in the
  // street included.
  c.HomeParts = {0, u"1 Main; St", u"Town", u"ST", u"12345", W("Österreich")};
  c.BusinessParts = {0, u"2 Work St", u"City", u"", u"999", u"Land"};
  // This line stays plain, so "=41" must come back as written; decoded by mistake it would turn
  // into "xA".
  c.OtherParts = {0, u"x=41", u"", u"", u"", u""};
  c.OfficeLocation = u"Tower 2";
  c.SelectedMailingAddress = u"other";
  c.CompanyName = u"ACME; Inc";
  c.Department = u"R&D";
  c.JobTitle = u"Boss";
  c.Profession = W("Ingénieur");
  c.PrimaryTelephoneNumber = u"1";
  c.BusinessTelephoneNumber = u"2";
  c.HomeTelephoneNumber = u"3";
  c.BusinessFaxNumber = u"4";
  c.HomeFaxNumber = u"5";
  c.MobileTelephoneNumber = u"6";
  c.CarTelephoneNumber = u"7";
  c.PagerNumber = u"8";
  c.ISDNNumber = u"9";
  c.OtherTelephoneNumber = u"10";
  // The semicolon checks the web page path of the reader, which undoes escapes but no
  // quoted-printable.
  c.PersonalHomePage = u"http://home.example/a;b";
  c.BusinessHomePage = u"http://work.example";
  c.Email1Address = u"zoe@example.com";
  // Line breaks, a colon, a backslash, a semicolon and an accented letter in one value test
  // escaping and encoding together.
  c.Body = W("Line 1\r\nLine 2: \\ ; é");
  c.Spouse = u"Sam";
  c.AssistantName = u"Al";
  c.ManagerName = u"Mo";
  c.Gender = u"FEMALE";
  const ContactItem back = Read(Write(c));
  ContactItem expected = c;
  EXPECT_EQ(back.FirstName, expected.FirstName);
  EXPECT_EQ(back.LastName, expected.LastName);
  EXPECT_EQ(back.MiddleName, expected.MiddleName);
  EXPECT_EQ(back.Title, expected.Title);
  EXPECT_EQ(back.Suffix, expected.Suffix);
  EXPECT_EQ(back.FileAs, expected.FileAs);
  EXPECT_EQ(back.NickName, expected.NickName);
  // The year 1950 lies before 1970, so the date must not pass through a count of seconds that
  // begins there.
  EXPECT_EQ(back.Birthday.wYear, 1950);
  EXPECT_EQ(back.Anniversary.wMonth, 12);
  EXPECT_EQ(back.HomeParts, expected.HomeParts);
  EXPECT_EQ(back.BusinessParts, expected.BusinessParts);
  EXPECT_EQ(back.OtherParts, expected.OtherParts);
  EXPECT_EQ(back.OfficeLocation, expected.OfficeLocation);
  EXPECT_EQ(back.SelectedMailingAddress, expected.SelectedMailingAddress);
  EXPECT_EQ(back.CompanyName, expected.CompanyName);
  EXPECT_EQ(back.Department, expected.Department);
  EXPECT_EQ(back.JobTitle, expected.JobTitle);
  EXPECT_EQ(back.Profession, expected.Profession);
  // Pointers to members let one comparison serve all the plain text fields; a field added to the
  // converter needs its own entry here to be covered.
  for (auto field : {&ContactItem::PrimaryTelephoneNumber, &ContactItem::BusinessTelephoneNumber,
                     &ContactItem::HomeTelephoneNumber, &ContactItem::BusinessFaxNumber, &ContactItem::HomeFaxNumber,
                     &ContactItem::MobileTelephoneNumber, &ContactItem::CarTelephoneNumber, &ContactItem::PagerNumber,
                     &ContactItem::ISDNNumber, &ContactItem::OtherTelephoneNumber, &ContactItem::PersonalHomePage,
                     &ContactItem::BusinessHomePage, &ContactItem::Email1Address, &ContactItem::Body,
                     &ContactItem::Spouse, &ContactItem::AssistantName, &ContactItem::ManagerName,
                     &ContactItem::Gender})
    EXPECT_EQ(back.*field, expected.*field);
}

}  // namespace
}  // namespace quillet
