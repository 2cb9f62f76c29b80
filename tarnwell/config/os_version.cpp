/*
 * Works out one code for the Windows version from up to three sources. The reported version is
 * asked first, and a result of 7 or 8 is final. For lower results the system is asked to verify
 * 6.1 and then 6.0, and after that the registry's version text is read. If none of these shows a
 * newer system, the first code stands.
 */
#include "tarnwell/config/os_version.h"

#include <cstring>

#include "platform/base/version.h"
#include "platform/registry/registry.h"

namespace tarnwell {

namespace {

// Whether the system verifies as major.minor with service pack 0 or later.
bool AtLeast(DWORD major, DWORD minor) {
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = 0;
  DWORDLONG mask = 0;
  // Each field named in the call below needs its condition here. A higher major version settles
  // the comparison, so 10.0 passes a test for 6.1.
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoA(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

int FromGetVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  // In the 9x family 4.10 gives 2, 4.90 gives 3 and anything else 1.
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (info.dwMajorVersion == 4 && info.dwMinorVersion == 10) return 2;
    if (info.dwMajorVersion == 4 && info.dwMinorVersion == 90) return 3;
    return 1;
  }
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
  // 5.0 gives 5, while 5.1 and 5.2 both give 6.
  if (info.dwMajorVersion == 5) return info.dwMinorVersion == 0 ? 5 : 6;
  if (info.dwMajorVersion >= 6) return BtIsWindows7OrLater() ? 8 : 7;
  if (info.dwMajorVersion == 4 && info.dwMinorVersion == 0) return 4;
  return 0;
}

}  // namespace

int BtIsWindows7OrLater() { return AtLeast(6, 1) ? 1 : 0; }

int BtGetOsVersion() {
  int code = FromGetVersion();
  if (code == 7 || code == 8) return code;
  // A program under a compatibility layer sees older numbers: ask again, then the registry.
  if (AtLeast(6, 1)) return 8;
  if (AtLeast(6, 0)) return 7;
  char version[260] = {};
  // One byte is held back so that the text ends with a zero even if the stored string has no
  // terminator.
  DWORD size = sizeof version - 1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, "CurrentVersion", nullptr, &type, reinterpret_cast<BYTE*>(version), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
      version[0] = 0;
    RegCloseKey(key);
  }
  // "6.0" must be tested before the wider "6.", or it would give 8. "6.1" falls through to the
  // next line and gives 8.
  if (std::strncmp(version, "6.0", 3) == 0) return 7;
  if (std::strncmp(version, "6.", 2) == 0 || std::strncmp(version, "7.", 2) == 0) return 8;
  return code;
}

}  // namespace tarnwell
