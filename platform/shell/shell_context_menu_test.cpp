// A file's context menu reached as programs reach it (the shell allocator, the desktop parsing the
// path, SHBindToParent from "shell32.dll", the parent's GetUIObjectOf), the verbs it offers by the
// machine's file classes, carrying one out into opened.log, and the popup menu it fills.
#include "platform/shell/shell_context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/text_lines.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "platform/shell/shell_link.h"
#include "platform/shell/shell_namespace.h"
#include "platform/testing/temp_machine.h"

namespace {

using BindToParent = HRESULT (*)(LPCITEMIDLIST, REFIID, void**, LPCITEMIDLIST*);

class ShellContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::shell::RegisterShellLinkClass();
    CreateDirectoryW(u"C:\\Temp", nullptr);
  }

  static void Touch(const char16_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }

  // The file's context menu as the shell gives it; null (with the failure) when it cannot.
  static IContextMenu* MenuOf(const char16_t* path, HRESULT* failure = nullptr) {
    IMalloc* malloc = nullptr;
    EXPECT_EQ(SHGetMalloc(&malloc), S_OK);
    IShellFolder* desktop = nullptr;
    EXPECT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    LPITEMIDLIST item = nullptr;
    std::u16string name = path;
    HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &item, nullptr);
    desktop->Release();
    IContextMenu* menu = nullptr;
    if (SUCCEEDED(hr)) {
      HMODULE shell32 = LoadLibraryA("shell32.dll");
      auto bind = reinterpret_cast<BindToParent>(GetProcAddress(shell32, "SHBindToParent"));
      EXPECT_NE(bind, nullptr);
      IShellFolder* parent = nullptr;
      LPCITEMIDLIST child = nullptr;
      hr = bind(item, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child);
      if (SUCCEEDED(hr)) {
        hr = parent->GetUIObjectOf(nullptr, 1, &child, IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu));
        parent->Release();
      }
      FreeLibrary(shell32);
      malloc->Free(item);
    }
    malloc->Release();
    if (failure) *failure = hr;
    return menu;
  }

  // The verbs the menu puts into a popup menu, by the ANSI verb of each item.
  static std::vector<std::string> Verbs(const char16_t* path) {
    IContextMenu* context = MenuOf(path);
    if (!context) return {"<no menu>"};
    HMENU menu = CreatePopupMenu();
    const HRESULT hr = context->QueryContextMenu(menu, 0, 0, 0xFFFF, CMF_NORMAL);
    std::vector<std::string> verbs;
    EXPECT_GE(hr, 0);
    EXPECT_EQ(static_cast<int>(HRESULT_CODE(hr)), GetMenuItemCount(menu));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char verb[256] = {};
      EXPECT_EQ(context->GetCommandString(GetMenuItemID(menu, i), GCS_VERBA, nullptr, verb, sizeof verb), S_OK);
      verbs.push_back(verb);
    }
    context->Release();
    EXPECT_TRUE(DestroyMenu(menu));
    return verbs;
  }

  static std::vector<std::string> Opened() {
    return platform::ReadTextLines(platform::MachineRoot() / "shell" / "opened.log");
  }

  platform::testing::TempMachine machine_;
};

TEST_F(ShellContextMenu, VerbsByTheExtensionsClassAndItsPerceivedType) {
  struct Case {
    const char16_t* path;
    std::vector<std::string> verbs;
  };
  const Case cases[] = {
      // The ProgID's verbs, then those of every picture: "print" twice.
      {u"C:\\Temp\\photo.jpg", {"open", "print", "print"}},
      {u"C:\\Temp\\PHOTO.JPEG", {"open", "print", "print"}},
      {u"C:\\Temp\\scan.bmp", {"open", "print", "print"}},
      {u"C:\\Temp\\a.gif", {"open", "print", "print"}},
      {u"C:\\Temp\\a.png", {"open", "print", "print"}},
      // A picture whose ProgID has no verbs of its own still gets the pictures' print.
      {u"C:\\Temp\\a.tif", {"print"}},
      {u"C:\\Temp\\notes.txt", {"open", "print"}},
      {u"C:\\Temp\\song.mp3", {}},
      {u"C:\\Temp\\data.bin", {}},
      {u"C:\\Temp\\noextension", {}},
  };
  for (const Case& c : cases) {
    Touch(c.path);
    EXPECT_EQ(Verbs(c.path), c.verbs) << platform::text::Utf16ToUtf8(c.path);
  }
}

TEST_F(ShellContextMenu, InvokingAVerbRecordsItAndRunsNothing) {
  Touch(u"C:\\Temp\\photo.jpg");
  IContextMenu* context = MenuOf(u"C:\\Temp\\photo.jpg");
  ASSERT_NE(context, nullptr);
  HMENU menu = CreatePopupMenu();
  ASSERT_EQ(context->QueryContextMenu(menu, 0, 0, 0xFFFF, CMF_NORMAL), MAKE_HRESULT(0, 0, 3));

  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof info;
  info.lpVerb = MAKEINTRESOURCEA(2);  // the pictures' print
  EXPECT_EQ(context->InvokeCommand(&info), S_OK);
  info.lpVerb = "OPEN";  // by name, without regard to case
  EXPECT_EQ(context->InvokeCommand(&info), S_OK);
  EXPECT_EQ(Opened(), (std::vector<std::string>{"print\tC:\\Temp\\photo.jpg\t\t", "open\tC:\\Temp\\photo.jpg\t\t"}));

  // Verbs and offsets the menu does not have, and a record too small.
  info.lpVerb = "fax";
  EXPECT_EQ(context->InvokeCommand(&info), E_INVALIDARG);
  info.lpVerb = MAKEINTRESOURCEA(3);
  EXPECT_EQ(context->InvokeCommand(&info), E_INVALIDARG);
  info.cbSize = 8;
  info.lpVerb = MAKEINTRESOURCEA(0);
  EXPECT_EQ(context->InvokeCommand(&info), E_INVALIDARG);
  char verb[8];
  EXPECT_EQ(context->GetCommandString(3, GCS_VERBA, nullptr, verb, sizeof verb), E_INVALIDARG);
  // The wide verb, cut to the buffer.
  WCHAR wide[4];
  EXPECT_EQ(context->GetCommandString(1, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(wide), 4), S_OK);
  EXPECT_EQ(std::u16string(wide), u"pri");
  EXPECT_EQ(Opened().size(), 2u);
  context->Release();
  EXPECT_TRUE(DestroyMenu(menu));
}

TEST_F(ShellContextMenu, PathsThatGiveNoMenu) {
  HRESULT hr = S_OK;
  EXPECT_EQ(MenuOf(u"C:\\Temp\\absent.jpg", &hr), nullptr);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // shell32.dll without SHBindToParent: the caller finds no function.
  platform::kernel::SetExportPresent("shell32.dll", "SHBindToParent", false);
  HMODULE shell32 = LoadLibraryA("shell32.dll");
  EXPECT_EQ(GetProcAddress(shell32, "SHBindToParent"), nullptr);
  FreeLibrary(shell32);
  platform::kernel::SetExportPresent("shell32.dll", "SHBindToParent", true);
  // The desktop's own items have no file menu.
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  LPITEMIDLIST computer = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
  LPCITEMIDLIST child = computer;
  void* object = nullptr;
  EXPECT_EQ(desktop->GetUIObjectOf(nullptr, 1, &child, IID_IContextMenu, nullptr, &object), E_NOTIMPL);
  ILFree(computer);
  desktop->Release();
}

TEST(PopupMenus, ItemsByPositionAndCommandAndDeadHandles) {
  HMENU menu = CreatePopupMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 0);
  EXPECT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 10, u"ten"));
  EXPECT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 20, u"twenty"));  // before "ten"
  EXPECT_TRUE(InsertMenuA(menu, 10, MF_BYCOMMAND | MF_STRING, 30, "thirty"));   // before the item of id 10
  EXPECT_TRUE(InsertMenuW(menu, 99, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));  // past the end: appended
  EXPECT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_EQ(GetMenuItemID(menu, 0), 20u);
  EXPECT_EQ(GetMenuItemID(menu, 1), 30u);
  EXPECT_EQ(GetMenuItemID(menu, 2), 10u);
  EXPECT_EQ(GetMenuItemID(menu, 3), static_cast<UINT>(-1));
  WCHAR text[4];
  EXPECT_EQ(GetMenuStringW(menu, 10, text, 4, MF_BYCOMMAND), 3);
  EXPECT_EQ(std::u16string(text), u"ten");
  EXPECT_EQ(GetMenuStringW(menu, 0, nullptr, 0, MF_BYPOSITION), 6);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_EQ(GetMenuItemCount(menu), -1);
  EXPECT_FALSE(InsertMenuW(menu, 0, MF_BYPOSITION, 1, u"x"));
}

}  // namespace
