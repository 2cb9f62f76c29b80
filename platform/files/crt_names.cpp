// The C run-time calls on names: remove, rename, _access, _mkdir, _rmdir.
#include <cerrno>

#include "platform/base/errors.h"
#include "platform/files/api_text.h"
#include "platform/files/crt_files.h"
#include "platform/files/files.h"

namespace {

using platform::files::FromAnsi;
using platform::files::FromWide;

// Turns a Win32 call's outcome into the C form: 0, or -1 with errno derived from the last error,
// which stays set for the caller. It must run straight after the call, before anything else can
// change the last error.
int Result(BOOL ok) {
  if (ok) return 0;
  errno = crt::ErrnoFromWinError(GetLastError());
  return -1;
}

// Only bits 2 and 4 may be set: mode 1 or 8 leaves a bit under ~6 and gives EINVAL. Bit 4 asks for
// nothing beyond existence, so only bit 2 looks at the read-only attribute.
int Access(const std::u16string& path, int mode) {
  if (mode & ~6) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Result(FALSE);
  if ((mode & 2) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return 0;
}

}  // namespace

namespace crt {

int ErrnoFromWinError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH: case ERROR_BAD_PATHNAME: case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED: case ERROR_CURRENT_DIRECTORY: case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    default:
      // Covers 19 to 36, so a sharing violation (32) becomes EACCES. Codes outside the range with
      // no case above, such as ERROR_INVALID_NAME (123) or ERROR_DIRECTORY (267), end as EINVAL.
      if (error >= ERROR_WRITE_PROTECT && error <= 36) return EACCES;  // write-protect to sharing-buffer errors
      return EINVAL;
  }
}

int remove(const char* path) { return Result(DeleteFileW(FromAnsi(path).c_str())); }
int _wremove(const WCHAR* path) { return Result(DeleteFileW(FromWide(path).c_str())); }
// Inside namespace crt the plain name finds crt::remove, not the host's remove, which knows
// nothing of drive paths.
int _unlink(const char* path) { return remove(path); }
int _wunlink(const WCHAR* path) { return _wremove(path); }

int rename(const char* oldName, const char* newName) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail, which comes back as
  // EEXIST; the host's own rename would replace it.
  return Result(MoveFileExW(FromAnsi(oldName).c_str(), FromAnsi(newName).c_str(), MOVEFILE_COPY_ALLOWED));
}
int _wrename(const WCHAR* oldName, const WCHAR* newName) {
  return Result(MoveFileExW(FromWide(oldName).c_str(), FromWide(newName).c_str(), MOVEFILE_COPY_ALLOWED));
}

int _access(const char* path, int mode) { return Access(FromAnsi(path), mode); }
int _waccess(const WCHAR* path, int mode) { return Access(FromWide(path), mode); }

int _mkdir(const char* path) { return Result(CreateDirectoryW(FromAnsi(path).c_str(), nullptr)); }
int _wmkdir(const WCHAR* path) { return Result(CreateDirectoryW(FromWide(path).c_str(), nullptr)); }
int _rmdir(const char* path) { return Result(RemoveDirectoryW(FromAnsi(path).c_str())); }
int _wrmdir(const WCHAR* path) { return Result(RemoveDirectoryW(FromWide(path).c_str())); }

}  // namespace crt
