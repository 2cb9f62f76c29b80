// CreateDirectory and RemoveDirectory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/api_text.h"
#include "platform/files/drive.h"
#include "platform/files/file_calls.h"
#include "platform/files/files.h"
#include "platform/files/host_errors.h"
#include "platform/files/share_modes.h"

namespace {

using namespace platform::files;

BOOL CreateDirectoryPath(const std::u16string& path) {
  HostPath target;
  if (!Resolve(path, PathUse::kCreateDirectory, &target)) return FALSE;
  if (target.isRoot) return Fail(ERROR_ACCESS_DENIED);
  // Names match without regard to case, so C:\m is taken once C:\M exists.
  if (target.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (mkdir(target.host.c_str(), 0777) != 0) {
    int e = errno;
    // The folder itself is what is being made, so ENOENT or ENOTDIR concerns the path above it.
    return Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(e));
  }
  return TRUE;
}

BOOL RemoveDirectoryPath(const std::u16string& path) {
  HostPath target;
  FileState state;
  if (!ResolveExisting(path, &target, &state)) return FALSE;
  if (target.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!state.directory) return Fail(ERROR_DIRECTORY);
  // The host's rmdir knows nothing of this attribute, so it has to be tested first.
  if (state.attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  // The process holds its current directory open, so it cannot go.
  HostPath current;
  // Host paths are compared, so the caller's spelling does not matter. A current directory deeper
  // inside needs no test: the folder is then not empty and rmdir refuses it.
  if (ResolvePath(CurrentDirectory(), PathUse::kFile, &current) == ERROR_SUCCESS && current.host == target.host)
    return Fail(ERROR_SHARING_VIOLATION);
  // Offers all three kinds of sharing, so that a refusal stems from how the folder is already
  // open.
  if (DWORD err = CheckShare(target.host, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
      err != ERROR_SUCCESS)
    return Fail(err);
  if (rmdir(target.host.c_str()) != 0) {
    int e = errno;
    // POSIX lets rmdir report a folder with entries as EEXIST or ENOTEMPTY; EEXIST is caught here
    // because elsewhere it means a name already taken.
    return Fail(e == EEXIST ? ERROR_DIR_NOT_EMPTY : WinErrorFromErrno(e));
  }
  return TRUE;
}

}  // namespace

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) { return CreateDirectoryPath(FromAnsi(pathName)); }
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) { return CreateDirectoryPath(FromWide(pathName)); }
BOOL RemoveDirectoryA(LPCSTR pathName) { return RemoveDirectoryPath(FromAnsi(pathName)); }
BOOL RemoveDirectoryW(LPCWSTR pathName) { return RemoveDirectoryPath(FromWide(pathName)); }
