// Device shortcuts: the safe link name, the icon by class, the choice of the link file among
// existing links, and the removal of a device's links on a fresh machine with real files.
#include "tarnwell/server/device_shortcuts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/shell/shell_link.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/device_cfg.h"

namespace tarnwell {
namespace {

// Checks the shortcut functions at two levels. The name and icon tests run tables through
// BtDeviceLinkName and BtChooseDeviceIcon without a fixture, as the inputs they vary are plain
// arguments. The DeviceShortcuts tests work on real .lnk files: the fixture finds the desktop and
// Programs folders of a temporary machine, WriteLink puts links there, and each test then looks at
// which file name is chosen or which files are left after a removal or refresh. The two addresses
// differ in their last three bytes, so links of equal name can still belong to different devices.
constexpr BD_ADDR kPhoneAddress = {0x00, 0x0a, 0x3a, 0x12, 0x34, 0x56};
constexpr BD_ADDR kOtherAddress = {0x00, 0x0a, 0x3a, 0x65, 0x43, 0x21};

TEST(DeviceLinkName, ADeviceNameBecomesOneSafeFileNameComponent) {
  struct Case {
    const char* name;
    const char16_t* expected;
  };
  // Dots inside a name stay and only trailing ones go, so "..\\..\\Windows\\evil" keeps its dots
  // but, with its backslashes replaced, is one component. "..." is trimmed to nothing and so takes
  // the same way out as the empty name. Reserved names match without regard to case and as whole
  // stems: "com7.txt" is replaced by the address, "COM10" and "CONSOLE" are not.
  const Case cases[] = {
      {"Phone", u"Phone"},
      {"..\\..\\Windows\\evil", u".._.._Windows_evil"},
      {"a/b:c*d?e\"f<g>h|i", u"a_b_c_d_e_f_g_h_i"},
      {"tab\there\x01", u"tab_here_"},
      {"Phone. . ", u"Phone"},
      {"CON", u"000a3a123456"},
      {"nul", u"000a3a123456"},
      {"com7.txt", u"000a3a123456"},
      {"LPT1", u"000a3a123456"},
      {"COM10", u"COM10"},
      {"CONSOLE", u"CONSOLE"},
      {"", u"000a3a123456"},
      {"...", u"000a3a123456"},
      {"T\xc3\xa9l\xc3\xa9phone", u"T\u00e9l\u00e9phone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BtDeviceLinkName(c.name, kPhoneAddress), c.expected);
  }
}

TEST(DeviceIcons, TheIconFollowsTheClassTable) {
  struct Case {
    const char* what;
    BYTE major;
    BYTE minor;
    DeviceAudioRecords records;
    bool windows7;
    bool duridodod21;
    DeviceIcon expected;
  };
  const DeviceAudioRecords none;
  const DeviceAudioRecords hfAndSink{true, true, false};
  const DeviceAudioRecords headsetOnly{false, false, true};
  // Where both version flags matter, Windows 7 wins: "hifi on 7" sets both and expects DDORes.dll.
  // Headphones and a headset without records set both flags too and still expect bthprops.cpl, so
  // for them neither flag counts. Minor 0x04 and 0x08 with hands-free and sink records share one
  // rule, giving index 19 of bthprops.cpl or, with the 2.1 flag, index 7 of
  // FunctionDiscoveryFolder.dll.
  const Case cases[] = {
      {"printer", 6, 0x80, none, false, false, {false, "", 0, false}},
      {"imaging not a printer", 6, 0x10, none, false, false, {true, "bthprops.cpl", 2, false}},
      {"headphones", 4, 0x18, none, true, true, {true, "bthprops.cpl", 19, true}},
      {"hifi on 7", 4, 0x28, none, true, true, {true, "DDORes.dll", 7, true}},
      {"hifi with 2.1", 4, 0x28, none, false, true, {true, "FunctionDiscoveryFolder.dll", 2, true}},
      {"hifi", 4, 0x28, none, false, false, {true, "bthprops.cpl", 17, true}},
      {"headset hf and sink", 4, 0x04, hfAndSink, false, false, {true, "bthprops.cpl", 19, true}},
      {"headset hf and sink 2.1", 4, 0x08, hfAndSink, false, true, {true, "FunctionDiscoveryFolder.dll", 7, true}},
      {"headset only", 4, 0x04, headsetOnly, false, false, {true, "bthprops.cpl", 18, true}},
      {"headset only on 7", 4, 0x04, headsetOnly, true, false, {true, "DDORes.dll", 7, true}},
      {"headset no records", 4, 0x04, none, true, true, {true, "bthprops.cpl", 0, true}},
      {"other audio", 4, 0x3C, none, false, false, {true, "bthprops.cpl", 19, true}},
      {"smart phone", 2, 0x0C, none, false, false, {true, "bthprops.cpl", 7, true}},
      {"phone 0x10", 2, 0x10, none, false, false, {true, "bthprops.cpl", 4, true}},
      {"desktop", 1, 0x04, none, false, false, {true, "bthprops.cpl", 8, true}},
      {"handheld", 1, 0x14, none, false, false, {true, "bthprops.cpl", 12, true}},
      {"other computer", 1, 0x20, none, false, true, {true, "FunctionDiscoveryFolder.dll", 16, false}},
      {"keyboard and mouse", 5, 0x81, none, false, false, {true, "main.cpl", 0, false}},
      {"keyboard", 5, 0x40, none, false, false, {true, "main.cpl", 7, false}},
      {"other peripheral", 5, 0x20, none, false, false, {true, "bthprops.cpl", 2, false}},
      {"any other", 3, 0x00, none, false, true, {true, "FunctionDiscoveryFolder.dll", 16, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The class bytes run service, major, minor. The service byte stays zero, so the results rest
    // on major, minor, records and flags alone. The minor byte is passed unshifted: 0x0C is the
    // same byte that ends the class of device 0x5A020C.
    const DEV_CLASS devClass{0x00, c.major, c.minor};
    const DeviceIcon icon = BtChooseDeviceIcon(devClass, c.records, c.windows7, c.duridodod21);
    EXPECT_EQ(icon.shortcut, c.expected.shortcut);
    // The field is a char pointer, so the text has to be compared; EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(icon.file, c.expected.file);
    EXPECT_EQ(icon.index, c.expected.index);
    EXPECT_EQ(icon.mayShowUi, c.expected.mayShowUi);
  }
}

class DeviceShortcuts : public ::testing::Test {
 protected:
  // The order matters: the shell link class is registered and COM is started before a test creates
  // a link, and the menu folder's name is loaded before programs_ is built from it.
  // CSIDL_FLAG_CREATE makes the system folders exist on the new machine, but the subfolder for the
  // links has to be created here.
  DeviceShortcuts() {
    platform::shell::RegisterShellLinkClass();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    LoadProgramMenuFolderName();
    WCHAR path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, nullptr, 0, path);
    desktop_ = path;
    SHGetFolderPathW(nullptr, CSIDL_PROGRAMS | CSIDL_FLAG_CREATE, nullptr, 0, path);
    programs_ = std::u16string(path) + u"\\" + ProgramMenuFolderName();
    CreateDirectoryW(programs_.c_str(), nullptr);
  }
  // Runs before the members are destroyed, so COM is shut down while machine_ still exists.
  ~DeviceShortcuts() override { CoUninitialize(); }

  // A link of the device program for the device, as AddDeviceShellLink writes it.
  static void WriteLink(const std::u16string& file, const BD_ADDR address) {
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    // The text takes 13 characters up to the equals sign, 12 hexadecimal digits and the
    // terminator, 26 bytes of the 32. For kPhoneAddress it is " /deviceAddr=000a3a123456".
    char args[32];
    std::snprintf(args, sizeof args, " /deviceAddr=%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    link->SetPath(u"C:\\Program Files\\Corvane\\Tarnwell\\Wendlow.exe");
    // Widening char by char is enough because the text is plain ASCII.
    link->SetArguments(std::u16string(args, args + std::strlen(args)).c_str());
    IPersistFile* persist = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Save(file.c_str(), TRUE), S_OK);
    persist->Release();
    link->Release();
  }
  // The attributes can be read for folders as well as files, so the tests also use this on
  // programs_ itself.
  static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  // Declared first so that it is constructed before the constructor's body asks for folders and is
  // destroyed last.
  platform::testing::TempMachine machine_;
  std::u16string desktop_;
  std::u16string programs_;
};

TEST_F(DeviceShortcuts, ASecondDeviceOfTheSameNameGetsTheNextNumberedFile) {
  // Nothing of that name exists yet, so the base name is free and gets no number.
  EXPECT_EQ(BtChooseLinkFile(desktop_, u"Phone", false, kPhoneAddress), desktop_ + u"\\Phone.lnk");
  WriteLink(desktop_ + u"\\Phone.lnk", kPhoneAddress);
  WriteLink(programs_ + u"\\Phone.lnk", kPhoneAddress);
  // The same device finds its own link again; another device of that name numbers on, spaced in
  // the Programs folder only.
  EXPECT_EQ(BtChooseLinkFile(desktop_, u"Phone", false, kPhoneAddress), desktop_ + u"\\Phone.lnk");
  EXPECT_EQ(BtChooseLinkFile(desktop_, u"Phone", false, kOtherAddress), desktop_ + u"\\Phone(2).lnk");
  EXPECT_EQ(BtChooseLinkFile(programs_, u"Phone", true, kOtherAddress), programs_ + u"\\Phone (2).lnk");
  // A file of that name that is no link of the device program is passed over.
  HANDLE file = CreateFileW((desktop_ + u"\\Notes.lnk").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(BtChooseLinkFile(desktop_, u"Notes", false, kPhoneAddress), desktop_ + u"\\Notes(2).lnk");
}

TEST_F(DeviceShortcuts, RemovalDeletesBothLinksTheEmptiedFolderAndMarksTheRecord) {
  CBTDevCfg device(BtDeviceKeyName(kPhoneAddress).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  std::memcpy(device.m_address, kPhoneAddress, sizeof kPhoneAddress);
  // Both marks are saved as 0 first, so the 1 read back after the removal can only have been
  // written by it.
  device.m_desktopShortcutRemovedByZyn = 0;
  device.m_programFilesShortcutRemovedByZyn = 0;
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  WriteLink(desktop_ + u"\\Phone.lnk", kPhoneAddress);
  WriteLink(programs_ + u"\\Phone.lnk", kPhoneAddress);
  // The other device's link keeps the Programs subfolder from being empty after the first removal.
  WriteLink(programs_ + u"\\Other.lnk", kOtherAddress);

  RemoveDeviceShellLink(kPhoneAddress, u"Phone.lnk");
  EXPECT_FALSE(Exists(desktop_ + u"\\Phone.lnk"));
  EXPECT_FALSE(Exists(programs_ + u"\\Phone.lnk"));
  EXPECT_TRUE(Exists(programs_));  // another device's link is still there
  EXPECT_EQ(BtCfgGetDeviceDword(kPhoneAddress, "DesktopShortcutRemovedByZYN"), 1u);
  EXPECT_EQ(BtCfgGetDeviceDword(kPhoneAddress, "ProgramFilesShortcutRemovedByZYN"), 1u);

  // This device has no desktop link and no record saved by the test. Its Programs link still goes,
  // and as that was the last one, the folder goes with it.
  RemoveDeviceShellLink(kOtherAddress, u"Other.lnk");
  EXPECT_FALSE(Exists(programs_));
}

TEST_F(DeviceShortcuts, WithoutAWindowsRadioTheRefreshRemovesTheDevicesLinksOnly) {
  WriteLink(desktop_ + u"\\Phone.lnk", kPhoneAddress);
  WriteLink(programs_ + u"\\Phone.lnk", kPhoneAddress);
  // Not a link of the device program: stays.
  IShellLinkW* link = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)),
            S_OK);
  link->SetPath(u"C:\\Windows\\notepad.exe");
  // The arguments name the phone's address just as a device link does, so only the target program
  // tells this link apart. A refresh that matched on the address alone would delete it.
  link->SetArguments(u"/deviceAddr=000a3a123456");
  IPersistFile* persist = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
  ASSERT_EQ(persist->Save((desktop_ + u"\\Notes.lnk").c_str(), TRUE), S_OK);
  persist->Release();
  link->Release();
  // Garbage named .lnk: skipped.
  HANDLE file = CreateFileW((desktop_ + u"\\Garbage.lnk").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  // No device is remembered here, so the phone's two links count as left over. With its only link
  // gone, the Programs subfolder is removed too, while the desktop files that are not links of the
  // device program stay.
  RefreshDeviceShortcuts();
  EXPECT_FALSE(Exists(desktop_ + u"\\Phone.lnk"));
  EXPECT_FALSE(Exists(programs_ + u"\\Phone.lnk"));
  EXPECT_FALSE(Exists(programs_));
  EXPECT_TRUE(Exists(desktop_ + u"\\Notes.lnk"));
  EXPECT_TRUE(Exists(desktop_ + u"\\Garbage.lnk"));
}

}  // namespace
}  // namespace tarnwell
