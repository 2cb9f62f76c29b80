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
#include "platform/com/inproc_server.h"
#include "platform/hosts/contact_document.h"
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

const std::string kLongId = "Eintrag-\xC3\xBC\xC3\xA4\xC3\xB6-" + std::string(300, 'x');

std::string Contact(const std::string& id, const std::string& given) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\">"
         "<c:ContactIDCollection><c:ContactID><c:Value>" + id + "</c:Value></c:ContactID></c:ContactIDCollection>"
         "<c:NameCollection><c:Name><c:GivenName>" + given + "</c:GivenName></c:Name></c:NameCollection>"
         "<x:Extra xmlns:x=\"urn:other\" a=\"1\">kept</x:Extra></c:contact>\n";
}

std::string Text(BSTR text) {
  const std::string value = text ? platform::text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text)) : "";
  SysFreeString(text);
  return value;
}

class ContactsComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    version_ = platform::version::Machine();
    platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
  }
  void TearDown() override {
    platform::hosts::WriteContactsFaults({});
    CoFreeUnusedLibraries();
    EXPECT_EQ(platform::kernel::LibraryLoadCount(platform::hosts::kContactsLibraryName), 0);
    CoUninitialize();
    platform::version::SetMachine(version_);
  }

  // Runs the control program; its first output line, or "exit ..." when it failed.
  static std::string Control(std::vector<std::string> args) {
    return platform::hosts::testing::RunControlProgram(MAIL_STORE_CONTROL, std::move(args));
  }

  std::string File(const std::string& content) {
    const fs::path path = platform::MachineRoot() / ("contact-" + std::to_string(files_++) + ".xml");
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // The address book's contacts, each as "entry id=given name".
  static std::vector<std::string> Entries() {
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
    for (LONG i = 1; i <= count; ++i) {
      VARIANT index{};
      index.vt = VT_UINT;
      index.uintVal = static_cast<UINT>(i);
      IContactEntry* entry = nullptr;
      EXPECT_EQ(list->Item(index, &entry), S_OK);
      IContactObject* object = nullptr;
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

  platform::testing::TempMachine machine_;
  platform::version::WindowsVersion version_;
  int files_ = 0;
};

TEST_F(ContactsComponent, EntriesKeepTheirIdsAndOtherTagsAndMatchTheirSchema) {
  EXPECT_EQ(Control({"contact-add", File(Contact(kLongId, "Anna"))}), "contact " + kLongId);
  const std::string made = Control({"contact-add", File(Contact("", "Ben"))});
  ASSERT_EQ(made.rfind("contact {", 0), 0u) << made;
  const std::string benId = made.substr(8);
  EXPECT_EQ(Control({"contact-add", File(Contact(kLongId, "Twin"))}).rfind("exit", 0), 0u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{kLongId + "=Anna", benId + "=Ben"}));

  HRESULT hr = E_FAIL;
  auto folder = ContactFolder::Open(&hr);
  ASSERT_TRUE(folder);
  const auto files = folder->Files();
  ASSERT_EQ(files.size(), 2u);
  std::ifstream in(files[0], std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(platform::hosts::contacts::MatchesContactSchema(stored)) << stored;
  EXPECT_NE(stored.find("<x:Extra xmlns:x=\"urn:other\" a=\"1\">kept</x:Extra>"), std::string::npos);
  std::ifstream schema(files[0].parent_path() / "contact.xsd", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(schema)), std::istreambuf_iterator<char>()),
            platform::hosts::contacts::ContactSchema());
  EXPECT_FALSE(platform::hosts::contacts::MatchesContactSchema(
      "<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\"><c:Gender>Often</c:Gender></c:contact>"));

  // A replaced entry keeps its ID, place and creation date.
  const auto before = folder->Load(files[0]);
  EXPECT_EQ(Control({"contact-replace", kLongId, File(Contact("", "Anne"))}), "");
  const auto after = folder->Load(files[0]);
  EXPECT_EQ(after->EntryId(), kLongId);
  EXPECT_EQ(after->CreationDate(), before->CreationDate());
  EXPECT_EQ(Entries(), (std::vector<std::string>{kLongId + "=Anne", benId + "=Ben"}));
  EXPECT_EQ(Control({"contact-delete", benId}), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{kLongId + "=Anne"}));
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
  EXPECT_EQ(Control({"fault", "contacts-call", "get_EntryID", "0x80004004"}), "");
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
