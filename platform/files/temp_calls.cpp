// GetTempPath, GetTempFileName and GetDiskFreeSpaceEx.
#include <sys/statvfs.h>

#include <string>

#include "platform/base/clock.h"
#include "platform/files/api_text.h"
#include "platform/files/file_calls.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"

namespace {

using namespace platform::files;

// Tries the variables in order and takes the first whose value yields a full path of at most
// MAX_PATH characters; the Windows folder serves when none does. Both branches end the result with
// a backslash, so a caller can append a file name directly. Whether the folder exists is not
// tested here.
std::u16string TempPath() {
  for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    WCHAR value[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    // A variable that is absent returns 0 and one that is too long returns the size needed, so
    // both cases move on to the next name.
    if (n == 0 || n > MAX_PATH) continue;
    WCHAR full[MAX_PATH + 1];
    DWORD m = GetFullPathNameW(value, MAX_PATH + 1, full, nullptr);
    if (m == 0 || m > MAX_PATH) continue;
    std::u16string path(full, m);
    if (path.back() != u'\\') path += u'\\';
    return path;
  }
  WCHAR windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  return std::u16string(windows) + u'\\';
}

// Digits come out lowest first and are put in front, without padding: 0x1A3 grows as "3", "A3",
// "1A3". Testing at the end of the loop makes 0 give "0" and not an empty string.
std::u16string HexUpper(UINT value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value);
  return out;
}

// Returns the unique number used (0 on failure) and the name made.
UINT TempFileName(const std::u16string& folder, const std::u16string& prefix, UINT unique, std::u16string* name) {
  // The name can add a separator, three prefix characters, four hex digits and ".tmp", 12 in all.
  // With MAX_PATH at 260 the longest folder is 246, so the result has at most 258 characters and
  // fits with its terminator.
  if (folder.size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::u16string base = folder;
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  base += prefix.substr(0, 3);
  // Only the low 16 bits count, so 0x10000 becomes 0 and starts the search below. Any other number
  // just names a file: nothing is created and no check is made that the name is free.
  unique &= 0xFFFF;
  if (unique) {
    *name = base + HexUpper(unique) + u".tmp";
    return unique;
  }
  UINT start = (GetTickCount() & 0xFFFF) ? (GetTickCount() & 0xFFFF) : 1;
  UINT number = start;
  do {
    *name = base + HexUpper(number) + u".tmp";
    // CREATE_NEW tests the name and claims it in one step, so two callers cannot be given the same
    // one. The empty file stays behind after the handle is closed and keeps the name taken.
    HANDLE h = CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      SetLastError(ERROR_SUCCESS);
      return number;
    }
    DWORD err = GetLastError();
    // These three errors mean that the name is in use, so the next number is tried. Other errors
    // would recur with each number and end the search at once.
    if (err != ERROR_FILE_EXISTS && err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) {
      SetLastError(err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND ? ERROR_DIRECTORY : err);
      return 0;
    }
    // After 0xFFFF comes 1, because a result of 0 would mean failure.
    number = number == 0xFFFF ? 1 : number + 1;
  } while (number != start);
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

// Serves both character widths. The null check comes first so that no file is created whose name
// could not be handed back. The caller gives no buffer size, so room for MAX_PATH characters is
// assumed.
template <typename Char>
UINT TempFileNameInto(const std::u16string& folder, const std::u16string& prefix, UINT unique, Char* out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name;
  UINT used = TempFileName(folder, prefix, unique, &name);
  if (used) CopyTruncated(name, out, MAX_PATH);
  return used;
}

// A null directory stands for the root of the current drive, and each of the three outputs may be
// null.
BOOL DiskFreeSpace(LPCWSTR directory, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free) {
  HostPath target;
  FileState state;
  if (!ResolveExisting(directory ? FromWide(directory) : u"\\", &target, &state)) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!state.directory) return Fail(ERROR_DIRECTORY);
  struct statvfs vfs;
  if (statvfs(target.host.c_str(), &vfs) != 0) return Fail(ERROR_GEN_FAILURE);
  // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is 0. With a unit of
  // 4096, 1000 blocks give 4096000 bytes. The casts below keep the products in 64 bits.
  ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail is what an ordinary user may still fill, while f_bfree also includes blocks reserved
  // for privileged users.
  if (available) available->QuadPart = static_cast<ULONGLONG>(vfs.f_bavail) * unit;
  if (total) total->QuadPart = static_cast<ULONGLONG>(vfs.f_blocks) * unit;
  if (free) free->QuadPart = static_cast<ULONGLONG>(vfs.f_bfree) * unit;
  return TRUE;
}

}  // namespace

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) { return CopyOut(TempPath(), buffer, bufferLength); }
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) { return CopyOut(TempPath(), buffer, bufferLength); }

UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  return TempFileNameInto(FromAnsi(pathName), FromAnsi(prefix), unique, tempFileName);
}
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  return TempFileNameInto(FromWide(pathName), FromWide(prefix), unique, tempFileName);
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER available, PULARGE_INTEGER total,
                         PULARGE_INTEGER free) {
  std::u16string wide = FromAnsi(directoryName);
  // The null test looks at the original pointer, since the converted string can no longer tell
  // null from empty.
  return DiskFreeSpace(directoryName ? wide.c_str() : nullptr, available, total, free);
}
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER available, PULARGE_INTEGER total,
                         PULARGE_INTEGER free) {
  return DiskFreeSpace(directoryName, available, total, free);
}
