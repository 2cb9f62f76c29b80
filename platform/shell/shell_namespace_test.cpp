// My Computer's children as the shell namespace lists them, item id lists, and the change log.
#include "platform/shell/shell_namespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace {

constexpr char kNameSpace[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
constexpr char kItem[] = "{5AF4E4B0-1A11-4C7E-9C43-6F2B8C1D2E3F}";

void AddClass(const char* clsid, const char* name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + clsid).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), static_cast<DWORD>(strlen(name) + 1));
  RegCloseKey(key);
}

void AddItem(HKEY root, const char* clsid) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, (std::string(kNameSpace) + "\\" + clsid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(ShellNamespace, MyComputersChildrenByNameAndTheirNotifications) {
  platform::testing::TempMachine machine;
  AddClass(kItem, "Phone of Anna");
  AddItem(HKEY_CURRENT_USER, kItem);
  AddItem(HKEY_LOCAL_MACHINE, "not a class id");

  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  LPITEMIDLIST computer = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
  IShellFolder* folder = nullptr;
  ASSERT_EQ(desktop->BindToObject(computer, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  IEnumIDList* items = nullptr;
  ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items), S_OK);
  std::vector<std::string> names;
  LPITEMIDLIST found = nullptr;
  for (LPITEMIDLIST child = nullptr; items->Next(1, &child, nullptr) == S_OK;) {
    STRRET name{};
    ASSERT_EQ(folder->GetDisplayNameOf(child, SHGDN_NORMAL, &name), S_OK);
    char text[260];
    ASSERT_EQ(StrRetToBufA(&name, child, text, sizeof text), S_OK);
    names.push_back(text);
    if (names.back() == "Phone of Anna") found = ILCombine(computer, child);
    ILFree(child);
  }
  items->Release();
  EXPECT_EQ(names, (std::vector<std::string>{"Local Disk (C:)", "Phone of Anna"}));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ILGetSize(found), ILGetSize(computer) + 19);

  SHChangeNotify(SHCNE_MKDIR, SHCNF_IDLIST, found, nullptr);
  SHChangeNotify(SHCNE_CREATE, SHCNF_IDLIST, found, nullptr);
  SHChangeNotify(SHCNE_RMDIR, 0x0005 /* a path, not recorded */, "C:\\x", nullptr);
  const std::string path = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5AF4E4B0-1A11-4C7E-9C43-6F2B8C1D2E3F}";
  EXPECT_EQ(platform::shell::ShellChanges(), (std::vector<std::string>{"MKDIR\t" + path, "CREATE\t" + path}));
  ILFree(found);
  ILFree(computer);
  folder->Release();
  desktop->Release();
}

}  // namespace
