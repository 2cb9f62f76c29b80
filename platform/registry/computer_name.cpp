/*
 * Looks up the computer name in the local machine hive and copies it to the caller's buffer. The
 * value is queried once for type and size and again for its data; errors from either step reach
 * the caller through SetLastError.
 */
#include "platform/registry/computer_name.h"

#include <algorithm>
#include <string>

#include "platform/registry/registry.h"

namespace {

constexpr WCHAR kComputerNameKey[] = u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr WCHAR kComputerNameValue[] = u"ComputerName";

}  // namespace

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kComputerNameKey, 0, KEY_QUERY_VALUE, &key);
  std::u16string name;
  if (status == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD bytes = 0;
    status = RegQueryValueExW(key, kComputerNameValue, nullptr, &type, nullptr, &bytes);
    // A value of another type is reported as if it were missing.
    if (status == ERROR_SUCCESS && type != REG_SZ) status = ERROR_FILE_NOT_FOUND;
    if (status == ERROR_SUCCESS) {
      // The extra unit supplies a terminator when the value was stored without one.
      std::u16string stored(bytes / sizeof(WCHAR) + 1, u'\0');
      status = RegQueryValueExW(key, kComputerNameValue, nullptr, &type, reinterpret_cast<LPBYTE>(stored.data()),
                                &bytes);
      name.assign(stored.c_str());  // up to the first terminator
    }
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  // "ALPHA" needs 6 characters: a size of 5 fails and returns 6, while success returns 5.
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}
