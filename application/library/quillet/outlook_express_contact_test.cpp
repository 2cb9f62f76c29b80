// The Outlook Express contact store over the contacts component of this machine (platform/hosts,
// the address book of .contact documents on disk).
#include "application/library/quillet/outlook_express_contact.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "application/library/quillet/client_container.h"
#include "application/library/quillet/charsets.h"
#include "application/library/quillet/client_selection.h"
#include "application/library/quillet/com_error.h"
#include "application/library/quillet/contact_item.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/sync_folders.h"
#include "application/library/quillet/test_support.h"
#include "application/library/quillet/mail_program_machine.h"
#include "platform/hosts/contact_files_check.h"
#include "platform/hosts/contact_folder.h"

namespace quillet {
namespace {

using platform::hosts::contacts::ContactDocument;
using platform::hosts::contacts::ContactFolder;
using testing::W;

// The inner text goes in unescaped, so it must already be well-formed markup using the c: prefix,
// with entities such as &amp; where needed. An empty id leaves out the whole ContactIDCollection
// instead of writing an empty value.
std::string ContactXml(const std::string& id, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c:contact c:Version=\"1\" "
         "xmlns:c=\"http://schemas.microsoft.com/Contact\">" +
         (id.empty() ? std::string() : "<c:ContactIDCollection><c:ContactID><c:Value>" + id +
                                           "</c:Value></c:ContactID></c:ContactIDCollection>") +
         inner + "</c:contact>\n";
}

const std::string kJohn =
    "<c:NameCollection><c:Name><c:FormattedName>John Doe</c:FormattedName><c:GivenName>John</c:GivenName>"
    "<c:FamilyName>Doe</c:FamilyName><c:NickName>Jo</c:NickName></c:Name></c:NameCollection>"
    "<c:EmailAddressCollection><c:EmailAddress><c:Type>SMTP</c:Type><c:Address>john@example.org</c:Address>"
    "</c:EmailAddress><c:EmailAddress><c:Address>jd@example.net</c:Address></c:EmailAddress>"
    "</c:EmailAddressCollection>"
    "<c:PhoneNumberCollection>"
    "<c:PhoneNumber><c:Number>+49 30 1</c:Number><c:LabelCollection><c:Label>Voice</c:Label>"
    "<c:Label>Business</c:Label></c:LabelCollection></c:PhoneNumber>"
    "<c:PhoneNumber><c:Number>+49 170 2</c:Number><c:LabelCollection><c:Label>Cellular</c:Label>"
    "</c:LabelCollection></c:PhoneNumber>"
    "<c:PhoneNumber><c:Number>+49 30 3</c:Number><c:LabelCollection><c:Label>Car</c:Label>"
    "</c:LabelCollection></c:PhoneNumber></c:PhoneNumberCollection>"
    "<c:PhysicalAddressCollection><c:PhysicalAddress><c:Street>Main St 1</c:Street><c:Locality>Berlin</c:Locality>"
    "<c:PostalCode>10115</c:PostalCode><c:Country>Germany</c:Country><c:LabelCollection><c:Label>Business</c:Label>"
    "</c:LabelCollection></c:PhysicalAddress>"
    "<c:PhysicalAddress><c:Locality>Potsdam</c:Locality><c:LabelCollection><c:Label>Personal</c:Label>"
    "</c:LabelCollection></c:PhysicalAddress>"
    "<c:PhysicalAddress><c:Locality>Bonn</c:Locality><c:LabelCollection><c:Label>Other</c:Label>"
    "</c:LabelCollection></c:PhysicalAddress></c:PhysicalAddressCollection>"
    "<c:DateCollection><c:Date><c:Value>1980-05-17</c:Value><c:LabelCollection><c:Label>wab:Birthday</c:Label>"
    "</c:LabelCollection></c:Date></c:DateCollection>"
    "<c:PersonCollection><c:Person><c:FormattedName>Jane</c:FormattedName><c:LabelCollection>"
    "<c:Label>wab:Spouse</c:Label></c:LabelCollection></c:Person></c:PersonCollection>"
    "<c:Gender>Male</c:Gender><c:Notes>a &amp; b</c:Notes><x:Extra xmlns:x=\"urn:other\">kept</x:Extra>";

// Tests put documents into the address book through folder_ and look at them through the store, so
// a mistake in the store cannot hide itself in the setup. machine_ is declared first and is
// therefore destroyed after folder_.
class OutlookExpressContactStore : public ::testing::Test {
 protected:
  // The ASSERT makes the framework skip the test body when the folder cannot be opened, since the
  // tests use folder_ without checking it. The abort flag is a global that an earlier test may
  // have left set.
  void SetUp() override {
    HRESULT hr = E_FAIL;
    folder_ = ContactFolder::Open(&hr);
    ASSERT_TRUE(folder_);
    g_abortFlag = 0;
  }
  // These lists are reached through free functions and do not belong to the fixture, so they are
  // emptied to keep one test's entries from showing up in the next.
  void TearDown() override {
    AddedItems().clear();
    ModifiedItems().clear();
    DeletedItems().clear();
  }

  // Returns the ID the folder reports for the new contact. With an empty id this is the only way
  // for a test to learn it.
  std::string Add(const std::string& id, const std::string& inner) {
    auto document = ContactDocument::Parse(ContactXml(id, inner));
    EXPECT_TRUE(document);
    std::string given;
    EXPECT_EQ(folder_->Add(*document, &given), S_OK);
    return given;
  }
  // Starts from a default set of faults, so each call replaces the previous one instead of adding
  // to it. Fail("", S_OK) is how the tests switch the fault off again. It also acts on stores that
  // already exist.
  static void Fail(const std::string& call, HRESULT result) {
    platform::hosts::ContactsFaults faults;
    faults.failingCall = call;
    faults.failingResult = result;
    platform::hosts::WriteContactsFaults(faults);
  }
  // The record that ReadItem gives for a position, and its result.
  static WString Read(OutlookExpressContact& store, int index, ContactItem& out) {
    // Starting from null lets the check below show that ReadItem really set the record.
    void* record = nullptr;
    const WString id = store.ReadItem(index, &record);
    EXPECT_NE(record, nullptr);
    // The record is copied before the store frees it. It is expected even when the returned ID is
    // empty, because an aborted read still hands over what it had read so far.
    if (record) out = *static_cast<ContactItem*>(record);
    store.FreeItem(record);
    return id;
  }

  testing::MailProgramMachine machine_;
  std::unique_ptr<ContactFolder> folder_;
};

// Reads a full contact field by field, then takes the same contact through the change detection to
// see that it also comes out as a vCard.
TEST_F(OutlookExpressContactStore, ReadsEveryPropertyOfAStoredContact) {
  Add("john-1", kJohn);
  OutlookExpressContact store;
  EXPECT_EQ(store.GetCount(), 1);
  ContactItem c;
  EXPECT_EQ(Read(store, 0, c), u"john-1");
  EXPECT_EQ(c.EntryID, u"john-1");
  EXPECT_EQ(c.FirstName, u"John");
  EXPECT_EQ(c.LastName, u"Doe");
  EXPECT_EQ(c.FileAs, u"John Doe");
  EXPECT_EQ(c.FullNameAndCompany, u"John Doe");
  EXPECT_EQ(c.NickName, u"Jo");
  EXPECT_EQ(c.Email1Address, u"john@example.org");
  // The document holds no display name for the address, so the address itself stands in for it.
  EXPECT_EQ(c.Email1DisplayName, u"john@example.org");
  EXPECT_EQ(c.Email2Address, u"jd@example.net");
  EXPECT_EQ(c.BusinessTelephoneNumber, u"+49 30 1");
  // The single number labelled Voice and Business fills both the business and the company main
  // number.
  EXPECT_EQ(c.CompanyMainTelephoneNumber, u"+49 30 1");
  EXPECT_EQ(c.MobileTelephoneNumber, u"+49 170 2");
  EXPECT_EQ(c.CarTelephoneNumber, u"+49 30 3");
  // The first member tells the kind of address: 0 for home, 1 for business, 2 for other. Parts
  // missing from the document are empty strings.
  EXPECT_EQ(c.BusinessParts, (ContactAddress{1, u"Main St 1", u"Berlin", u"", u"10115", u"Germany"}));
  EXPECT_EQ(c.HomeParts, (ContactAddress{0, u"", u"Potsdam", u"", u"", u""}));
  EXPECT_EQ(c.OtherParts, (ContactAddress{2, u"", u"Bonn", u"", u"", u""}));
  EXPECT_EQ(c.Birthday.wYear, 1980);
  EXPECT_EQ(c.Birthday.wMonth, 5);
  EXPECT_EQ(c.Birthday.wDay, 17);
  // A date the document does not have leaves the year at 0.
  EXPECT_EQ(c.Anniversary.wYear, 0);
  EXPECT_EQ(c.Spouse, u"Jane");
  // The gender comes back in upper case although the document says "Male".
  EXPECT_EQ(c.Gender, u"MALE");
  EXPECT_EQ(c.Body, u"a & b");
  EXPECT_NE(c.LastModificationTime, 0.0);
  EXPECT_NE(c.CreationTime, 0.0);

  // The same contact through the change detection, as a vCard.
  PortableItemList out;
  // Both ASSERTs stop the test before out[0] is touched. The vCard is searched for single lines,
  // so other lines or another order do not fail the test.
  ASSERT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreDone);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].itemId, "john-1");
  for (const char* line : {"N:Doe;John", "TEL;CELL:+49 170 2", "EMAIL;INTERNET:john@example.org"})
    EXPECT_NE(out[0].text.find(line), std::string::npos) << line << "\n" << out[0].text;
}

// A contact without a gender reads as "Unspecified". The formatted name stands in for the first
// name only when there is no other name part: "Only" alone gives the first name "Only", but with
// the prefix "Dr" beside it the first name stays empty.
TEST_F(OutlookExpressContactStore, GenderAndNameFallback) {
  struct Case {
    const char* inner;
    std::u16string gender;
    std::u16string givenName;
  };
  const Case cases[] = {
      {"<c:Gender>Female</c:Gender>", u"FEMALE", u""},
      {"<c:Gender>Unspecified</c:Gender>", u"Unspecified", u""},
      {"", u"Unspecified", u""},
      {"<c:NameCollection><c:Name><c:FormattedName>Only</c:FormattedName></c:Name></c:NameCollection>",
       u"Unspecified", u"Only"},
      {"<c:NameCollection><c:Name><c:FormattedName>Only</c:FormattedName><c:Prefix>Dr</c:Prefix></c:Name>"
       "</c:NameCollection>",
       u"Unspecified", u""},
  };
  for (const auto& c : cases) {
    const std::string id = Add("", c.inner);
    OutlookExpressContact store;
    ContactItem item;
    EXPECT_EQ(Read(store, 0, item), W(id)) << c.inner;
    EXPECT_EQ(item.Gender, c.gender) << c.inner;
    EXPECT_EQ(item.FirstName, c.givenName) << c.inner;
    // Removing the contact keeps the next case at position 0, which is where each pass reads.
    EXPECT_EQ(folder_->Delete(id), S_OK);
  }
}

// An ordinary failure costs only the value being read, while E_ABORT ends the whole read. Both are
// tried on the same stored contact.
TEST_F(OutlookExpressContactStore, FailedReadsSkipTheirValueAndAnAbortEndsTheRead) {
  Add("john-1", kJohn);
  OutlookExpressContact store;
  ContactItem c;
  Fail("GetTextProperty", E_FAIL);
  EXPECT_EQ(Read(store, 0, c), u"john-1");
  EXPECT_EQ(c.FirstName, u"");  // read by tag
  // The last name comes through a different component call, so it survives the failure of
  // GetTextProperty. The kinds of the addresses are set as well.
  EXPECT_EQ(c.LastName, u"Doe");
  EXPECT_EQ(c.HomeParts.Kind, 0);
  EXPECT_EQ(c.OtherParts.Kind, 2);

  // The position of the failing call shows in the result: the business city was read before it and
  // is kept, while the home city and the last name stay empty. The lost ID is what tells the
  // caller that the record is incomplete.
  Fail("get_HomeCity", E_ABORT);
  ContactItem aborted;
  EXPECT_EQ(Read(store, 0, aborted), u"");
  EXPECT_EQ(aborted.BusinessParts.City, u"Berlin");
  EXPECT_EQ(aborted.HomeParts.City, u"");
  EXPECT_EQ(aborted.LastName, u"");
  PortableItemList out;
  // The change detection passes the abort on as a stop of the whole run, not as a contact to be
  // skipped.
  EXPECT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreStopped);
}

// The limit of 200 counts bytes of the narrow form, not characters. The accented ID has 150
// characters of 2 bytes and keeps 100 of them; the emoji ID has 60 of 4 bytes and keeps 50. An ID
// of exactly 200 bytes is left whole.
TEST_F(OutlookExpressContactStore, LongEntryIdsAreCutToWholeCharactersThatFit) {
  const std::string ascii(250, 'a');
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";  // 300 bytes of UTF-8
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x98\x80";  // 240 bytes, two UTF-16 units each
  struct Case {
    std::string id;
    std::string expected;
  };
  // Taking 200 bytes with substr never splits a character here, because 200 is a multiple of both
  // 2 and 4.
  const Case cases[] = {{ascii, ascii.substr(0, 200)},
                        {std::string(200, 'b'), std::string(200, 'b')},
                        {accented, accented.substr(0, 200)},
                        {emoji, emoji.substr(0, 200)}};
  for (const auto& c : cases) {
    Add(c.id, "");
    OutlookExpressContact store;
    ContactItem item;
    EXPECT_EQ(Read(store, 0, item), W(c.expected)) << c.id.size();
    // The snapshot has to cut the ID in the same way as ReadItem, or the two could not be matched
    // with each other.
    const ItemSnap snap = store.GetFirstItemSnap();
    EXPECT_EQ(snap.Id(), c.expected);
    // The folder still knows the contact by its full ID; only the store sees the cut one.
    EXPECT_EQ(folder_->Delete(c.id), S_OK);
  }
}

// A missing component surfaces as ComError both from the constructor and through the client
// container that creates stores.
TEST_F(OutlookExpressContactStore, WithoutTheComponentNoStoreIsMade) {
  platform::hosts::ContactsFaults faults;
  faults.absent = true;
  platform::hosts::WriteContactsFaults(faults);
  EXPECT_THROW(OutlookExpressContact(), ComError);
  WindowsItemContiner client(kClientWindowsMail);
  IOutLook* store = nullptr;
  EXPECT_THROW(client.GetItem(kKindContacts, &store), ComError);
  platform::hosts::WriteContactsFaults({});
  // The same client object is asked again once the component is back, so a failed creation must
  // leave nothing behind that blocks a later one.
  EXPECT_EQ(client.GetItem(kKindContacts, &store), 0);
  EXPECT_NE(store, nullptr);
}

// The cursor starts at 1, the position of "a". GetNextItemSnap moves it before reading, so calling
// it without GetFirstItemSnap skips "a" and gives "b". GetFirstItemSnap puts the cursor back to
// the start.
TEST_F(OutlookExpressContactStore, SnapshotWalkByCursor) {
  Add("a", "");
  Add("b", "");
  OutlookExpressContact store;
  ASSERT_TRUE(store.GetSnapFile()->IsOpen());
  EXPECT_EQ(store.GetNextItemSnap().Id(), "b");
  EXPECT_EQ(store.contactCursor(), 2u);
  EXPECT_EQ(store.GetFirstItemSnap().Id(), "a");
  EXPECT_EQ(store.GetNextItemSnap().Id(), "b");
  // Past the last contact the walk gives a snap with an empty ID and a time of 0, which is how a
  // caller knows to stop.
  const ItemSnap past = store.GetNextItemSnap();
  EXPECT_EQ(past.Id(), "");
  EXPECT_EQ(past.modifiedTime, 0.0);
  EXPECT_EQ(store.DeleteItem("b"), S_OK);
  // An ID that is not found gives 1, which is not a failure code, so callers must compare with
  // S_OK to know that something was deleted.
  EXPECT_EQ(store.DeleteItem("b"), 1);
  EXPECT_EQ(store.GetCount(), 1);
}

// The fallback works in one direction only: an unreadable creation time takes the modification
// time, but an unreadable modification time becomes 0.0 and does not borrow the creation time.
TEST_F(OutlookExpressContactStore, SnapshotTimesFallBackWhenTheirReadsFail) {
  Add("t-1", "");
  OutlookExpressContact store;
  const ItemSnap whole = store.GetFirstItemSnap();
  ASSERT_NE(whole.modifiedTime, 0.0);
  ASSERT_NE(whole.createdTime, 0.0);
  Fail("get_CreationTime", E_FAIL);
  const ItemSnap noCreation = store.GetFirstItemSnap();
  EXPECT_EQ(noCreation.createdTime, whole.modifiedTime);
  EXPECT_EQ(noCreation.modifiedTime, whole.modifiedTime);
  EXPECT_EQ(noCreation.Id(), "t-1");
  Fail("get_ModificationTime", E_FAIL);
  const ItemSnap noModification = store.GetFirstItemSnap();
  EXPECT_EQ(noModification.modifiedTime, 0.0);
  EXPECT_EQ(noModification.createdTime, whole.createdTime);
  // Unlike ReadItem, which turns an abort into an empty ID, the snapshot lets it out as an
  // exception, so code walking the snaps has to catch it.
  Fail("get_CreationTime", E_ABORT);
  try {
    store.GetFirstItemSnap();
    ADD_FAILURE() << "no abort";
  } catch (const ComError& error) {
    EXPECT_EQ(error.hr, E_ABORT);
  }
}

// A store and the records written through it, freed at the end.
class ContactWrites : public OutlookExpressContactStore {
 protected:
  // Whatever a write left passes the schema.
  void TearDown() override {
    // This runs after every test of the fixture, including those whose saves were refused, and
    // while machine_ is still alive.
    platform::hosts::testing::ExpectContactFilesPassTheSchema();
    OutlookExpressContactStore::TearDown();
  }
  // Writes a record made from a vCard; the result of the write.
  WString Write(OutlookExpressContact& store, const std::string& vcard, const char* id,
                ContactItem* written = nullptr) {
    // A null id asks for a new contact, any other for an update of that entry. The copy for the
    // caller is taken after WriteItem, because the write changes the record itself: it sets
    // EntryID and may renumber FileAs.
    void* record = store.TextToItem(vcard.c_str());
    int unused = 0;
    const WString result = store.WriteItem(record, &unused, id);
    if (written) *written = *static_cast<ContactItem*>(record);
    store.FreeItem(record);
    return result;
  }
  // Each line passed in must end with its own CRLF, since END:VCARD follows directly.
  static std::string Card(const std::string& lines) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + lines + "END:VCARD\r\n";
  }
  // The stored contact of an entry ID.
  std::unique_ptr<ContactDocument> Stored(const std::string& id) {
    // Loads the document from the folder and not through the store, so that what was written is
    // checked without the store's reading code. Null when no contact has the ID.
    const auto file = folder_->Find(id);
    return file ? folder_->Load(*file) : nullptr;
  }
  static std::string Value(const ContactDocument& contact, const platform::hosts::contacts::ContactField& field) {
    // The marker keeps a property that is absent apart from one that is present but empty.
    return contact.Value(field).value_or("(none)");
  }
};

using platform::hosts::contacts::ContactField;
// Each field names a collection, the element in it and the value to take. Labels, where given,
// narrow the choice to the elements that carry them.
const ContactField kFormatted{"NameCollection", "Name", "FormattedName", {}, 0};
const ContactField kEmail{"EmailAddressCollection", "EmailAddress", "Address", {}, 0};
const ContactField kPersonalPage{"UrlCollection", "Url", "Value", {"Personal"}, 0};
const ContactField kBusinessPage{"UrlCollection", "Url", "Value", {"Business"}, 0};
const ContactField kCompany{"PositionCollection", "Position", "Company", {}, 0};
// Gender stands directly under the contact, so it has neither a collection nor an element.
const ContactField kGender{nullptr, nullptr, "Gender", {}, 0};
const ContactField kBirthday{"DateCollection", "Date", "Value", {"wab:Birthday"}, 0};

TEST_F(ContactWrites, ANewContactIsWrittenAndReadsBackWithTheSameValues) {
  OutlookExpressContact store;
  // Only the addresses are kept, without a reference, and they are compared but never followed.
  // The comparison means something because old and new objects live side by side for a moment;
  // otherwise a new object could get the old address.
  IContactRoot* oldRoot = store.root();
  IContactFolder* oldFolder = store.folder();
  ContactItem written;
  // The N line is ordered last name, first name, middle name, prefix, so "Dr" ends up in Title
  // while the TITLE line becomes the job title. A URL without HOME counts as the business page,
  // and with no X-GENDER line the gender reads "Unspecified".
  const WString id = Write(store,
                           Card("N:Doe;John;Q;Dr\r\nFN:John Doe\r\nTEL;WORK;VOICE:+49 30 1\r\nTEL;CELL:+49 170 2\r\n"
                                "TEL;HOME:+49 30 9\r\nEMAIL;INTERNET:john@example.org\r\n"
                                "ADR;HOME:;;Main St 1;Bonn;NRW;53111;Germany\r\nORG:Acme;Sales\r\nTITLE:Boss\r\n"
                                "URL:https://example.org/john\r\nBDAY:19800517\r\nNOTE:hi\r\n"),
                           nullptr, &written);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(written.EntryID, id);
  // A save replaced the component's objects, the new ones made while the old ones still lived.
  EXPECT_NE(store.root(), oldRoot);
  EXPECT_NE(store.folder(), oldFolder);

  ContactItem c;
  EXPECT_EQ(Read(store, 0, c), id);
  EXPECT_EQ(c.FileAs, u"John Doe");
  EXPECT_EQ(c.FirstName, u"John");
  EXPECT_EQ(c.MiddleName, u"Q");
  EXPECT_EQ(c.LastName, u"Doe");
  EXPECT_EQ(c.Title, u"Dr");
  EXPECT_EQ(c.BusinessTelephoneNumber, u"+49 30 1");
  EXPECT_EQ(c.MobileTelephoneNumber, u"+49 170 2");
  EXPECT_EQ(c.HomeTelephoneNumber, u"+49 30 9");
  EXPECT_EQ(c.Email1Address, u"john@example.org");
  EXPECT_EQ(c.HomeParts, (ContactAddress{0, u"Main St 1", u"Bonn", u"NRW", u"53111", u"Germany"}));
  EXPECT_EQ(c.CompanyName, u"Acme");
  EXPECT_EQ(c.Department, u"Sales");
  EXPECT_EQ(c.JobTitle, u"Boss");
  EXPECT_EQ(c.BusinessHomePage, u"https://example.org/john");
  EXPECT_EQ(c.Birthday.wYear, 1980);
  EXPECT_EQ(c.Birthday.wMonth, 5);
  EXPECT_EQ(c.Birthday.wDay, 17);
  EXPECT_EQ(c.Body, u"hi");
  EXPECT_EQ(c.Gender, u"Unspecified");
  EXPECT_TRUE(platform::hosts::contacts::MatchesContactSchema(Stored(WideToNarrow(id))->Serialize()));
}

// The card replaces the first e-mail address and adds a mobile number. It says nothing about the
// second address, the telex or the radio number, and these must survive the update, as must the
// entry itself: same ID, still one contact.
TEST_F(ContactWrites, AnUpdateKeepsTheValuesAPhoneCannotCarry) {
  Add("u-1",
      "<c:NameCollection><c:Name><c:FormattedName>Ann Lee</c:FormattedName></c:Name></c:NameCollection>"
      "<c:EmailAddressCollection><c:EmailAddress><c:Address>ann@home.org</c:Address></c:EmailAddress>"
      "<c:EmailAddress><c:Address>ann@work.org</c:Address></c:EmailAddress></c:EmailAddressCollection>"
      "<c:PhoneNumberCollection><c:PhoneNumber><c:Number>555 1</c:Number><c:LabelCollection>"
      "<c:Label>Telex</c:Label></c:LabelCollection></c:PhoneNumber>"
      "<c:PhoneNumber><c:Number>555 2</c:Number><c:LabelCollection><c:Label>Radio</c:Label>"
      "</c:LabelCollection></c:PhoneNumber></c:PhoneNumberCollection>");
  OutlookExpressContact store;
  EXPECT_EQ(Write(store, Card("N:Lee;Ann\r\nFN:Ann Lee\r\nTEL;CELL:+1 2\r\nEMAIL;INTERNET:ann@new.org\r\n"), "u-1"),
            u"u-1");
  ContactItem c;
  EXPECT_EQ(Read(store, 0, c), u"u-1");
  EXPECT_EQ(c.MobileTelephoneNumber, u"+1 2");
  EXPECT_EQ(c.Email1Address, u"ann@new.org");
  EXPECT_EQ(c.Email2Address, u"ann@work.org");
  EXPECT_EQ(c.TelexNumber, u"555 1");
  EXPECT_EQ(c.RadioTelephoneNumber, u"555 2");
  EXPECT_EQ(store.GetCount(), 1);
}

// All cases are written to the same contact one after another, so each starts from what the one
// before it left. Page, e-mail and gender are reset when the card lacks them, but a birthday stays
// until a valid one arrives.
TEST_F(ContactWrites, WebPagesEmailGenderAndDatesFollowTheirRules) {
  const std::string id = Add("v-1", "<c:DateCollection><c:Date><c:Value>1970-01-02</c:Value><c:LabelCollection>"
                                    "<c:Label>wab:Birthday</c:Label></c:LabelCollection></c:Date></c:DateCollection>");
  OutlookExpressContact store;
  struct Case {
    std::string lines;  // after N and FN
    std::string page, email, gender, birthday;
  };
  const Case cases[] = {
      {"URL;HOME:example.org\r\nEMAIL;INTERNET:a@b.org\r\n", "http://example.org", "a@b.org", "Unspecified",
       "1970-01-02"},
      {"URL;HOME:http://example.org\r\nX-GENDER:MALE\r\n", "http://example.org", "", "Male", "1970-01-02"},
      {"URL;HOME:HTTP://Example.org\r\nBDAY:19990228\r\n", "HTTP://Example.org", "", "Unspecified", "1999-02-28"},
      {"URL;HOME:https://example.org\r\nX-GENDER:FEMALE\r\nBDAY:19990231\r\n", "https://example.org", "", "Female",
       "1999-02-28"},
      {"URL;HOME:mailto:a@b.org\r\nX-GENDER:male\r\n", "mailto:a@b.org", "", "Unspecified", "1999-02-28"},
      {"URL;HOME:www.example.org/a:b\r\n", "http://www.example.org/a:b", "", "Unspecified", "1999-02-28"},
      {"", "", "", "Unspecified", "1999-02-28"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Write(store, Card("N:Vee;Val\r\n" + c.lines), id.c_str()), W(id)) << c.lines;
    const auto stored = Stored(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Value(kPersonalPage).value_or(""), c.page) << c.lines;
    EXPECT_EQ(stored->Value(kEmail).value_or(""), c.email) << c.lines;
    EXPECT_EQ(Value(*stored, kGender), c.gender) << c.lines;
    EXPECT_EQ(Value(*stored, kBirthday), c.birthday) << c.lines;
    // Without an FN line the name is built as first name, space, comma, space, last name.
    EXPECT_EQ(Value(*stored, kFormatted), "Val , Vee") << c.lines;
  }
}

// An update must find its entry by the very ID that a snapshot gave out, including characters
// outside ASCII.
TEST_F(ContactWrites, UpdatesFindTheirEntryByTheWholeIdAsTheSnapshotWroteIt) {
  const std::string accented = "c-J\xC3\xBCrgen-\xE6\x9D\xB1";
  const std::string longId(250, 'L');
  Add(accented, "");
  Add(longId, "");
  OutlookExpressContact store;
  // The snapshot's narrow form of an ID finds its entry again.
  const std::string narrow = store.GetFirstItemSnap().Id();
  EXPECT_EQ(narrow, accented);
  EXPECT_EQ(Write(store, Card("N:Ka;Jo\r\nORG:Umlaut\r\n"), narrow.c_str()), W(accented));
  EXPECT_EQ(Value(*Stored(accented), kCompany), "Umlaut");

  // IDs are compared whole and with case; a long one as the store reads it, cut to 200.
  const std::string cut = longId.substr(0, 200);
  // An update whose ID matches nothing still returns that ID, so the result alone does not prove
  // that anything was written. The stored company is what shows it: the full 250-character ID
  // misses, because the store knows this contact only by the first 200.
  EXPECT_EQ(Write(store, Card("N:Lo;Ng\r\nORG:Full\r\n"), longId.c_str()), W(longId));
  EXPECT_EQ(Write(store, Card("N:Lo;Ng\r\nORG:Upper\r\n"), "C-J\xC3\x9CRGEN-\xE6\x9D\xB1"),
            W("C-J\xC3\x9CRGEN-\xE6\x9D\xB1"));
  EXPECT_EQ(Stored(longId)->Value(kCompany), std::nullopt);
  EXPECT_EQ(Write(store, Card("N:Lo;Ng\r\nORG:Cut\r\n"), cut.c_str()), W(cut));
  EXPECT_EQ(Value(*Stored(longId), kCompany), "Cut");
  EXPECT_EQ(Value(*Stored(accented), kCompany), "Umlaut");

  EXPECT_EQ(store.DeleteItem(longId.c_str()), 1);
  EXPECT_EQ(store.DeleteItem(cut.c_str()), S_OK);
  EXPECT_EQ(store.DeleteItem(narrow.c_str()), S_OK);
  // Two deletions empty the address book, which also shows that the updates with unmatched IDs
  // created no contacts.
  EXPECT_EQ(store.GetCount(), 0);
}

// Copying the file gives two contacts with one ID. The test depends on the copy being listed after
// the original, so that the first deletion leaves exactly the copy. The search respects case, so
// "TWIN" finds nothing.
TEST_F(ContactWrites, ADeletionRemovesOnlyTheFirstEntryWithThatId) {
  Add("twin", "<c:NickName>first</c:NickName>");
  const auto files = folder_->Files();
  ASSERT_EQ(files.size(), 1u);
  const auto copy = files[0].parent_path() / "99999999.contact";
  std::filesystem::copy_file(files[0], copy);
  OutlookExpressContact store;
  EXPECT_EQ(store.GetCount(), 2);
  EXPECT_EQ(store.DeleteItem("twin"), S_OK);
  EXPECT_EQ(folder_->Files(), std::vector<std::filesystem::path>{copy});
  EXPECT_EQ(store.DeleteItem("TWIN"), 1);
  EXPECT_EQ(store.DeleteItem("twin"), S_OK);
  EXPECT_EQ(store.DeleteItem("twin"), 1);
}

// Each call is made to fail twice over: with E_ABORT, where nothing may reach the disk, and with
// E_FAIL, where the contact is saved without the value concerned.
TEST_F(ContactWrites, AnAbortOnAnyRowGivesUpTheWriteAndOtherFailuresSkipTheirRow) {
  const std::string card = Card("N:Ab;Al\r\nORG:Acme\r\nEMAIL;INTERNET:al@ab.org\r\nBDAY:19800517\r\n");
  for (const char* call : {"put_Name", "put_Company", "SetTextProperty", "put_Email1", "put_Notes",
                           "SetNumberProperty", "SetDateProperty"}) {
    const std::string id = Add("", "<c:NameCollection><c:Name><c:FormattedName>Old</c:FormattedName></c:Name>"
                                   "</c:NameCollection>");
    const std::string before = Stored(id)->Serialize();
    OutlookExpressContact store;
    Fail(call, E_ABORT);
    // Rows put before the abort have succeeded by then, yet the stored document must stay the same
    // to the last byte, and the new contact must not appear in the count.
    EXPECT_EQ(Write(store, card, id.c_str()), u"") << call;
    EXPECT_EQ(Write(store, card, nullptr), u"") << call;
    Fail("", S_OK);
    EXPECT_EQ(Stored(id)->Serialize(), before) << call;
    EXPECT_EQ(store.GetCount(), 1) << call;

    Fail(call, E_FAIL);
    const WString written = Write(store, card, nullptr);
    ASSERT_FALSE(written.empty()) << call;
    Fail("", S_OK);
    const auto stored = Stored(WideToNarrow(written));
    // The conversion to std::string makes this a comparison of text; two char pointers would be
    // compared by address.
    EXPECT_EQ(Value(*stored, kCompany), std::string(call) == "put_Company" ? "(none)" : "Acme") << call;
    EXPECT_EQ(Value(*stored, kEmail), std::string(call) == "put_Email1" ? "(none)" : "al@ab.org") << call;
    // The name is put again when the entry is saved.
    EXPECT_EQ(Value(*stored, kFormatted), std::string(call) == "put_Name" ? "(none)" : "Al , Ab") << call;
    // Both contacts go, because the next pass expects to count exactly one.
    EXPECT_EQ(folder_->Delete(id), S_OK);
    EXPECT_EQ(folder_->Delete(WideToNarrow(written)), S_OK);
  }
}

// The component can report a collision by its HRESULT or by its description, and both have to lead
// to the same renaming. "name" collides with "Name", so names clash regardless of case.
TEST_F(ContactWrites, ContactsOfOneNameAreRenumberedInEitherCollisionForm) {
  for (const char* form : {"", "description", "hresult"}) {
    platform::hosts::ContactsFaults faults;
    faults.collisionForm = form;
    platform::hosts::WriteContactsFaults(faults);
    OutlookExpressContact store;
    ContactItem first, second, third;
    const WString a = Write(store, Card("N:Me;Name\r\nFN:Name\r\n"), nullptr, &first);
    const WString b = Write(store, Card("N:Me;Name\r\nFN:name\r\n"), nullptr, &second);
    const WString c = Write(store, Card("N:Me;Name\r\nFN:Name\r\n"), nullptr, &third);
    ASSERT_FALSE(a.empty() || b.empty() || c.empty()) << form;
    EXPECT_EQ(first.FileAs, u"Name");
    EXPECT_EQ(second.FileAs, u"name(0)");
    EXPECT_EQ(Value(*Stored(WideToNarrow(b)), kFormatted), "name(0)");
    // The third collides with "Name", then with "name(0)", and gets a drawn number.
    const std::string drawn = Value(*Stored(WideToNarrow(c)), kFormatted);
    EXPECT_EQ(W(drawn), third.FileAs);
    // The third name goes from "Name" to "Name(0)", which clashes with "name(0)", and then has its
    // 0 replaced by a drawn number. That number is random, so only the beginning is compared.
    EXPECT_EQ(drawn.rfind("Name(", 0), 0u) << drawn;
    EXPECT_NE(drawn, "Name(0)");
    // The contacts are removed so that the next form starts with "Name" free again.
    for (const WString& id : {a, b, c}) EXPECT_EQ(store.DeleteItem(WideToNarrow(id).c_str()), S_OK);
  }
}

// With every save refused, the loop ends after kContactSaveAttempts tries. The record keeps the
// last name tried, so FileAs can carry a number although nothing was stored; only the empty ID
// tells that the save failed.
TEST_F(ContactWrites, APermanentCollisionEndsAfterTheBoundedAttemptsWithNothingSaved) {
  platform::hosts::ContactsFaults faults;
  faults.collideAlways = true;
  platform::hosts::WriteContactsFaults(faults);
  OutlookExpressContact store;
  ContactItem written;
  EXPECT_EQ(Write(store, Card("N:Ha;Ho\r\nFN:Ho Ha\r\n"), nullptr, &written), u"");
  EXPECT_EQ(written.FileAs.rfind(u"Ho Ha(", 0), 0u);
  EXPECT_EQ(store.GetCount(), 0);
  const std::string id = Add("p-1", "");
  EXPECT_EQ(Write(store, Card("N:Ha;Ho\r\nORG:New\r\n"), id.c_str()), u"");
  EXPECT_EQ(Stored(id)->Value(kCompany), std::nullopt);
}

// A refusal that is no collision leads to an empty ID for an update and a new contact alike. The
// values already put on the entry are lost with it.
TEST_F(ContactWrites, ASaveRefusedForAnotherReasonGivesNoId) {
  const std::string id = Add("s-1", "");
  OutlookExpressContact store;
  Fail("Save", E_FAIL);
  EXPECT_EQ(Write(store, Card("N:Sa;Ve\r\nORG:Lost\r\n"), id.c_str()), u"");
  EXPECT_EQ(Write(store, Card("N:Sa;Ve\r\n"), nullptr), u"");
  Fail("", S_OK);
  EXPECT_EQ(Stored(id)->Value(kCompany), std::nullopt);
  EXPECT_EQ(store.GetCount(), 1);
}

TEST_F(ContactWrites, ARootThatCannotBeRenewedLeavesTheOldOneInUse) {
  OutlookExpressContact store;
  IContactRoot* root = store.root();
  // The fault is set after the store was made: its existing objects go on working, and only the
  // creation of new ones is refused. The save must therefore still give its ID, and the next save
  // gets another chance to renew the root.
  platform::hosts::ContactsFaults absent;
  absent.absent = true;
  platform::hosts::WriteContactsFaults(absent);
  const WString first = Write(store, Card("N:Ro;Ot\r\n"), nullptr);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(store.root(), root);
  platform::hosts::WriteContactsFaults({});
  const WString second = Write(store, Card("N:Ro;Bert\r\n"), nullptr);
  EXPECT_FALSE(second.empty());
  EXPECT_NE(store.root(), root);
  EXPECT_EQ(store.GetCount(), 2);
}

TEST(ContactNames, RenumberingAfterACollision) {
  struct Case {
    std::u16string name;
    int drawn;
    std::u16string renamed;
  };
  // "(007)" has leading zeros and is not a plain number, so the drawn number is appended, while
  // "-1" does count and is replaced. In "x)y(z)" the first closing parenthesis comes before any
  // opening one, so the name counts as having no parenthesised text and gets "(0)", not the drawn
  // 2.
  const Case cases[] = {
      {u"Name", 5, u"Name(0)"},           {u"Name(0)", 5, u"Name(5)"},     {u"A(3) B(3)", 7, u"A(7) B(7)"},
      {u"", 3, u"(0)"},                   {u"N(-1)", 8, u"N(8)"},          {u"Bob (home)", 9, u"Bob (home)(9)"},
      {u"(007)", 4, u"(007)(4)"},         {u"( 5) x", 1, u"( 5) x(1)"},    {u"x)y(z)", 2, u"x)y(z)(0)"},
      {u"x)y(", 6, u"x)y((0)"},           {u"First , Last", 0, u"First , Last(0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenumberedName(c.name, c.drawn), c.renamed) << W(WideToNarrow(c.name)).size();
  std::set<int> drawn;
  for (int i = 0; i < 64; ++i) {
    const int n = DrawNameNumber();
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 2048);
    drawn.insert(n);
  }
  // More than one distinct value in 64 draws shows that the generator goes on from call to call;
  // seeding it anew each time could repeat the same number.
  EXPECT_GT(drawn.size(), 1u);
  // Either sign is enough alone: the description with a general E_FAIL, or the HRESULT with an
  // empty description. The description must match exactly; lower-case wording or one added space
  // makes it a different error.
  EXPECT_TRUE(IsCollision(ComError{E_FAIL, IID_IContactObject, kContactCollisionDescription}));
  EXPECT_TRUE(IsCollision(ComError{kContactCollision, IID_IContactObject, u""}));
  EXPECT_FALSE(IsCollision(ComError{E_FAIL, IID_IContactObject, u"nktitem:save: collision occurred. the entry already exists."}));
  EXPECT_FALSE(IsCollision(ComError{E_FAIL, IID_IContactObject, std::u16string(kContactCollisionDescription) + u" "}));
}

}  // namespace
}  // namespace quillet
