#include "application/library/quillet/client_selection.h"

#include <array>

#include "application/library/quillet/item_snapshot.h"
#include "application/library/quillet/quillet_api.h"
#include "platform/base/version.h"
#include "platform/com/class_objects.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace quillet {

namespace {

constexpr int kFirstOfficeVersion = 9;
constexpr int kLastOfficeVersion = 12;
constexpr int kModernOutlook = 11;
constexpr int kWindowsVistaCode = 4;

bool HasOutlookKey(int version) {
  const WString office = u"SOFTWARE\\Microsoft\\Office\\" + Ascii(std::to_string(version)) + u".0";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, office.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  HKEY outlook = nullptr;
  const bool found = RegOpenKeyExW(key, u"Outlook", 0, KEY_READ, &outlook) == ERROR_SUCCESS;
  if (found) RegCloseKey(outlook);
  RegCloseKey(key);
  return found;
}

bool ModernOutlook() { return GetOutlookVersion() >= kModernOutlook; }
bool WindowsMailMachine() { return GetWindowsVersionCode() == kWindowsVistaCode; }

WString ConfigPath(int clientSide) {
  return DataFolder() + u"\\" + (clientSide ? kClientConfigName : kServerConfigName);
}

ScopedFile OpenConfig(int clientSide, DWORD disposition) {
  return ScopedFile(CreateFileW(ConfigPath(clientSide).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
}

// The entry of a kind in the .config file.
int FavoriteIndex(int kind) {
  switch (kind) {
    case 0:
    case kKindContacts:
      return 0;
    case kKindCalendar:
      return 1;
    case kKindNotes:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

int GetOutlookVersion() {
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(u"Outlook.Application", &clsid))) return 0;
  int version = 0;
  for (int major = kFirstOfficeVersion; major <= kLastOfficeVersion; ++major)
    if (HasOutlookKey(major)) version = major;
  return version;
}

int GetWindowsVersionCode() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT || info.dwMajorVersion < 5) return 0;
  if (info.dwMajorVersion == 5 && info.dwMinorVersion <= 2) return static_cast<int>(info.dwMinorVersion) + 1;
  if (info.dwMajorVersion == 6 && info.dwMinorVersion == 0) return kWindowsVistaCode;
  return 5;
}

extern "C" int CheckClientSupport(int type) {
  switch (type) {
    case kClientOutlook:
      return ModernOutlook() ? kOutlookKinds : 0;
    case kClientOutlookExpress: {
      const int code = GetWindowsVersionCode();
      return code == 2 || code == 3 ? kOutlookExpressKinds : 0;
    }
    case kClientWindowsMail:
      return WindowsMailMachine() ? kWindowsMailKinds : 0;
    default:
      return 0;
  }
}

extern "C" int GetDefaultClient(int kind) {
  if (ModernOutlook()) return kChoiceOutlook;
  const bool windowsMail = WindowsMailMachine();
  switch (kind) {
    case kKindNotes:
      return kChoiceNone;
    case kKindCalendar:
      return windowsMail ? kChoiceWindowsMail : kChoiceNone;
    default:
      return windowsMail ? kChoiceWindowsMail : kChoiceOutlookExpress;
  }
}

extern "C" int GetFavoriteClient(int kind, int clientSide) {
  const ScopedFile file = OpenConfig(clientSide, OPEN_EXISTING);
  if (!file.valid()) {
    const bool outlook = ModernOutlook();
    const bool windowsMail = WindowsMailMachine();
    FavoriteClients defaults{};
    defaults.contacts = outlook ? kChoiceOutlook : windowsMail ? kChoiceWindowsMail : kChoiceOutlookExpress;
    defaults.calendar = outlook ? kChoiceOutlook : windowsMail ? kChoiceWindowsMail : kChoiceNone;
    defaults.mail = kChoiceNone;
    defaults.notes = kChoiceNone;
    const ScopedFile created = OpenConfig(clientSide, CREATE_ALWAYS);
    if (created.valid()) WriteAll(created.get(), RecordBytes(defaults));
    if (kind == kKindContacts) return defaults.contacts;
    if (kind == kKindCalendar) return defaults.calendar;
    return kChoiceNone;
  }
  if (kind == 0) return kChoiceNone;

  std::int32_t choice = kChoiceNone;
  DWORD read = 0;
  if (SetFilePointer(file.get(), FavoriteIndex(kind) * 4, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER)
    ReadFile(file.get(), &choice, sizeof choice, &read, nullptr);
  if (read != sizeof choice) choice = kChoiceNone;
  switch (choice) {
    case kChoiceOutlook:
      return ModernOutlook() ? kChoiceOutlook : kChoiceNone;
    case kChoiceOutlookExpress:
      return kChoiceOutlookExpress;
    case kChoiceWindowsMail:
      return WindowsMailMachine() ? kChoiceWindowsMail : kChoiceNone;
    default:
      SetFavoriteClient(kind, kChoiceNone, clientSide);
      return kChoiceNone;
  }
}

extern "C" void SetFavoriteClient(int kind, int choice, int clientSide) {
  const ScopedFile file = OpenConfig(clientSide, OPEN_EXISTING);
  if (!file.valid()) return;
  const std::int32_t value = choice;
  if (SetFilePointer(file.get(), FavoriteIndex(kind) * 4, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return;
  if (WriteAll(file.get(), RecordBytes(value))) FlushFileBuffers(file.get());
}

}  // namespace quillet
