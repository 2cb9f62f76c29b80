/*
 * Creates, finds and removes the Desktop and Programs-menu links that start the device program for
 * one Bluetooth device. A link carries its device address in its arguments, and that, not the file
 * name, is how later calls recognise whose link it is. AddDeviceShellLink and
 * RemoveDeviceShellLink share two flags in the device's record: removal sets them, and adding
 * requires and then clears them. RefreshDeviceShortcuts relies on this to drop links of forgotten
 * devices and restore those of remembered ones. The menu folder's name is shared state behind a
 * lock, with a default until LoadProgramMenuFolderName runs.
 */
#include "tarnwell/server/device_shortcuts.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/com/class_objects.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "platform/shell/shell_link.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/config/installer_pipe.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/device_shell_items.h"
#include "tarnwell/server/pairing_follow_up.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr const char16_t* kDeviceProgram = u"Wendlow.exe";
// The 8.3 form of the program name; DeviceOfLink accepts it because a link's target may hold the
// short path.
constexpr const char16_t* kDeviceProgramShort = u"WENDLO~1.EXE";
// SaveLink writes this and DeviceOfLink searches for it, so changing it would leave existing links
// unrecognised.
constexpr const char16_t* kAddressArgument = u"/deviceAddr=";

struct FolderName {
  std::mutex lock;
  std::u16string name = u"Duridodod";
};
// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
FolderName& ProgramsFolder() {
  static FolderName name;
  return name;
}

std::u16string Wide(std::string_view utf8) { return platform::text::Utf8ToUtf16(utf8); }
std::string Narrow(std::u16string_view wide) { return platform::text::Utf16ToUtf8(wide); }

// Twelve lower-case digits and a terminator fill the buffer exactly. DeviceOfLink reads the same
// form back.
std::u16string AddressHex(const BD_ADDR a) {
  char text[13];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return Wide(text);
}

// Windows reserves these names whatever extension follows, so the part before the first dot is
// tested, without trailing spaces and in upper case. "con .txt" becomes "CON" and is reserved;
// "COM10" has five characters and is not.
bool IsReservedDeviceName(std::u16string_view name) {
  const size_t dot = name.find(u'.');
  std::string base = Narrow(name.substr(0, dot));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

// True from version 6.1 on; 6.0 has minor 0 and gives false.
bool IsWindows7OrLaterVersion() {
  const platform::version::WindowsVersion v = platform::version::Machine();
  return v.major > 6 || (v.major == 6 && v.minor > 0);
}

// The folder is created if it is missing. An empty result means it could not be had, and callers
// test for that.
std::u16string FolderPath(int csidl) {
  WCHAR path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path) != S_OK) return {};
  return path;
}

// Any existing entry counts, a directory too.
bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::u16string InstallFolder() {
  CBTInstallCfg install;
  install.Read();
  std::u16string folder = Wide(install.m_installDir);
  // Callers append the program name directly, so a non-empty folder must end in a backslash. An
  // empty setting stays empty.
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder;
}

// What a link starts: its target and arguments, when it loads.
struct LinkTarget {
  std::u16string path;
  std::u16string arguments;
};
bool LoadLink(const std::u16string& file, LinkTarget& target) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* persist = nullptr;
  bool loaded = false;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->Load(file.c_str(), 0))) {
      WCHAR text[1024] = {};
      // SLGP_RAWPATH returns the path as stored, with environment variables left unexpanded.
      link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
      target.path = text;
      // Clearing the buffer keeps the target path from being taken for the arguments if the next
      // call writes nothing.
      text[0] = 0;
      link->GetArguments(text, 1024);
      target.arguments = text;
      loaded = true;
    }
    persist->Release();
  }
  link->Release();
  return loaded;
}

// The device address a link of the device program holds, when it is one.
bool DeviceOfLink(const LinkTarget& target, BD_ADDR address) {
  if (target.path.find(kDeviceProgram) == std::u16string::npos &&
      target.path.find(kDeviceProgramShort) == std::u16string::npos)
    return false;
  const size_t at = target.arguments.find(kAddressArgument);
  if (at == std::u16string::npos) return false;
  // substr shortens itself at the end of the string, hence the length test that follows before the
  // twelve digits are indexed.
  const std::u16string hex = target.arguments.substr(at + std::char_traits<char16_t>::length(kAddressArgument), 12);
  if (hex.size() != 12) return false;
  for (int i = 0; i < 6; ++i) {
    int value = 0;
    for (int j = 0; j < 2; ++j) {
      const char16_t c = hex[2 * i + j];
      const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : -1;
      if (digit < 0) return false;
      // Two digits make a byte, high one first: 'a' then '1' gives 10 * 16 + 1 = 161, which is
      // 0xa1.
      value = value * 16 + digit;
    }
    address[i] = static_cast<BYTE>(value);
  }
  return true;
}

// The result comes from creating the link object, getting its file interface and saving; the
// setters' results are not looked at. An existing file of that name is replaced. installFolder
// must end in a backslash, as InstallFolder provides.
HRESULT SaveLink(const std::u16string& file, const BD_ADDR address, const DeviceIcon& icon,
                 const std::u16string& installFolder) {
  IShellLinkW* link = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return hr;
  link->SetPath((installFolder + kDeviceProgram).c_str());
  // For a1:b2:c3:d4:e5:f6 the arguments become " /deviceAddr=a1b2c3d4e5f6".
  link->SetArguments((u" " + std::u16string(kAddressArgument) + AddressHex(address)).c_str());
  link->SetDescription(u"");
  link->SetIconLocation(Wide(icon.file).c_str(), icon.index);
  link->SetWorkingDirectory(installFolder.c_str());
  IPersistFile* persist = nullptr;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  if (SUCCEEDED(hr)) {
    hr = persist->Save(file.c_str(), TRUE);
    persist->Release();
  }
  link->Release();
  return hr;
}

constexpr LONG kShortcutServicesAsked = 32;

bool IsShortcutService(const GUID& uuid) {
  static const WORD kClasses[] = {0x1103, 0x1104, 0x1105, 0x1106, 0x1108, 0x110A,
                                  0x110B, 0x1112, 0x111B, 0x111E, 0x1303};
  // This one is not of the Bluetooth base form, so it cannot be built from a 16-bit class and is
  // compared whole.
  static const GUID kVendor = {0x00000002, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}};
  if (uuid == kVendor) return true;
  for (WORD c : kClasses) {
    GUID base{};
    BtMakeBaseUuid(c, &base);
    if (uuid == base) return true;
  }
  return false;
}

// Gathers over all cached entries of the device: one match sets a flag and later entries cannot
// clear it. Entries that fail to read are passed over, and an empty cache leaves the record as
// constructed.
DeviceAudioRecords CachedAudioRecords(const BD_ADDR address) {
  DeviceAudioRecords records;
  CBTServiceCacheCfgIterator entries(address);
  std::string name;
  while (entries.GetNext(name)) {
    CBTServiceCacheCfg entry(address, name.c_str());
    if (entry.Read() != ERROR_SUCCESS) continue;
    records.handsFree |= entry.m_serviceClass == 0x111E;
    records.audioSink |= entry.m_serviceClass == 0x110B;
    records.headset |= entry.m_serviceClass == 0x1108;
  }
  return records;
}

// The Programs-menu folder of the links, created when asked.
std::u16string ProgramsLinkFolder(bool create) {
  const std::u16string programs = FolderPath(CSIDL_PROGRAMS);
  if (programs.empty()) return {};
  const std::u16string folder = programs + u"\\" + ProgramMenuFolderName();
  // The result is ignored because the folder often exists already. A returned path therefore does
  // not prove that the folder is there.
  if (create) CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::u16string AddressText(const BD_ADDR a) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return Wide(text);
}

}  // namespace

// Characters Windows forbids in file names become underscores, then trailing dots and spaces go:
// "My:Phone. " gives "My_Phone". A name left empty, or one reserved for a device, is replaced by
// the twelve-digit address, so the result is not empty.
std::u16string BtDeviceLinkName(std::string_view utf8Name, const BD_ADDR address) {
  std::u16string name = Wide(utf8Name);
  for (char16_t& c : name) {
    if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
        c == u'<' || c == u'>' || c == u'|')
      c = u'_';
  }
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  if (name.empty() || IsReservedDeviceName(name)) return AddressHex(address);
  return name;
}

DeviceIcon BtChooseDeviceIcon(const DEV_CLASS devClass, const DeviceAudioRecords& records, bool windows7OrLater,
                              bool duridodod21) {
  // The low five bits of the middle byte are the major class; the upper bits carry service flags.
  // For 24 04 18 this gives major 4 and minor 0x18.
  const int major = devClass[1] & 0x1F;
  // The whole low byte is taken without shifting out its two format bits, so the values compared
  // below are unshifted too.
  const int minor = devClass[2];
  const DeviceIcon other = duridodod21 ? DeviceIcon{true, "FunctionDiscoveryFolder.dll", 16, false}
                                       : DeviceIcon{true, "bthprops.cpl", 2, false};
  // The Windows version is asked first, so both index arguments matter just on older systems: the
  // first with duridodod21, the second without it.
  const auto audio = [&](int fdfIndex, int lastIndex) {
    if (windows7OrLater) return DeviceIcon{true, "DDORes.dll", 7, true};
    if (duridodod21) return DeviceIcon{true, "FunctionDiscoveryFolder.dll", fdfIndex, true};
    return DeviceIcon{true, "bthprops.cpl", lastIndex, true};
  };
  switch (major) {
    case 6:  // imaging
      // The sole case that yields no shortcut: AddDeviceShellLink stops when it sees this.
      if (minor >= 0x80 && minor <= 0x83) return DeviceIcon{false, "", 0, false};
      return other;
    case 4:  // audio/video
      if (minor == 0x18) return DeviceIcon{true, "bthprops.cpl", 19, true};
      if (minor == 0x28) return audio(2, 17);
      if (minor >= 0x04 && minor <= 0x0B) {
        // The cached records refine the icon here. Both hands-free and audio sink select index 19
        // in the last fallback, one of headset or hands-free selects 18, and a device with none of
        // these gets index 0 on all systems.
        if (records.handsFree && records.audioSink) return audio(7, 19);
        if (records.headset || records.handsFree) return audio(7, 18);
        return DeviceIcon{true, "bthprops.cpl", 0, true};
      }
      return audio(7, 19);
    case 2:  // phone
      return DeviceIcon{true, "bthprops.cpl", minor == 0x10 ? 4 : 7, true};
    case 1:  // computer
      if (minor == 0x04 || minor == 0x08 || minor == 0x0C) return DeviceIcon{true, "bthprops.cpl", 8, true};
      if (minor >= 0x10 && minor <= 0x17) return DeviceIcon{true, "bthprops.cpl", 12, true};
      return other;
    case 5:  // peripheral
      if (minor >= 0x80 && minor <= 0x83) return DeviceIcon{true, "main.cpl", 0, false};
      if (minor == 0x40) return DeviceIcon{true, "main.cpl", 7, false};
      return other;
    default:
      return other;
  }
}

// Tries base.lnk, then numbered names from 2 to 999, and returns the first that is free or already
// links to this device. Reusing the device's own link lets a repeated add overwrite it instead of
// piling up copies, while two devices named "Phone" get separate files. An empty result means that
// all 999 names belong to something else.
std::u16string BtChooseLinkFile(const std::u16string& folder, const std::u16string& base, bool spaced,
                                const BD_ADDR address) {
  for (int n = 1; n < 1000; ++n) {
    std::u16string file = folder + u"\\" + base;
    // With spaced set, the second name is "Phone (2).lnk"; without it, "Phone(2).lnk".
    if (n > 1) file += Wide((spaced ? " (" : "(") + std::to_string(n) + ")");
    file += u".lnk";
    if (!FileExists(file)) return file;
    LinkTarget target;
    BD_ADDR linked{};
    if (LoadLink(file, target) && DeviceOfLink(target, linked) && std::memcmp(linked, address, sizeof linked) == 0)
      return file;
  }
  return {};
}

// Returns 0 also when there is nothing to do: no suitable service, no name and class, or a device
// kind without a shortcut. Those exits come before the record is saved, so its flags stay as they
// were.
HRESULT AddDeviceShellLink(const BD_ADDR address, BOOL mayShowUi) {
  std::vector<LocalServiceState> services(kShortcutServicesAsked);
  LONG count = 0;
  bool ok = false;
  if (CBtComIf::GAPGetAvailableServices(address, &count, kShortcutServicesAsked, services.data()) == 0)
    for (LONG i = 0; i < count; ++i) ok = ok || IsShortcutService(services[static_cast<std::size_t>(i)].Uuid());
  if (!ok) {
    TracePrintf(TRACE_TYPE_GENERIC, "!IsOkToAddDeviceShellLink");
    return 0;
  }
  CBTGeneralCfg general;
  general.Read();
  const bool windows7 = IsWindows7OrLaterVersion();
  const bool duridodod21 = MsIsVersionAvailable(2, 1) != FALSE;
  bool desktop = general.m_createDesktopShortcuts != 0 && !windows7;
  bool programs = general.m_createStartMenuShortcuts != 0;
  // With both kinds ruled out and duridodod21 false, the Programs link is turned on regardless of
  // its setting. On Windows 7 or later this also covers a user who asked just for desktop links.
  // The flags tested below can still turn it off.
  if (!desktop && !programs && !duridodod21) programs = true;

  CBTDevCfg device(BtDeviceKeyName(address).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  const bool recordRead = device.Read() == ERROR_SUCCESS;
  // A link is made just while its flag is nonzero. RemoveDeviceShellLink sets the flag when it
  // finds the file, and this function zeroes it further down, so repeated calls do not keep
  // rewriting the links.
  if (!device.m_desktopShortcutRemovedByZyn) desktop = false;
  if (!device.m_programFilesShortcutRemovedByZyn) programs = false;

  DEV_CLASS devClass{};
  char name[248] = {};
  if (!MsLookupDeviceNameAndClass(address, devClass, name)) return 0;
  const DeviceIcon icon = BtChooseDeviceIcon(devClass, CachedAudioRecords(address), windows7, duridodod21);
  if (!icon.shortcut) return 0;
  const std::u16string base = BtDeviceLinkName(name, address);
  const std::u16string installFolder = InstallFolder();

  HRESULT hr = 0;
  if (desktop) {
    const std::u16string folder = FolderPath(CSIDL_DESKTOPDIRECTORY);
    const std::u16string file = folder.empty() ? std::u16string() : BtChooseLinkFile(folder, base, false, address);
    hr = file.empty() ? E_FAIL : SaveLink(file, address, icon, installFolder);
  }
  // A failed desktop link stops the Programs link from being tried, so hr reports the first
  // failure.
  if (SUCCEEDED(hr) && programs) {
    const std::u16string folder = ProgramsLinkFolder(true);
    const std::u16string file = folder.empty() ? std::u16string() : BtChooseLinkFile(folder, base, true, address);
    hr = file.empty() ? E_FAIL : SaveLink(file, address, icon, installFolder);
  }
  device.m_desktopShortcutRemovedByZyn = 0;
  device.m_programFilesShortcutRemovedByZyn = 0;
  device.Save();

  TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: AddDeviceShellLink, bda %s, can show UI %d, already shown UI %d, show UI %d",
              Narrow(AddressText(address)).c_str(), mayShowUi, static_cast<int>(device.m_showUi),
              static_cast<int>(general.m_showUiAfterPairing));
  // The request is cleared and saved before the UI starts, and also when mayShowUi or the icon
  // forbids it, so one request opens the UI at most once. recordRead keeps a record that could not
  // be read from triggering it.
  if (recordRead && device.m_showUi && general.m_showUiAfterPairing) {
    device.m_showUi = 0;
    device.Save();
    if (mayShowUi && icon.mayShowUi) StartShowDeviceUI(address);
  }
  return hr;
}

std::u16string BtDeviceLinkFileName(const BD_ADDR address) {
  DEV_CLASS devClass{};
  char name[248] = {};
  // Without a known name the empty string makes BtDeviceLinkName fall back to the address digits.
  if (!MsLookupDeviceNameAndClass(address, devClass, name)) name[0] = 0;
  return BtDeviceLinkName(name, address) + u".lnk";
}

// Gives the unnumbered name in the menu folder without creating the folder or checking that the
// link exists.
std::u16string BtDeviceProgramsLinkFile(const BD_ADDR address) {
  const std::u16string folder = ProgramsLinkFolder(false);
  return folder.empty() ? std::u16string() : folder + u"\\" + BtDeviceLinkFileName(address);
}

std::u16string BtInstallFolder() { return InstallFolder(); }

// A null fileName means the name derived from the device. RefreshDeviceShortcuts passes the name
// it found on disk, which can be a numbered one or come from an earlier device name. The same name
// is deleted from both folders.
void RemoveDeviceShellLink(const BD_ADDR address, const char16_t* fileName) {
  const std::u16string file = fileName ? std::u16string(fileName) : BtDeviceLinkFileName(address);
  const std::u16string desktopFolder = FolderPath(CSIDL_DESKTOPDIRECTORY);
  const std::u16string programsFolder = ProgramsLinkFolder(false);
  const std::u16string desktopFile = desktopFolder + u"\\" + file;
  const std::u16string programsFile = programsFolder + u"\\" + file;

  CBTDevCfg device(BtDeviceKeyName(address).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  if (device.Read() == ERROR_SUCCESS) {
    // The flags record which links existed, so this must precede the deletions. They are what
    // later allows AddDeviceShellLink to make the links again.
    if (FileExists(desktopFile)) device.m_desktopShortcutRemovedByZyn = 1;
    if (FileExists(programsFile)) device.m_programFilesShortcutRemovedByZyn = 1;
    device.Save();
  }
  DeleteFileW(desktopFile.c_str());
  DeleteFileW(programsFile.c_str());
  TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: RemoveDeviceShellLink BDA %s", Narrow(AddressText(address)).c_str());
  if (programsFolder.empty()) return;
  WIN32_FIND_DATAW found{};
  // The menu folder goes when no link is left in it. RemoveDirectoryW refuses a folder that is not
  // empty, so other files there keep it in place.
  HANDLE find = FindFirstFileW((programsFolder + u"\\*.lnk").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return;
  }
  RemoveDirectoryW(programsFolder.c_str());
}

void RefreshDeviceShortcuts() {
  for (const std::u16string& folder : {ProgramsLinkFolder(false), FolderPath(CSIDL_DESKTOPDIRECTORY)}) {
    if (folder.empty()) continue;
    // The names are collected and the search closed first, because RemoveDeviceShellLink deletes
    // files from this folder and may remove the folder itself.
    std::vector<std::u16string> links;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + u"\\*.lnk").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      links.emplace_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const std::u16string& link : links) {
      LinkTarget target;
      BD_ADDR address{};
      // Links that cannot be loaded or do not start the device program are left untouched.
      if (!LoadLink(folder + u"\\" + link, target) || !DeviceOfLink(target, address)) continue;
      BOOL remembered = FALSE;
      // An absent radio, a failed query and a device no longer remembered all lead to removal. The
      // radio is asked first, so no device is queried without one.
      if (!MsIsRadioPresent() || !MsGetDeviceInfo(address, nullptr, nullptr, &remembered, nullptr, nullptr) ||
          !remembered)
        RemoveDeviceShellLink(address, link.c_str());
    }
  }
  // Runs after the clean-up, whose removals set the flags that AddDeviceShellLink requires.
  // Passing FALSE keeps this background pass from opening the device UI.
  MsEnumRememberedDevices(
      [](void*, const BD_ADDR address, const DEV_CLASS, const char*) {
        AddDeviceShellLink(address, FALSE);
        return 1;
      },
      nullptr);
}

void UpdateMyCompShortcuts() {
  const BYTE video = CBtComIf::Hub().m_pVdpService ? 1 : 0;
  if (TavishServiceControl(INSTALL_CMD_MY_COMPUTER, video))
    TracePrintf(TRACE_TYPE_GENERIC, "UpdateMyCompShortcuts: sent request to server to setup MyComp items");
  else
    TracePrintf(TRACE_TYPE_GENERIC, "UpdateMyCompShortcuts: TavishServiceControl failed");
  // The local update runs whether or not the server took the request. Lines pass through "%s"
  // because they can contain device names, in which a percent sign would otherwise be read as a
  // format.
  UpdateMyCompItems([](const char* text) {
    if (GetTraceLevel(TRACE_MODULE_BTCOM) > 3) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
  });
}

void LoadProgramMenuFolderName() {
  std::u16string name;
  if (HMODULE library = LoadLibraryA("Quorrel.dll")) {
    WCHAR text[260] = {};
    // A length of 0 means the string is missing, and the name then stays empty. The text is copied
    // before the library is freed.
    if (LoadStringW(library, kProgramsFolderString, text, 259) > 0) name = text;
    FreeLibrary(library);
  }
  FolderName& folder = ProgramsFolder();
  // The lock is taken after the library work, so readers wait just for the assignment.
  std::lock_guard<std::mutex> guard(folder.lock);
  folder.name = name.empty() ? u"Duridodod" : name;
}

// Returns a copy made under the lock, so a later LoadProgramMenuFolderName cannot change it in the
// caller's hands.
std::u16string ProgramMenuFolderName() {
  FolderName& folder = ProgramsFolder();
  std::lock_guard<std::mutex> guard(folder.lock);
  return folder.name;
}

}  // namespace tarnwell
