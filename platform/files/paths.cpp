// GetFullPathName and the current directory.
#include <sys/stat.h>

#include "platform/base/errors.h"
#include "platform/files/api_text.h"
#include "platform/files/drive.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/files/path_syntax.h"

namespace {

using namespace platform::files;

// The full path and the offset of its final component (npos when it ends in a separator).
bool FullPathOf(const std::u16string& path, std::u16string* full, std::size_t* filePart) {
  FullPath parsed;
  // Works on text alone, so the path need not exist.
  if (DWORD err = ParseFullPath(path, CurrentDirectory(), &parsed); err != ERROR_SUCCESS) {
    SetLastError(err);
    return false;
  }
  *full = parsed.Text();
  *filePart = (parsed.components.empty() || parsed.trailingSeparator) ? std::u16string::npos
                                                                       : full->size() - parsed.components.back().size();
  return true;
}

// Stores the new directory only after every check has passed, so a failed call leaves the old one
// in place.
BOOL SetCurrent(const std::u16string& path) {
  HostPath target;
  if (DWORD err = ResolvePath(path, PathUse::kFile, &target); err != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  struct stat st;
  // ResolvePath also succeeds when just the last component is missing, so exists has to be tested
  // here.
  if (!target.exists || stat(target.host.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // stat followed any link, so a link to a folder on the drive is accepted.
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // Kept in the drive form, as written, without a final separator.
  FullPath parsed;
  // target.windows is already a full path: this parse only splits it, and the current directory
  // has no influence.
  ParseFullPath(target.windows, CurrentDirectory(), &parsed);
  parsed.root = PathRoot::kDrive;
  // ResolvePath accepts drive C alone, so the prefix can be fixed: "\\?\C:\Data" is kept as
  // "C:\Data".
  parsed.prefix = u"C:\\";
  parsed.trailingSeparator = false;
  std::u16string current = parsed.Text();
  // 258 characters are the most (258 + 2 = 260), leaving room for a separator and the terminator.
  // A "\\?\" path arrives here without any earlier check of its whole length.
  if (current.size() + 2 > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  SetCurrentDirectoryPath(std::move(current));
  return TRUE;
}

}  // namespace

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) { return CopyOut(CurrentDirectory(), buffer, bufferLength); }

// Returns the length without the terminator when the text fits, otherwise the size needed with it:
// 7 or 8 for "C:\work".
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) { return CopyOut(CurrentDirectory(), buffer, bufferLength); }

BOOL SetCurrentDirectoryA(LPCSTR path) { return SetCurrent(FromAnsi(path)); }

BOOL SetCurrentDirectoryW(LPCWSTR path) { return SetCurrent(FromWide(path)); }

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  std::u16string full;
  std::size_t part = 0;
  if (!FullPathOf(FromAnsi(fileName), &full, &part)) return 0;
  DWORD n = CopyOut(full, buffer, bufferLength);
  // n is below bufferLength only when the text fitted; otherwise *filePart is left alone. The
  // offset counts UTF-16 units, so the text before the file part is converted to find its length
  // in ANSI bytes.
  if (filePart && n < bufferLength)
    *filePart = part == std::u16string::npos ? nullptr : buffer + ToAnsi(std::u16string_view(full).substr(0, part)).size();
  return n;
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  std::u16string full;
  std::size_t part = 0;
  if (!FullPathOf(FromWide(fileName), &full, &part)) return 0;
  DWORD n = CopyOut(full, buffer, bufferLength);
  // Here the offset is in the buffer's own units and needs no conversion.
  if (filePart && n < bufferLength) *filePart = part == std::u16string::npos ? nullptr : buffer + part;
  return n;
}
