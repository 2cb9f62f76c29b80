/*
 * Decides at start-up whether the user's configuration tree still fits the installation, rebuilds
 * it if not, and removes remote devices that have gone unseen too long. BtCheckUserConfiguration
 * gathers the reasons for a rebuild and hands them to RebuildUserConfiguration, whose steps depend
 * on their order: back up, lay down the machine's defaults, restore, stamp the version, drop the
 * backup, then adjust single entries. The backup key and its completion value in the registry are
 * the state that carries over from a rebuild cut short to the next start. BtExpireInactiveDevices
 * works separately on the machine's device records and keeps its own date stamp there.
 */
#include "tarnwell/config/startup_check.h"

#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/time_zone.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/files/system_folders.h"
#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "platform/registry/registry.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/auto_connect_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/com_port_db.h"
#include "tarnwell/config/connection_cfg.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/config/installer_pipe.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/config/protected_values.h"
#include "tarnwell/config/registry_copy.h"
#include "tarnwell/config/run_program.h"
#include "tarnwell/config/send_to_cfg.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {

namespace {

using platform::hosts::HaskRemoveHIDbyBdAddr;
using platform::hosts::SendToDeleteUselessLinks;
using platform::hosts::SendToInstall;

constexpr const char* kMachineGeneralPath = "Software\\Corvane\\BtConfig\\General";
constexpr const char* kAutoConnectPath = "Software\\Corvane\\BTConfig\\AutoConnect";
// Includes write rights, so a key that can only be read counts as not opened where this mask is
// used.
constexpr DWORD kCheckKeyAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
constexpr int kExchangeFolderString = 9239;
// FILETIME ticks are 100 nanoseconds long: 24 * 3600 * 10,000,000 = 864,000,000,000.
constexpr std::int64_t kTicksPerDay = 864000000000LL;

// An open key closed with the object.
class StartupKey {
 public:
  StartupKey() = default;
  ~StartupKey() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  StartupKey(const StartupKey&) = delete;
  StartupKey& operator=(const StartupKey&) = delete;
  // Use one successful Open or Create per object: another would overwrite key_ without closing the
  // handle it held.
  bool Open(HKEY root, const char* path, REGSAM access) {
    return RegOpenKeyExA(root, path, 0, access, &key_) == ERROR_SUCCESS;
  }
  bool Create(HKEY root, const char* path, REGSAM access) {
    return RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &key_, nullptr) == ERROR_SUCCESS;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A key that exists but cannot be opened for reading counts as absent.
bool KeyExists(HKEY root, const char* path) {
  StartupKey key;
  return key.Open(root, path, KEY_READ);
}

// A REG_SZ value of at most capacity bytes; empty when missing or of another type.
std::string ReadText(HKEY root, const char* path, const char* name, DWORD capacity) {
  StartupKey key;
  if (!key.Open(root, path, KEY_READ)) return {};
  // One byte more than the size passed to the query, so the text ends in a zero even when it was
  // stored without one.
  std::vector<char> data(capacity + 1, '\0');
  DWORD size = capacity;
  DWORD type = REG_NONE;
  // A value longer than capacity makes the query fail and so reads as empty, not as a shortened
  // text. REG_EXPAND_SZ is accepted too, with its variables left unexpanded.
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  // The returned size counts a stored terminator; strnlen leaves it out of the string.
  return std::string(data.data(), strnlen(data.data(), size));
}

bool FileTimeIsZero(const FILETIME& ft) { return ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0; }

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Loads a library by name, calls its export of that type with the arguments and frees it; a
// missing library or export skips the call.
template <class Function, class... Args>
void CallLibraryExport(const char* library, const char* exportName, Args... args) {
  HMODULE module = LoadLibraryA(library);
  if (!module) return;
  if (auto function = reinterpret_cast<Function>(GetProcAddress(module, exportName))) function(args...);
  FreeLibrary(module);
}

// The text resource of the resource library, loaded by name for the call.
std::string QuorrelString(UINT id) {
  HMODULE module = LoadLibraryA("Quorrel.dll");
  if (!module) return {};
  char text[257] = {};
  const int length = LoadStringA(module, id, text, 256);
  FreeLibrary(module);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// The current local time as a FILETIME, and its DOS date.
FILETIME LocalNow() {
  // The local time goes into the FILETIME without conversion to UTC, so it may only be compared
  // with other local times, such as those made from DOS dates in AgeInDays.
  SYSTEMTIME st{};
  GetLocalTime(&st);
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

// A DOS date holds the year since 1980 from bit 9, the month from bit 5 and the day below, so a
// later date is also a larger number. 15 March 2024 is 44 * 512 + 3 * 32 + 15 = 22639. The result
// stays 0 when the conversion fails.
WORD DosDateOf(const FILETIME& ft) {
  WORD date = 0;
  WORD time = 0;
  FileTimeToDosDateTime(&ft, &date, &time);
  return date;
}

// ---- The rebuild --------------------------------------------------------------------------

// Copies the machine's Authorization and Authentication into the user's entry of the same name
// and UUID, for every machine entry under the path.
template <class Record>
void CopySecurityFromMachine(const char* path) {
  CBTCfgIterator entries(path, HKEY_LOCAL_MACHINE);
  std::string name;
  while (entries.GetNext(name)) {
    Record machine(name.c_str());
    machine.SetRootKey(HKEY_LOCAL_MACHINE);
    Record user(name.c_str());
    // Entries are matched by name, and the same name may stand for another service in the user's
    // tree; the UUID check keeps one service's security settings from landing on another.
    if (machine.Read() != ERROR_SUCCESS || user.Read() != ERROR_SUCCESS || machine.m_uuid != user.m_uuid) continue;
    user.m_authorization = machine.m_authorization;
    user.m_authentication = machine.m_authentication;
    user.Save();
  }
}

// Writes 0 into "ComPortNumber" of every user entry under the path that has one.
void ResetComPortNumbers(const char* path) {
  CBTCfgIterator entries(path);
  std::string name;
  while (entries.GetNext(name)) {
    StartupKey key;
    if (!key.Open(HKEY_CURRENT_USER, (std::string(path) + "\\" + name).c_str(), KEY_ALL_ACCESS)) continue;
    // Only asks whether the value is there, so entries without a port number do not gain one.
    if (RegQueryValueExA(key.get(), "ComPortNumber", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    const DWORD zero = 0;
    RegSetValueExA(key.get(), "ComPortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
  }
}

void DeleteSerialConnections() {
  // The names are collected first and the connections deleted after the iterator is gone, so no
  // entry is removed from under the walk.
  std::vector<std::string> serial;
  {
    CBTConnectionInfoCfgIterator entries;
    std::string name;
    while (entries.GetNext(name)) {
      CBTConnectionInfoCfg entry(name.c_str());
      // The cast gives null for an entry without an application configuration or with one of
      // another type, so only serial port connections are collected.
      if (entry.Read() == ERROR_SUCCESS && dynamic_cast<const CBTSPPAppCfg*>(entry.m_appCfg.get()))
        serial.push_back(name);
    }
  }
  for (const std::string& name : serial) BtDeleteConnection(name.c_str());
}

// Marks the backup whole (see kConfigBackupDoneValue).
void MarkBackupComplete() {
  StartupKey root;
  if (!root.Open(HKEY_CURRENT_USER, kConfigBackupRoot, KEY_SET_VALUE)) return;
  const DWORD one = 1;
  RegSetValueExA(root.get(), kConfigBackupDoneValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
}

// A whole backup left by a rebuild that did not finish.
bool HasLeftoverBackup() {
  StartupKey root;
  if (!root.Open(HKEY_CURRENT_USER, kConfigBackupRoot, KEY_READ)) return false;
  DWORD done = 0;
  DWORD size = sizeof done;
  DWORD type = REG_NONE;
  // The marker must be a DWORD of 1 and the copied tree must exist as well; a marker alone has
  // nothing to restore from.
  const bool whole = RegQueryValueExA(root.get(), kConfigBackupDoneValue, nullptr, &type,
                                      reinterpret_cast<BYTE*>(&done), &size) == ERROR_SUCCESS &&
                     type == REG_DWORD && done == 1 && KeyExists(HKEY_CURRENT_USER, kConfigBackupPath);
  return whole;
}

// hadConfig: the user's tree is to be kept over the defaults (keep); recovering: a whole backup
// of an earlier, unfinished rebuild holds the user's values, and the tree now in place is not
// theirs.
void RebuildUserConfiguration(bool hadConfig, bool keep, bool recovering, const CBTInstallCfg& install) {
  // A leftover backup is restored whatever keep says. Without one, the user's values come back
  // only if there was a tree and it is to be kept; otherwise the machine's defaults stand alone.
  const bool restore = recovering || (hadConfig && keep);
  // 2. The user's key container.
  if (!(restore && BtIsUserKeyContainerExist())) {
    // Reached when the user starts from the defaults, and also when values are restored but the
    // key container is missing.
    BtDeleteUserKeyContainers();
    BtInitializeUserKeyContainer();
  }
  // 3. Back the user's tree up and remove it.
  if (!recovering && hadConfig && keep) {
    // Clears earlier remains so that they do not mix with the new copy. When recovering, this
    // whole block is skipped, because it would replace the good backup with the half-built tree.
    RegDeleteTreeA(HKEY_CURRENT_USER, kConfigBackupRoot);
    StartupKey user;
    StartupKey backup;
    if (user.Open(HKEY_CURRENT_USER, kBtConfigPath, KEY_READ) &&
        backup.Create(HKEY_CURRENT_USER, kConfigBackupPath, KEY_ALL_ACCESS)) {
      BtCopyRegistryTree(user.get(), backup.get());
      // Must stay after the copy: the marker is what tells the next start that the backup can be
      // used. It sits on the backup root, outside the tree that is copied back.
      MarkBackupComplete();
    }
  }
  if (hadConfig || recovering) RegDeleteTreeA(HKEY_CURRENT_USER, kBtConfigPath);
  // 4, 5. The machine's tree without its devices.
  {
    StartupKey machine;
    StartupKey user;
    if (machine.Open(HKEY_LOCAL_MACHINE, kBtConfigPath, KEY_READ) &&
        user.Create(HKEY_CURRENT_USER, kBtConfigPath, KEY_ALL_ACCESS))
      BtCopyRegistryTree(machine.get(), user.get());
    // Has to come before the restore, or the user's own device entries would be deleted together
    // with the machine's.
    RegDeleteTreeA(HKEY_CURRENT_USER, kDevicesPath);
  }
  // 6, 7.
  BtSetDefaultFolders(restore ? TRUE : FALSE);
  // The backup goes in after the defaults and the default folders, so where both hold a value the
  // user's one stands.
  if (restore) {
    StartupKey backup;
    StartupKey user;
    if (backup.Open(HKEY_CURRENT_USER, kConfigBackupPath, KEY_READ) &&
        user.Create(HKEY_CURRENT_USER, kBtConfigPath, KEY_ALL_ACCESS))
      BtCopyRegistryTree(backup.get(), user.get());
  }
  // 8, 9.
  {
    // Written after the restore, which would bring the old version text back.
    // BtCheckUserConfiguration compares this value with the installation's at each start, and a
    // difference means another rebuild.
    StartupKey general;
    if (general.Create(HKEY_CURRENT_USER, kGeneralPath, KEY_ALL_ACCESS))
      RegSetValueExA(general.get(), "ZYNVERS", 0, REG_SZ, reinterpret_cast<const BYTE*>(install.m_zynVers.c_str()),
                     static_cast<DWORD>(install.m_zynVers.size() + 1));
  }
  // Only now are the user's values back in place; deleting the backup earlier would lose them if
  // the process ended in between. A rebuild cut short after this point no longer counts as
  // recovering.
  RegDeleteTreeA(HKEY_CURRENT_USER, kConfigBackupRoot);
  // 10.
  CopySecurityFromMachine<CBTServiceCfg>(kServicesPath);
  CopySecurityFromMachine<CBTAppCfg>(kApplicationsPath);
  // 11.
  {
    // Moves the user's creation time to now. If it stayed zero or older than the machine's, the
    // next start would rebuild again.
    CBTGeneralCfg user;
    user.Read();
    GetSystemTimeAsFileTime(&user.m_keyCreationTime);
    user.Save();
  }
  // 12 to 14.
  CBTGeneralCfg machineGeneral;
  // The root must be set before Read so that the machine's values are the ones loaded.
  machineGeneral.SetRootKey(HKEY_LOCAL_MACHINE);
  machineGeneral.Read();
  const int osVersion = BtGetOsVersion();
  if (machineGeneral.m_showSvcWizardOnStartup) {
    CBTServiceCfgIterator entries;
    std::string name;
    while (entries.GetNext(name)) {
      CBTServiceCfg service(name.c_str());
      if (service.Read() != ERROR_SUCCESS) continue;
      service.m_auto = 0;
      service.Save();
    }
  }
  if (osVersion > 4) {
    ResetComPortNumbers(kServicesPath);
    ResetComPortNumbers(kApplicationsPath);
  }
  // 15, 16.
  DeleteSerialConnections();
  {
    StartupKey corvane;
    if (corvane.Open(HKEY_CURRENT_USER, kCorvanePath, KEY_ALL_ACCESS))
      RegDeleteValueA(corvane.get(), "UninstallProgress");
  }
  // 17, 18.
  BtRunSendToInstallers();
  if (install.m_profilePack) {
    StartupKey panel;
    // Opened, not created: the value is set only for users who already have this key.
    if (panel.Open(HKEY_CURRENT_USER, "Control Panel\\Duridodod", KEY_ALL_ACCESS)) {
      const DWORD one = 1;
      RegSetValueExA(panel.get(), "Notification Area Icon", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                     sizeof one);
    }
  }
  // 19.
  CBTOPPServiceCfg push;
  // If the loop above cleared Auto in the service entries, this entry's m_auto is 0 as well and
  // the step does nothing. Otherwise m_acceptOther follows the Auto setting of the file transfer
  // service.
  if (push.Read() == ERROR_SUCCESS && push.m_auto) {
    CBTFTPServiceCfg transfer;
    transfer.Read();
    push.m_acceptOther = transfer.m_auto;
    push.Save();
  }
  // 20.
  TavishServiceControl(INSTALL_CMD_FINISH_INSTALL, 0);
}

// ---- Send-To installers ----------------------------------------------------------------------

void InstallSendToNotes() {
  CBTSendToNotesCfg notes;
  notes.Read();
  StartupKey lotus;
  // Without the program's key the installed mark is reset, so a later installation of it is
  // handled afresh. While the key exists, a nonzero mark ends the work early.
  if (!lotus.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes", KEY_READ)) {
    notes.m_installed = 0;
    notes.Save();
    return;
  }
  if (notes.m_installed != 0) return;
  const std::string path = ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes", "Path", 260);
  if (path.empty()) return;
  if (KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Notes\\6.0") &&
      !KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{29131539-2EED-1069-BF5D-00DD011186B7}\\InprocServer32")) {
    // No arguments means that only the registration is skipped; the PATH change and the library
    // call below still follow.
    const std::optional<std::string> arguments = BtNotesRegistrationArguments(path);
    if (arguments) {
      char system[260] = {};
      GetSystemDirectoryA(system, sizeof system);
      const std::string program = std::string(system) + "\\regsvr32.exe";
      BtRunProgram(program.c_str(), arguments->c_str(), 10000, nullptr);
    }
  }
  char current[4096] = {};
  const DWORD length = GetEnvironmentVariableA("PATH", current, sizeof current);
  // When the buffer is too small the call returns the size it needs and the text is not usable: a
  // PATH of 5000 characters gives 5001. Stopping here avoids replacing PATH with a damaged one.
  if (length >= sizeof current) return;
  const std::string extended = std::string(current, length) + ";" + path;
  // Affects this process only and is not undone afterwards. It must precede the load below,
  // because the library search goes through PATH.
  if (!SetEnvironmentVariableA("PATH", extended.c_str())) return;
  CallLibraryExport<SendToInstall>("Ploverin_notes.dll", "SENDTO_NOTES_Install");
}

void InstallSendToOffice(const CBTInstallCfg& install) {
  std::string folder = ReadText(HKEY_CURRENT_USER, "SOFTWARE\\Visio\\VIM", "InstallDir", 260);
  if (folder.empty())
    folder = ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\VISIO32.EXE",
                      "Path", 260);
  const std::string startUp = ReadText(HKEY_CURRENT_USER, "SOFTWARE\\Visio\\Visio 2000\\application", "StartUpPath", 260);
  if (folder.empty() || startUp.empty()) return;
  if (folder.back() != '\\') folder += '\\';
  const std::string source = BtJoinInstallPath(install.m_installDir, "Ploverin_visio2k.vsl");
  // The start-up path is appended to the program folder: "C:\V\" and "Add" give
  // "C:\V\Add\Ploverin_visio2k.vsl". An existing file there is overwritten.
  const std::string target = folder + startUp + "\\Ploverin_visio2k.vsl";
  CopyFileA(source.c_str(), target.c_str(), FALSE);
}

// ---- Device ageing ---------------------------------------------------------------------------

struct CDevObj {
  BD_ADDR address{};
  DEV_CLASS devClass{};
  // A DOS date, the low word of the record's time stamp; the list of peripherals is ordered by it.
  DWORD timeStamp = 0;
};

// Whole days from the stamp's date at midnight to now (local time); negative for a later stamp.
std::int64_t AgeInDays(WORD stampDate, const FILETIME& now) {
  FILETIME midnight{};
  // A stamp that is not a valid date gives age 0, so such a device does not pass a nonzero limit.
  if (!DosDateTimeToFileTime(stampDate, 0, &midnight)) return 0;
  // The division drops the part of a day: a stamp of 10 March seen on 12 March at 18:00 is 2.75
  // days old and gives 2. A stamp of tomorrow still gives 0 and not a negative number.
  return (platform::calendar::Ticks(now) - platform::calendar::Ticks(midnight)) / kTicksPerDay;
}

// Deletes the user's auto-connect records of the device; their ports are released unless they
// are installed ports, and only when the installed ports could be counted.
void DropAutoConnectRecords(const BD_ADDR address) {
  // Indexed by port number, which is why m_port is checked against the table size before the
  // lookup below.
  DWORD installed[BT_COM_PORT_TABLE_SIZE] = {};
  const int portCount = BtEnumInstalledComPorts(installed);
  CBTAutoConnectIterator records;
  std::string name;
  while (records.GetNext(name)) {
    char* end = nullptr;
    const unsigned long port = std::strtoul(name.c_str(), &end, 10);
    // Record keys are named by their port number; a name that is not a number to its end, such as
    // "7x", is passed over.
    if (end == name.c_str() || *end) continue;
    CBTAutoConnect record(static_cast<DWORD>(port));
    if (record.Read() != ERROR_SUCCESS || std::memcmp(record.m_bdAddress, address, sizeof(BD_ADDR)) != 0) continue;
    BtRegDeleteSubKey(name.c_str(), kAutoConnectPath, HKEY_CURRENT_USER);
    // Without a count of the installed ports every port would look free of its device: nothing
    // is released then.
    if (portCount > 0 && record.m_port < BT_COM_PORT_TABLE_SIZE && !installed[record.m_port])
      BtFreeComPort(static_cast<BYTE>(record.m_port), TRUE);
  }
}

}  // namespace

std::optional<std::string> BtNotesRegistrationArguments(const std::string& notesPath) {
  // A quotation mark in the folder would end the quoted argument early and let the rest of the
  // folder through as further arguments: such a folder gets no registration.
  if (notesPath.find('"') != std::string::npos) return std::nullopt;
  // The folder is joined to the file name without a separator, so it must end in a backslash:
  // "C:\N\" gives "C:\N\nlsxbe.dll" inside the quotation marks.
  return " /s \"" + notesPath + "nlsxbe.dll\"";
}

std::string BtJoinInstallPath(const std::string& installDir, const char* fileName) {
  std::string path = installDir;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  // "C:\App" and "C:\App\" both give "C:\App\x.exe" for "x.exe"; an empty folder gives "\x.exe".
  return path + "\\" + fileName;
}

BOOL BtCreateDirectoryPath(const char* path) {
  if (!path || !*path) return FALSE;
  std::string whole = path;
  if (whole.back() != '\\') whole += '\\';
  // Each pass takes the path up to the next backslash: "C:\A\B" is tried as "C:\", "C:\A\" and
  // "C:\A\B\", so a parent exists before its child is created.
  for (size_t slash = whole.find('\\'); slash != std::string::npos; slash = whole.find('\\', slash + 1)) {
    const std::string prefix = whole.substr(0, slash + 1);
    if (IsFolder(prefix)) continue;
    // A failed creation is accepted if the folder is there by now, for example because another
    // process made it in the meantime.
    if (!CreateDirectoryA(prefix.c_str(), nullptr) && !IsFolder(prefix)) break;
  }
  return IsFolder(whole) ? TRUE : FALSE;
}

void BtMirrorAutoConnect() {
  StartupKey user;
  // Opened before the machine's records are deleted, so a user without readable records leaves
  // those in place.
  if (!user.Open(HKEY_CURRENT_USER, kAutoConnectPath, KEY_READ)) return;
  // Deleted first, since copying alone would leave machine records that the user no longer has.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kAutoConnectPath);
  StartupKey machine;
  if (machine.Create(HKEY_LOCAL_MACHINE, kAutoConnectPath, KEY_ALL_ACCESS)) BtCopyRegistryTree(user.get(), machine.get());
}

void BtSetDefaultFolders(BOOL keep) {
  if (BtGetOsVersion() > 4) {
    CBTSYNCServiceCfg sync;
    // Read stands first in the condition so that the record is loaded even when keep is FALSE;
    // Save below then writes the other fields back as they were read.
    if (sync.Read() != ERROR_SUCCESS || !keep || !IsFolder(sync.m_localStoreDirectory)) {
      char base[260] = {};
      if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base) != S_OK)
        GetEnvironmentVariableA("USERPROFILE", base, sizeof base);
      const std::string software = std::string(base) + "\\Morvalet\\Duridodod Software\\";
      const std::string folder = software + "sync\\";
      if (BtCreateDirectoryPath(software.c_str()) && BtCreateDirectoryPath(folder.c_str())) {
        sync.m_localStoreDirectory = folder;
        sync.Save();
      }
    }
  }
  CBTInstallCfg install;
  install.Read();
  // A folder stays only if its entry was read, it exists, it does not lie under the installation
  // folder and keep is set. An empty installation folder is tested separately, because find would
  // report a match in every path.
  const auto needsFix = [&](LONG readResult, const std::string& folder) {
    return !(readResult == ERROR_SUCCESS && IsFolder(folder) &&
             (install.m_installDir.empty() || folder.find(install.m_installDir) == std::string::npos) && keep);
  };
  CBTFTPServiceCfg transfer;
  const bool fixTransfer = needsFix(transfer.Read(), transfer.m_root);
  CBTOPPServiceCfg push;
  const bool fixPush = needsFix(push.Read(), push.m_inboxDirectory);
  if (!fixTransfer && !fixPush) return;
  std::string personal;
  {
    StartupKey folders;
    // The Personal value is read only if this key opens with full access; otherwise both service
    // folders are left unchanged.
    if (folders.Open(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                     KEY_ALL_ACCESS))
      personal = ReadText(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          "Personal", 260);
  }
  if (personal.empty()) return;
  std::string name = QuorrelString(kExchangeFolderString);
  // The installation's own folder name replaces the one from the resource library. With "C:\Docs"
  // and "X" the folder is "C:\Docs\X\"; with neither name it is the personal folder itself.
  if (!install.m_btExchgFldr.empty()) name = install.m_btExchgFldr;
  const std::string folder = personal + "\\" + (name.empty() ? std::string() : name + "\\");
  // The entries are changed only once the folder exists, so they are not pointed at one that could
  // not be made.
  if (!BtCreateDirectoryPath(folder.c_str())) return;
  if (fixTransfer) {
    transfer.m_root = folder;
    transfer.Save();
  }
  if (fixPush) {
    push.m_inboxDirectory = folder;
    push.Save();
  }
}

// Each installer depends on its own flag, and one that fails does not hold up the next.
void BtRunSendToInstallers() {
  CBTInstallSendToCfg sendTo;
  sendTo.Read();
  CBTInstallCfg install;
  install.Read();
  if (sendTo.m_installSendToExplorer) {
    const std::string program = BtJoinInstallPath(install.m_installDir, "Ploverin_explorer.exe");
    BtRunProgram(program.c_str(), " /Install", 100, nullptr);
  }
  if (sendTo.m_installSendToNotes) InstallSendToNotes();
  if (sendTo.m_installSendToOffice) InstallSendToOffice(install);
  if (sendTo.m_installSendToIe) CallLibraryExport<SendToInstall>("Ploverin_ie.dll", "SENDTO_IE_Install");
}

void BtDeleteUselessSendToLinks() {
  CallLibraryExport<SendToDeleteUselessLinks>("Ploverin.dll", "SENDTO_DeleteUselessLinks", DWORD{0}, DWORD{4});
}

void BtRemoveHidByAddress(int osVersion, const BD_ADDR address, const DEV_CLASS) {
  // From version 5 on the removal is passed on as an installer command; on older systems the
  // library does it within this process.
  if (osVersion >= 5) {
    TavishServiceControlAddr(INSTALL_CMD_REMOVE_HID, address);
    return;
  }
  DWORD result = 0;
  CallLibraryExport<HaskRemoveHIDbyBdAddr>("Hask.dll", "Hask_RemoveHIDbyBdAddr", static_cast<const BYTE*>(address),
                                           &result);
}

void BtCheckUserConfiguration() {
  // Comes before the checks because a rebuild deletes the user's tree, and the records are
  // mirrored as they stood before that.
  BtMirrorAutoConnect();
  bool hadConfig = false;
  {
    StartupKey services;
    hadConfig = services.Open(HKEY_CURRENT_USER, kServicesPath, kCheckKeyAccess);
  }
  CBTInstallCfg install;
  install.Read();
  // Must be asked before the next line, which deletes a backup that is not whole.
  const bool recovering = HasLeftoverBackup();
  if (!recovering) RegDeleteTreeA(HKEY_CURRENT_USER, kConfigBackupRoot);  // a backup cut short
  bool rebuild = !hadConfig || recovering;
  if (hadConfig) {
    // A missing version reads as empty, so it differs from a nonempty installed version and leads
    // to a rebuild.
    if (ReadText(HKEY_CURRENT_USER, kGeneralPath, "ZYNVERS", 300) != install.m_zynVers) rebuild = true;
    StartupKey machineGeneral;
    if (machineGeneral.Open(HKEY_LOCAL_MACHINE, kMachineGeneralPath, KEY_ALL_ACCESS)) {
      DWORD reinstall = 0;
      DWORD size = sizeof reinstall;
      DWORD type = REG_NONE;
      if (RegQueryValueExA(machineGeneral.get(), "Reinstall", nullptr, &type, reinterpret_cast<BYTE*>(&reinstall),
                           &size) == ERROR_SUCCESS &&
          type == REG_DWORD && reinstall == 1)
        rebuild = true;
      // The request is good for one start: it is removed whatever its value was, or the tree would
      // be rebuilt at every start.
      RegDeleteValueA(machineGeneral.get(), "Reinstall");
    }
  }
  CBTGeneralCfg userGeneral;
  userGeneral.Read();
  if (!rebuild) {
    CBTGeneralCfg machineGeneral;
    machineGeneral.SetRootKey(HKEY_LOCAL_MACHINE);
    machineGeneral.Read();
    // A missing time on either side forces a rebuild, as does a user time older than the
    // machine's; equal times do not.
    rebuild = FileTimeIsZero(userGeneral.m_keyCreationTime) || FileTimeIsZero(machineGeneral.m_keyCreationTime) ||
              CompareFileTime(&userGeneral.m_keyCreationTime, &machineGeneral.m_keyCreationTime) < 0;
  }
  if (!rebuild) {
    // Even a tree that stays has its folders checked, since they may have been deleted since the
    // last start.
    BtSetDefaultFolders(TRUE);
    return;
  }
  bool keep = true;
  // A tree no newer than the last full installation belongs to an earlier one and is not carried
  // over. With that installation on 5 March, a tree of 1 March is dropped and one of 6 March is
  // kept. If either time is missing, the user's values are kept.
  if (hadConfig && !FileTimeIsZero(userGeneral.m_keyCreationTime) &&
      !FileTimeIsZero(install.m_lastNonUpgradeInstallTime) &&
      CompareFileTime(&userGeneral.m_keyCreationTime, &install.m_lastNonUpgradeInstallTime) <= 0)
    keep = false;
  RebuildUserConfiguration(hadConfig, keep, recovering, install);
}

void BtExpireInactiveDevices() {
  const FILETIME now = LocalNow();
  const WORD today = DosDateOf(now);
  CBTGeneralCfg userGeneral;
  userGeneral.Read();
  // Zero acts as a request to expire every device that can be read, whatever its age; the end of
  // the method replaces it with a normal duration.
  const DWORD duration = userGeneral.m_deviceInactivityDuration;
  // How many overdue peripherals may stay.
  const DWORD threshold = userGeneral.m_hidInactiveThreshold;
  {
    StartupKey devices;
    if (!devices.Open(HKEY_LOCAL_MACHINE, kDevicesPath, kCheckKeyAccess)) return;
    DWORD stamp = 0;
    DWORD size = sizeof stamp;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(devices.get(), "TimeStamp", nullptr, &type, reinterpret_cast<BYTE*>(&stamp), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
      stamp = 0;
    // Limits the work to one run per day, except when all devices are to go.
    if (stamp == today && duration == 0) return;
    const DWORD value = today;
    // Stamped before the walk, so a walk cut short is not repeated the same day unless the
    // duration is 0.
    RegSetValueExA(devices.get(), "TimeStamp", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  std::list<CDevObj> peripherals;  // oldest first
  bool removed = false;
  {
    CBTDevCfgIterator entries;
    std::string name;
    while (entries.GetNext(name)) {
      CBTDevCfg device(name.c_str());
      device.SetRootKey(HKEY_LOCAL_MACHINE);
      if (device.Read() != ERROR_SUCCESS) continue;
      // A device without a stamp starts ageing today, so it is not taken for a very old one.
      if (device.m_timeStamp == 0) {
        device.m_timeStamp = today;
        device.Save();
      }
      const std::int64_t age = AgeInDays(static_cast<WORD>(device.m_timeStamp & 0xFFFF), now);
      // The limit itself is still allowed: with a duration of 60, an age of 60 days stays and 61
      // expires.
      if (!(duration == 0 || age > static_cast<std::int64_t>(duration))) continue;
      // Happens for each expired device, including peripherals that the threshold spares further
      // down.
      DropAutoConnectRecords(device.m_address);
      // The low five bits of this byte are the Bluetooth major device class, and 5 means
      // peripheral, such as keyboards and mice: 0x25 & 0x1F = 5. These are held back because the
      // threshold can only be applied once all are known.
      if ((device.m_class[1] & 0x1F) == 5) {
        CDevObj entry;
        std::memcpy(entry.address, device.m_address, sizeof entry.address);
        std::memcpy(entry.devClass, device.m_class, sizeof entry.devClass);
        entry.timeStamp = device.m_timeStamp & 0xFFFF;
        // Inserts behind entries of the same or an earlier date, which keeps the list sorted by
        // age with equal dates in the order found.
        auto later = peripherals.begin();
        while (later != peripherals.end() && later->timeStamp <= entry.timeStamp) ++later;
        peripherals.insert(later, entry);
      } else {
        BtDeleteDeviceRecord(device.m_address);
        removed = true;
      }
    }
  }
  if (removed) BtDeleteUselessSendToLinks();
  if (peripherals.size() > threshold || duration == 0) {
    // Only the excess goes, oldest first: five overdue peripherals with a threshold of 3 lose the
    // first two. With duration 0 all of them go.
    const size_t count = duration == 0 ? peripherals.size() : peripherals.size() - threshold;
    const int osVersion = BtGetOsVersion();
    size_t done = 0;
    for (const CDevObj& entry : peripherals) {
      if (done++ == count) break;
      BtRemoveHidByAddress(osVersion, entry.address, entry.devClass);
      BtDeleteDeviceRecord(entry.address);
    }
  }
  if (duration == 0) {
    CBTGeneralCfg machineGeneral;
    machineGeneral.SetRootKey(HKEY_LOCAL_MACHINE);
    machineGeneral.Read();
    // The value written is never 0, because 60 stands in when the machine has none; a 0 left here
    // would delete the devices again at the next start.
    userGeneral.m_deviceInactivityDuration =
        machineGeneral.m_deviceInactivityDuration ? machineGeneral.m_deviceInactivityDuration : 60;
    userGeneral.Save();
  }
}

}  // namespace tarnwell
