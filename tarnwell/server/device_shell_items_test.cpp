// The computer folder's device items over the registry of a fresh machine: the device class list
// with bad entries, and the removal of items whose device class is gone.
#include "tarnwell/server/device_shell_items.h"

#include "platform/shell/shell_namespace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace tarnwell {
namespace {

// The log callback is a plain function with no context argument, so the lines it receives go into
// a global that the fixture empties before each test.
std::vector<std::string> g_log;
void Collect(const char* text) { g_log.emplace_back(text); }

// Lower-case digits matter here, since BtClsidText prints lower case and the round trip is
// compared as text.
constexpr char kPhoneClsid[] = "{11111111-2222-3333-4455-66778899aabb}";
constexpr char kGoneClsid[] = "{22222222-2222-3333-4455-66778899aabb}";
constexpr char kGoneClsid2[] = "{33333333-2222-3333-4455-66778899aabb}";
constexpr char kShellClsid[] = "{20d04fe0-3aea-1069-a2d8-08002b30309d}";

// Each test gets its own TempMachine, so registry keys and shell changes from one test are not
// seen by the next.
class MyCompItems : public ::testing::Test {
 protected:
  MyCompItems() { g_log.clear(); }
  static void ListValue(const char* name, const char* clsid) {
    // The stored size counts the terminator. SHSetValueA creates the key when it is missing, so no
    // separate set-up is needed.
    SHSetValueA(HKEY_CLASSES_ROOT, kDeviceClassListKey, name, REG_SZ, clsid, static_cast<DWORD>(std::strlen(clsid) + 1));
  }
  static void ClassKey(const char* clsid, const char* displayName) {
    SHSetValueA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + clsid).c_str(), nullptr, REG_SZ, displayName,
                static_cast<DWORD>(std::strlen(displayName) + 1));
  }
  static std::string Item(const char* clsid) { return std::string(kMyCompNameSpaceKey) + "\\" + clsid; }
  static void MakeItem(const char* clsid) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Item(clsid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static bool ItemExists(const char* clsid) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, Item(clsid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Counts the lines that contain the part, not its occurrences, so a line adds at most one.
  static size_t Logged(const std::string& part) {
    size_t n = 0;
    for (const std::string& line : g_log) n += line.find(part) != std::string::npos;
    return n;
  }
  platform::testing::TempMachine machine_;
};

TEST(ClsidText, OnlyAllElevenFieldsGiveAClsid) {
  const GUID phone = BtParseClsidText(kPhoneClsid);
  EXPECT_EQ(BtClsidText(phone), kPhoneClsid);
  // The second text stops after ten fields, the third lacks the opening brace and so fails before
  // the first field, and the last has no hex digit where one is required.
  for (const char* bad : {"", "{11111111-2222-3333-4455-66778899aa}", "11111111-2222-3333-4455-66778899aabb",
                          "{nothex}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(BtParseClsidText(bad), GUID{});
  }
}

TEST_F(MyCompItems, BadAddressesAndClsidTextsAreSkippedWithATrace) {
  ClassKey(kPhoneClsid, "Phone");
  ListValue("a1b2c3d4e5f6", kPhoneClsid);
  ListValue("zz-not-hex", kPhoneClsid);
  ListValue("0a0b0c0d0e0f", "{not a clsid}");
  ListValue("0a0b0c0d0e10", kGoneClsid);
  // A REG_DWORD value has a good address but is not text, so it is refused as a wrong CLSID. With
  // "{not a clsid}" that makes the two traces expected below.
  const DWORD number = 5;
  SHSetValueA(HKEY_CLASSES_ROOT, kDeviceClassListKey, "0a0b0c0d0e11", REG_DWORD, &number, sizeof number);
  CZynDevClsids list(Collect);
  // The phone and the entry without a class key remain: a missing key clears installed but does
  // not drop the entry.
  ASSERT_EQ(list.m_entries.size(), 2u);
  EXPECT_EQ(list.m_entries[0].address, 0xa1b2c3d4e5f6ULL);
  EXPECT_TRUE(list.m_entries[0].installed);
  EXPECT_EQ(list.m_entries[1].address, 0x0a0b0c0d0e10ULL);
  EXPECT_FALSE(list.m_entries[1].installed);  // no class key
  EXPECT_EQ(Logged("wrong addr"), 1u);
  EXPECT_EQ(Logged("wrong clsid"), 2u);
  char name[64];
  EXPECT_TRUE(GetItemName(Collect, 0xa1b2c3d4e5f6ULL, name, sizeof name));
  EXPECT_STREQ(name, "Phone");
  // The address is in the list, but there is no CLSID key to read a name from.
  EXPECT_FALSE(GetItemName(Collect, 0x0a0b0c0d0e10ULL, name, sizeof name));
}

// Two stale items are needed to show that deleting one key does not make the enumeration pass over
// the next.
TEST_F(MyCompItems, ItemsOfDevicesWhoseClassIsGoneAreRemovedEveryOne) {
  ListValue("0a0b0c0d0e10", kGoneClsid);
  ListValue("0a0b0c0d0e11", kGoneClsid2);
  MakeItem(kShellClsid);  // the shell's own item: not a device's
  MakeItem(kGoneClsid);
  MakeItem(kGoneClsid2);
  DeleteDisabledMyCompItems(Collect);
  EXPECT_FALSE(ItemExists(kGoneClsid));
  EXPECT_FALSE(ItemExists(kGoneClsid2));
  EXPECT_TRUE(ItemExists(kShellClsid));
  EXPECT_EQ(Logged("DeleteDisabledMyCompItems: item deleted."), 2u);
  // Without a class key there is no name to look the item up by; it says so.
  EXPECT_EQ(Logged("NotifyShell: GetItemName failed"), 2u);
  // Both removals went through although nothing could be announced, so a failed notification does
  // not block the deletion.
  EXPECT_TRUE(platform::shell::ShellChanges().empty());
}

// A device's item whose services are not installed goes, announced to the shell first while the
// shell still lists it.
TEST_F(MyCompItems, TheRemovalOfANamedItemIsAnnouncedToTheShell) {
  ClassKey(kPhoneClsid, "Phone");
  // The class key exists, so it is the missing file service that condemns this item.
  ListValue("a1b2c3d4e5f6", kPhoneClsid);
  MakeItem(kPhoneClsid);
  DeleteDisabledMyCompItems(Collect);
  EXPECT_FALSE(ItemExists(kPhoneClsid));
  const std::string path = std::string("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{11111111-2222-3333-4455-66778899AABB}");
  // The order is part of the check: the folder event comes first, then the item event, both with
  // the same absolute path.
  EXPECT_EQ(platform::shell::ShellChanges(), (std::vector<std::string>{"RMDIR\t" + path, "DELETE\t" + path}));
  // NotifyShell traces just its failures, so no line means that both the name and the shell item
  // were found.
  EXPECT_EQ(Logged("NotifyShell"), 0u);
}

}  // namespace
}  // namespace tarnwell
