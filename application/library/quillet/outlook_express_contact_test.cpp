// The Outlook Express contact store over the contacts component of this machine (platform/hosts,
// the address book of .contact documents on disk).
#include "application/library/quillet/outlook_express_contact.h"

#include <gtest/gtest.h>

#include "application/library/quillet/client_container.h"
#include "application/library/quillet/client_selection.h"
#include "application/library/quillet/com_error.h"
#include "application/library/quillet/contact_item.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/sync_folders.h"
#include "application/library/quillet/test_support.h"
#include "application/library/quillet/mail_program_machine.h"
#include "platform/hosts/contact_folder.h"

namespace quillet {
namespace {

using platform::hosts::contacts::ContactDocument;
using platform::hosts::contacts::ContactFolder;
using testing::W;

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

class OutlookExpressContactStore : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    folder_ = ContactFolder::Open(&hr);
    ASSERT_TRUE(folder_);
    g_abortFlag = 0;
  }
  void TearDown() override {
    AddedItems().clear();
    ModifiedItems().clear();
    DeletedItems().clear();
  }

  std::string Add(const std::string& id, const std::string& inner) {
    auto document = ContactDocument::Parse(ContactXml(id, inner));
    EXPECT_TRUE(document);
    std::string given;
    EXPECT_EQ(folder_->Add(*document, &given), S_OK);
    return given;
  }
  static void Fail(const std::string& call, HRESULT result) {
    platform::hosts::ContactsFaults faults;
    faults.failingCall = call;
    faults.failingResult = result;
    platform::hosts::WriteContactsFaults(faults);
  }
  // The record that ReadItem gives for a position, and its result.
  static WString Read(OutlookExpressContact& store, int index, ContactItem& out) {
    void* record = nullptr;
    const WString id = store.ReadItem(index, &record);
    EXPECT_NE(record, nullptr);
    if (record) out = *static_cast<ContactItem*>(record);
    store.FreeItem(record);
    return id;
  }

  testing::MailProgramMachine machine_;
  std::unique_ptr<ContactFolder> folder_;
};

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
  EXPECT_EQ(c.Email1DisplayName, u"john@example.org");
  EXPECT_EQ(c.Email2Address, u"jd@example.net");
  EXPECT_EQ(c.BusinessTelephoneNumber, u"+49 30 1");
  EXPECT_EQ(c.CompanyMainTelephoneNumber, u"+49 30 1");
  EXPECT_EQ(c.MobileTelephoneNumber, u"+49 170 2");
  EXPECT_EQ(c.CarTelephoneNumber, u"+49 30 3");
  EXPECT_EQ(c.BusinessParts, (ContactAddress{1, u"Main St 1", u"Berlin", u"", u"10115", u"Germany"}));
  EXPECT_EQ(c.HomeParts, (ContactAddress{0, u"", u"Potsdam", u"", u"", u""}));
  EXPECT_EQ(c.OtherParts, (ContactAddress{2, u"", u"Bonn", u"", u"", u""}));
  EXPECT_EQ(c.Birthday.wYear, 1980);
  EXPECT_EQ(c.Birthday.wMonth, 5);
  EXPECT_EQ(c.Birthday.wDay, 17);
  EXPECT_EQ(c.Anniversary.wYear, 0);
  EXPECT_EQ(c.Spouse, u"Jane");
  EXPECT_EQ(c.Gender, u"MALE");
  EXPECT_EQ(c.Body, u"a & b");
  EXPECT_NE(c.LastModificationTime, 0.0);
  EXPECT_NE(c.CreationTime, 0.0);

  // The same contact through the change detection, as a vCard.
  PortableItemList out;
  ASSERT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreDone);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].itemId, "john-1");
  for (const char* line : {"N:Doe;John", "TEL;CELL:+49 170 2", "EMAIL;INTERNET:john@example.org"})
    EXPECT_NE(out[0].text.find(line), std::string::npos) << line << "\n" << out[0].text;
}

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
    EXPECT_EQ(folder_->Delete(id), S_OK);
  }
}

TEST_F(OutlookExpressContactStore, FailedReadsSkipTheirValueAndAnAbortEndsTheRead) {
  Add("john-1", kJohn);
  OutlookExpressContact store;
  ContactItem c;
  Fail("GetTextProperty", E_FAIL);
  EXPECT_EQ(Read(store, 0, c), u"john-1");
  EXPECT_EQ(c.FirstName, u"");  // read by tag
  EXPECT_EQ(c.LastName, u"Doe");
  EXPECT_EQ(c.HomeParts.Kind, 0);
  EXPECT_EQ(c.OtherParts.Kind, 2);

  Fail("get_HomeCity", E_ABORT);
  ContactItem aborted;
  EXPECT_EQ(Read(store, 0, aborted), u"");
  EXPECT_EQ(aborted.BusinessParts.City, u"Berlin");
  EXPECT_EQ(aborted.HomeParts.City, u"");
  EXPECT_EQ(aborted.LastName, u"");
  PortableItemList out;
  EXPECT_EQ(store.GetModifiedItem(nullptr, 1, out), kStoreStopped);
}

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
  const Case cases[] = {{ascii, ascii.substr(0, 200)},
                        {std::string(200, 'b'), std::string(200, 'b')},
                        {accented, accented.substr(0, 200)},
                        {emoji, emoji.substr(0, 200)}};
  for (const auto& c : cases) {
    Add(c.id, "");
    OutlookExpressContact store;
    ContactItem item;
    EXPECT_EQ(Read(store, 0, item), W(c.expected)) << c.id.size();
    const ItemSnap snap = store.GetFirstItemSnap();
    EXPECT_EQ(snap.Id(), c.expected);
    EXPECT_EQ(folder_->Delete(c.id), S_OK);
  }
}

TEST_F(OutlookExpressContactStore, WithoutTheComponentNoStoreIsMade) {
  platform::hosts::ContactsFaults faults;
  faults.absent = true;
  platform::hosts::WriteContactsFaults(faults);
  EXPECT_THROW(OutlookExpressContact(), ComError);
  WindowsItemContiner client(kClientWindowsMail);
  IOutLook* store = nullptr;
  EXPECT_THROW(client.GetItem(kKindContacts, &store), ComError);
  platform::hosts::WriteContactsFaults({});
  EXPECT_EQ(client.GetItem(kKindContacts, &store), 0);
  EXPECT_NE(store, nullptr);
}

TEST_F(OutlookExpressContactStore, SnapshotWalkByCursor) {
  Add("a", "");
  Add("b", "");
  OutlookExpressContact store;
  ASSERT_TRUE(store.GetSnapFile()->IsOpen());
  EXPECT_EQ(store.GetNextItemSnap().Id(), "b");
  EXPECT_EQ(store.contactCursor(), 2u);
  EXPECT_EQ(store.GetFirstItemSnap().Id(), "a");
  EXPECT_EQ(store.GetNextItemSnap().Id(), "b");
  const ItemSnap past = store.GetNextItemSnap();
  EXPECT_EQ(past.Id(), "");
  EXPECT_EQ(past.modifiedTime, 0.0);
  EXPECT_EQ(store.DeleteItem("b"), S_OK);
  EXPECT_EQ(store.DeleteItem("b"), 1);
  EXPECT_EQ(store.GetCount(), 1);
}

}  // namespace
}  // namespace quillet
