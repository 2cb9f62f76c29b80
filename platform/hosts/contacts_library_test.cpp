// The contacts component through COM, as a client in this process reaches it, with the control
// program as another process: entries as .contact documents that match their schema, entry IDs
// kept across processes, other tags kept, and the fault settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/error_info.h"
#include "platform/com/inproc_server.h"
#include "platform/hosts/contact_document.h"
#include "platform/hosts/contact_files_check.h"
#include "platform/hosts/control_program_runner.h"
#include "platform/hosts/contact_folder.h"
#include "platform/hosts/contacts_api.h"
#include "platform/hosts/contacts_library.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/kernel/libraries.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::hosts::contacts::ContactDocument;
using platform::hosts::contacts::ContactFolder;
namespace fs = std::filesystem;

// The ID holds letters outside ASCII and comes to 315 bytes (8 + 6 + 1 + 300), more than the 255
// bytes Linux allows a file name, so it shows that IDs of this kind survive filing and the trip
// through another process.
const std::string kLongId = "Eintrag-\xC3\xBC\xC3\xA4\xC3\xB6-" + std::string(300, 'x');

// Both arguments go into the XML unescaped, so they must hold no markup. An empty id leaves an
// empty c:Value, for which contact-add makes an ID of its own. The x:Extra element belongs to a
// foreign namespace and must come through every save unchanged.
std::string Contact(const std::string& id, const std::string& given) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\">"
         "<c:ContactIDCollection><c:ContactID><c:Value>" + id + "</c:Value></c:ContactID></c:ContactIDCollection>"
         "<c:NameCollection><c:Name><c:GivenName>" + given + "</c:GivenName></c:Name></c:NameCollection>"
         "<x:Extra xmlns:x=\"urn:other\" a=\"1\">kept</x:Extra></c:contact>\n";
}

// Takes over the BSTR and frees it, so a string may be passed only once; null gives an empty text.
std::string Text(BSTR text) {
  const std::string value = text ? platform::text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)) : "";
  SysFreeString(text);
  return value;
}

class ContactsComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK rather than S_FALSE also shows that COM was not already initialised on this thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    version_ = platform::version::Machine();
    platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  }
  void TearDown() override {
    platform::hosts::WriteContactsFaults({});
    // The library can be unloaded only when nothing refers to its objects, so a count of 0 shows
    // that the test released every interface it took. The check has to come before CoUninitialize,
    // which closes the libraries itself.
    CoFreeUnusedLibraries();
    EXPECT_EQ(platform::kernel::LibraryLoadCount(platform::hosts::kContactsLibraryName), 0);
    CoUninitialize();
    platform::version::SetMachine(version_);
  }

  // Runs the control program; its first output line, or "exit ..." when it failed.
  static std::string Control(std::vector<std::string> args) {
    // A command that succeeds without output gives an empty string, so comparing with "" checks
    // success as well.
    return platform::hosts::testing::RunControlProgram(MAIL_STORE_CONTROL, std::move(args));
  }

  // The counter gives each document its own name, contact-0.xml and then contact-1.xml. The stream
  // is a temporary, closed at the end of its statement, so the bytes are written before another
  // process gets the path.
  std::string File(const std::string& content) {
    const fs::path path = platform::MachineRoot() / ("contact-" + std::to_string(files_++) + ".xml");
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // The address book's contacts, each as "entry id=given name".
  static std::vector<std::string> Entries() {
    // The checks here are EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value. A component that cannot be created gives one marker entry, which fails the
    // caller's comparison with a readable text.
    std::vector<std::string> entries;
    IContactRoot* root = nullptr;
    if (CoCreateInstance(CLSID_ContactsComponent, nullptr, CLSCTX_SERVER, IID_IContactRoot,
                         reinterpret_cast<void**>(&root)) != S_OK)
      return {"no component"};
    IContactFolder* folder = nullptr;
    IContactList* list = nullptr;
    LONG count = 0;
    EXPECT_EQ(root->get_AddressBook(&folder), S_OK);
    EXPECT_EQ(folder->get_Items(&list), S_OK);
    EXPECT_EQ(list->get_Count(&count), S_OK);
    // Positions count from 1: with two contacts, 1 and 2 are read, and 3 must be refused with
    // E_INVALIDARG below.
    for (LONG i = 1; i <= count; ++i) {
      VARIANT index{};
      index.vt = VT_UINT;
      index.uintVal = static_cast<UINT>(i);
      IContactEntry* entry = nullptr;
      EXPECT_EQ(list->Item(index, &entry), S_OK);
      IContactObject* object = nullptr;
      // The entry ID is read through IContactObject here and through IContactEntry in EntryId, so
      // both interfaces are covered. The query adds a reference of its own, hence the two
      // releases.
      EXPECT_EQ(entry->QueryInterface(IID_IContactObject, reinterpret_cast<void**>(&object)), S_OK);
      BSTR id = nullptr, given = nullptr;
      EXPECT_EQ(object->get_EntryID(&id), S_OK);
      EXPECT_EQ(entry->get_GivenName(&given), S_OK);
      entries.push_back(Text(id) + "=" + Text(given));
      object->Release();
      entry->Release();
    }
    VARIANT past{};
    past.vt = VT_UINT;
    past.uintVal = static_cast<UINT>(count + 1);
    IContactEntry* none = nullptr;
    EXPECT_EQ(list->Item(past, &none), E_INVALIDARG);
    list->Release();
    folder->Release();
    root->Release();
    return entries;
  }

  // gtest builds a new fixture for each test, so the machine exists before SetUp and outlasts
  // TearDown, whose registry writes still need it.
  platform::testing::TempMachine machine_;
  platform::version::WindowsVersion version_;
  int files_ = 0;
};

TEST_F(ContactsComponent, EntriesKeepTheirIdsAndOtherTagsAndMatchTheirSchema) {
  EXPECT_EQ(Control({"contact-add", File(Contact(kLongId, "Anna"))}), "contact " + kLongId);
  const std::string made = Control({"contact-add", File(Contact("", "Ben"))});
  ASSERT_EQ(made.rfind("contact {", 0), 0u) << made;
  // "contact " is 8 characters long, so the rest is the ID alone, starting with its brace.
  const std::string benId = made.substr(8);
  // An ID already in the folder is refused, and the list below shows that Twin left no trace.
  EXPECT_EQ(Control({"contact-add", File(Contact(kLongId, "Twin"))}).rfind("exit", 0), 0u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{kLongId + "=Anna", benId + "=Ben"}));

  HRESULT hr = E_FAIL;
  auto folder = ContactFolder::Open(&hr);
  ASSERT_TRUE(folder);
  const auto files = folder->Files();
  // The folder also holds contact.xsd, which Files must not count as a contact.
  ASSERT_EQ(files.size(), 2u);
  std::ifstream in(files[0], std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(platform::hosts::contacts::MatchesContactSchema(stored)) << stored;
  EXPECT_NE(stored.find("<x:Extra xmlns:x=\"urn:other\" a=\"1\">kept</x:Extra>"), std::string::npos);
  std::ifstream schema(files[0].parent_path() / "contact.xsd", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(schema)), std::istreambuf_iterator<char>()),
            platform::hosts::contacts::ContactSchema());
  // A gender outside the schema has to fail, or the match above would prove nothing.
  EXPECT_FALSE(platform::hosts::contacts::MatchesContactSchema(
      "<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\"><c:Gender>Often</c:Gender></c:contact>"));

  // A replaced entry keeps its ID, place and creation date.
  const auto before = folder->Load(files[0]);
  EXPECT_EQ(Control({"contact-replace", kLongId, File(Contact("", "Anne"))}), "");
  // The path comes from the listing made before the replacement, so loading it again shows that
  // the file kept its place. The new document carried an empty ID, yet the old one must remain.
  const auto after = folder->Load(files[0]);
  EXPECT_EQ(after->EntryId(), kLongId);
  EXPECT_EQ(after->CreationDate(), before->CreationDate());
  EXPECT_EQ(Entries(), (std::vector<std::string>{kLongId + "=Anne", benId + "=Ben"}));
  EXPECT_EQ(Control({"contact-delete", benId}), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{kLongId + "=Anne"}));
  // Deleting an ID that is no longer there is a failure, not a silent success.
  EXPECT_EQ(Control({"contact-delete", benId}).rfind("exit", 0), 0u);
}

TEST_F(ContactsComponent, FaultSettingsGiveTheirAnswers) {
  ASSERT_EQ(Control({"contact-add", File(Contact("a", "Anna"))}), "contact a");
  EXPECT_EQ(Control({"fault", "contacts-absent", "on"}), "");
  IContactRoot* root = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_ContactsComponent, nullptr, CLSCTX_SERVER, IID_IContactRoot,
                             reinterpret_cast<void**>(&root)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(Control({"fault", "contacts-absent", "off"}), "");
  // 0x80004004 is E_ABORT, the result expected from get_EntryID below. Only the named method
  // fails: get_GivenName on the same entry still answers.
  EXPECT_EQ(Control({"fault", "contacts-call", "get_EntryID", "0x80004004"}), "");
  // The same process gets an object now, so the earlier refusal must not be remembered.
  ASSERT_EQ(CoCreateInstance(CLSID_ContactsComponent, nullptr, CLSCTX_SERVER, IID_IContactRoot,
                             reinterpret_cast<void**>(&root)),
            S_OK);
  IContactFolder* folder = nullptr;
  IContactList* list = nullptr;
  ASSERT_EQ(root->get_AddressBook(&folder), S_OK);
  ASSERT_EQ(folder->get_Items(&list), S_OK);
  VARIANT index{};
  index.vt = VT_UINT;
  index.uintVal = 1;
  IContactEntry* entry = nullptr;
  ASSERT_EQ(list->Item(index, &entry), S_OK);
  BSTR id = nullptr;
  EXPECT_EQ(entry->get_EntryID(&id), E_ABORT);
  BSTR given = nullptr;
  EXPECT_EQ(entry->get_GivenName(&given), S_OK);
  EXPECT_EQ(Text(given), "Anna");
  entry->Release();
  list->Release();
  folder->Release();
  root->Release();
}

}  // namespace

namespace {

// The component's root, address book and list of one session.
struct Session {
  // A session must go out of scope before TearDown counts the library's loads, since it holds
  // three references until then.
  Session() {
    EXPECT_EQ(CoCreateInstance(CLSID_ContactsComponent, nullptr, CLSCTX_SERVER, IID_IContactRoot,
                               reinterpret_cast<void**>(&root)),
              S_OK);
    EXPECT_EQ(root->get_AddressBook(&folder), S_OK);
    EXPECT_EQ(folder->get_Items(&list), S_OK);
  }
  ~Session() {
    list->Release();
    folder->Release();
    root->Release();
  }
  // A new contact of the list.
  IContactEntry* Add() {
    // The new entry belongs to the caller, who releases it. It is not filed, and has no ID, until
    // its Save succeeds.
    IContactListAdd* add = nullptr;
    EXPECT_EQ(list->QueryInterface(IID_IContactListAdd, reinterpret_cast<void**>(&add)), S_OK);
    IContactEntry* entry = nullptr;
    EXPECT_EQ(add->Add(&entry), S_OK);
    add->Release();
    return entry;
  }
  IContactEntry* At(UINT position) {
    VARIANT index{};
    index.vt = VT_UINT;
    index.uintVal = position;
    IContactEntry* entry = nullptr;
    EXPECT_EQ(list->Item(index, &entry), S_OK);
    return entry;
  }

  IContactRoot* root = nullptr;
  IContactFolder* folder = nullptr;
  IContactList* list = nullptr;
};

HRESULT PutName(IContactEntry* entry, std::u16string_view name) {
  return entry->put_Name(platform::com::Bstr(name).get());
}

// The error information the save left: its description, or "none".
std::string TakenDescription() {
  // GetErrorInfo also clears the thread's error information, so a description is taken once and
  // cannot be mistaken for the result of a later save.
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return "none";
  BSTR text = nullptr;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  info->Release();
  return Text(text);
}

std::string EntryId(IContactEntry* entry) {
  BSTR id = nullptr;
  EXPECT_EQ(entry->get_EntryID(&id), S_OK);
  return Text(id);
}

TEST_F(ContactsComponent, NewContactsAreWrittenSavedAndListedAndSavesKeepOtherTags) {
  ASSERT_EQ(Control({"contact-add", File(Contact("a", "Anna"))}), "contact a");
  Session session;
  IContactEntry* entry = session.Add();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(EntryId(entry), "");  // not filed yet
  EXPECT_EQ(PutName(entry, u"Ben Bo"), S_OK);
  EXPECT_EQ(entry->put_GivenName(platform::com::Bstr(u"Ben").get()), S_OK);
  // The markup characters must be escaped in the document and come back as they were.
  EXPECT_EQ(entry->put_HomeCity(platform::com::Bstr(u"K\u00F6ln <&>").get()), S_OK);
  // XML 1.0 does not allow the character 1, so it is dropped on the way: "line one" is read back,
  // with the space kept.
  EXPECT_EQ(entry->put_Notes(platform::com::Bstr(u"line\x01 one").get()), S_OK);
  EXPECT_EQ(entry->SetTextProperty(PR_TELEX_NUMBER, platform::com::Bstr(u"12 34").get()), S_OK);
  // An unknown tag is refused by itself; the entry stays usable and its Save below succeeds.
  EXPECT_EQ(entry->SetTextProperty(0x12340001, platform::com::Bstr(u"x").get()), kContactPropertyNotFound);
  EXPECT_EQ(entry->SetNumberProperty(PR_GENDER, 1), S_OK);
  EXPECT_EQ(entry->SetDateProperty(PR_BIRTHDAY, 29359.0), S_OK);  // 1980-05-17
  EXPECT_EQ(entry->Save(), S_OK);
  const std::string benId = EntryId(entry);
  EXPECT_EQ(benId.rfind("{", 0), 0u) << benId;
  entry->Release();

  EXPECT_EQ(Entries(), (std::vector<std::string>{"a=Anna", benId + "=Ben"}));
  // A second session reads the contact back through new objects instead of the entry that was just
  // written.
  Session again;
  IContactEntry* ben = again.At(2);
  BSTR text = nullptr;
  EXPECT_EQ(ben->get_HomeCity(&text), S_OK);
  EXPECT_EQ(Text(text), "K\xC3\xB6ln <&>");
  EXPECT_EQ(ben->get_Notes(&text), S_OK);
  EXPECT_EQ(Text(text), "line one");
  EXPECT_EQ(ben->GetTextProperty(PR_TELEX_NUMBER, &text), S_OK);
  EXPECT_EQ(Text(text), "12 34");
  SHORT gender = 0;
  EXPECT_EQ(ben->GetShortProperty(PR_GENDER, &gender), S_OK);
  EXPECT_EQ(gender, 1);
  DATE birthday = 0;
  EXPECT_EQ(ben->GetDateProperty(PR_BIRTHDAY, &birthday), S_OK);
  // A DATE counts days, and this one has no fraction for a time of day, so an exact comparison is
  // sound.
  EXPECT_EQ(birthday, 29359.0);
  ben->Release();

  // A listed contact saved again keeps its ID, its place and what another program wrote into it.
  IContactEntry* anna = again.At(1);
  EXPECT_EQ(anna->put_Company(platform::com::Bstr(u"Acme").get()), S_OK);
  // An empty text clears the name, which is why the entry is listed as "a=" afterwards.
  EXPECT_EQ(anna->put_GivenName(platform::com::Bstr(u"").get()), S_OK);
  EXPECT_EQ(anna->Save(), S_OK);
  EXPECT_EQ(EntryId(anna), "a");
  anna->Release();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a=", benId + "=Ben"}));
  HRESULT hr = E_FAIL;
  auto folder = ContactFolder::Open(&hr);
  ASSERT_TRUE(folder);
  const auto stored = folder->Load(folder->Files().at(0));
  EXPECT_EQ(stored->Value({"PositionCollection", "Position", "Company", {}, 0}), "Acme");
  EXPECT_NE(stored->Serialize().find("<x:Extra xmlns:x=\"urn:other\" a=\"1\">kept</x:Extra>"), std::string::npos);
  platform::hosts::testing::ExpectContactFilesPassTheSchema();
}

TEST_F(ContactsComponent, ASecondContactOfTheSameNameIsACollisionInTheFormAsked) {
  {
    Session session;
    IContactEntry* first = session.Add();
    EXPECT_EQ(PutName(first, u"Dana Lee"), S_OK);
    EXPECT_EQ(first->Save(), S_OK);
    EXPECT_EQ(first->Save(), S_OK);  // its own name is no collision
    first->Release();
  }
  struct Case {
    const char* form;
    HRESULT result;
    std::string description;
  };
  // Spelled out instead of taken from kContactCollisionDescription, so a change to that constant
  // shows up here.
  const std::string collision = "NKTItem:Save: Collision occurred. The entry already exists.";
  const Case cases[] = {{"both", kContactCollision, collision},
                        {"hresult", kContactCollision, "none"},
                        {"description", E_FAIL, collision}};
  for (const auto& c : cases) {
    EXPECT_EQ(Control({"fault", "contacts-collision", c.form}), "");
    Session session;
    IContactEntry* second = session.Add();
    // The name differs from the filed "Dana Lee" in case alone, which must still collide.
    EXPECT_EQ(PutName(second, u"DANA lee"), S_OK);
    EXPECT_EQ(second->Save(), c.result) << c.form;
    EXPECT_EQ(TakenDescription(), c.description) << c.form;
    // A refused save files nothing and gives no ID, but the same object can be renamed and saved.
    EXPECT_EQ(EntryId(second), "") << c.form;
    EXPECT_EQ(PutName(second, u"Dana Lee(0)"), S_OK);
    EXPECT_EQ(second->Save(), S_OK) << c.form;
    EXPECT_EQ(TakenDescription(), "none");
    // Each round files "Dana Lee(0)" again, so without this deletion the next round's second save
    // would collide.
    EXPECT_EQ(second->Delete(), S_OK);
    second->Release();
  }
  // The last round left the form at "description", which would turn the result expected below into
  // E_FAIL.
  EXPECT_EQ(Control({"fault", "contacts-collision", "both"}), "");
  EXPECT_EQ(Control({"fault", "contacts-collide-always", "on"}), "");
  Session session;
  // Without a name there is nothing to compare, so this refusal can come only from the setting.
  IContactEntry* unnamed = session.Add();
  EXPECT_EQ(unnamed->Save(), kContactCollision);
  EXPECT_EQ(TakenDescription(), collision);
  unnamed->Release();
  EXPECT_EQ(Control({"fault", "contacts-collide-always", "off"}), "");
  // Just the first "Dana Lee" remains: the renamed contacts were deleted and the unnamed one was
  // never filed.
  EXPECT_EQ(Entries().size(), 1u);
  platform::hosts::testing::ExpectContactFilesPassTheSchema();
}

}  // namespace
