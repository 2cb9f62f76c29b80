// DeleteFile, MoveFile(Ex) and CopyFile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/api_text.h"
#include "platform/files/file_calls.h"
#include "platform/files/files.h"
#include "platform/files/host_errors.h"
#include "platform/files/host_io.h"
#include "platform/files/share_modes.h"

namespace {

using namespace platform::files;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

BOOL DeletePath(const std::u16string& path) {
  HostPath target;
  FileState state;
  if (!ResolveExisting(path, &target, &state)) return FALSE;
  if (state.directory || (state.attributes & FILE_ATTRIBUTE_READONLY)) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD err = CheckShare(target.host, DELETE, kShareAll); err != ERROR_SUCCESS) return Fail(err);
  if (unlink(target.host.c_str()) != 0) return Fail(WinErrorFromErrno(errno));
  return TRUE;
}

BOOL MovePath(const std::u16string& from, const std::u16string& to, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_ACCESS_DENIED);  // needs the administrator
  HostPath source;
  FileState sourceState;
  if (!ResolveExisting(from, &source, &sourceState)) return FALSE;
  if (source.isRoot) return Fail(ERROR_ACCESS_DENIED);
  HostPath dest;
  if (!Resolve(to, PathUse::kFile, &dest)) return FALSE;
  if (dest.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD err = CheckShare(source.host, DELETE, kShareAll); err != ERROR_SUCCESS) return Fail(err);

  std::filesystem::path destHost = dest.host;
  bool replace = false;
  if (dest.exists) {
    if (SameFile(source.host, dest.host)) {
      // The same item under another spelling: a change of case, or nothing to do.
      destHost = dest.host.parent_path() / HostName(dest.written);
      if (destHost == source.host) return TRUE;
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      FileState destState;
      if (DWORD err = ReadFileState(dest.host, false, &destState); err != ERROR_SUCCESS) return Fail(err);
      if (destState.directory || sourceState.directory || (destState.attributes & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED);
      if (DWORD err = CheckShare(dest.host, DELETE, kShareAll); err != ERROR_SUCCESS) return Fail(err);
      replace = true;
    }
  }
  int rc = replace ? rename(source.host.c_str(), destHost.c_str())
                   : renameat2(AT_FDCWD, source.host.c_str(), AT_FDCWD, destHost.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    int e = errno;
    if (e == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (e == EINVAL) return Fail(ERROR_SHARING_VIOLATION);  // a folder moved into itself
    if (e == ENOENT || e == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
    return Fail(WinErrorFromErrno(e));
  }
  if (flags & MOVEFILE_WRITE_THROUGH) sync();
  return TRUE;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return close(fd);
  }

 private:
  int fd_;
};

DWORD CopyData(int in, int out) {
  char buffer[65536];
  while (true) {
    ssize_t n = ReadSome(in, buffer, sizeof buffer);
    if (n < 0) return WinErrorFromErrno(errno);
    if (n == 0) return ERROR_SUCCESS;
    if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) return WinErrorFromErrno(errno);
  }
}

BOOL CopyPath(const std::u16string& from, const std::u16string& to, BOOL failIfExists) {
  HostPath source;
  FileState sourceState;
  if (!ResolveExisting(from, &source, &sourceState)) return FALSE;
  if (sourceState.directory) return Fail(ERROR_ACCESS_DENIED);
  HostPath dest;
  if (!Resolve(to, PathUse::kFile, &dest)) return FALSE;
  if (dest.isRoot || dest.trailingSeparator) return Fail(dest.isRoot ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
  if (dest.exists) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (SameFile(source.host, dest.host)) return Fail(ERROR_SHARING_VIOLATION);
    FileState destState;
    if (DWORD err = ReadFileState(dest.host, false, &destState); err != ERROR_SUCCESS) return Fail(err);
    if (destState.directory || (destState.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)))
      return Fail(ERROR_ACCESS_DENIED);
    if (DWORD err = CheckShare(dest.host, GENERIC_WRITE, 0); err != ERROR_SUCCESS) return Fail(err);
  }
  if (DWORD err = CheckShare(source.host, GENERIC_READ, kShareAll); err != ERROR_SUCCESS) return Fail(err);

  Descriptor in(open(source.host.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Fail(WinErrorFromErrno(errno));
  int createFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (dest.exists ? 0 : O_EXCL);
  Descriptor out(open(dest.host.c_str(), createFlags, 0666));
  if (out.get() < 0) {
    int e = errno;
    return Fail(e == EEXIST ? ERROR_FILE_EXISTS : e == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(e));
  }
  DWORD err = CopyData(in.get(), out.get());
  if (out.Release() != 0 && err == ERROR_SUCCESS) err = WinErrorFromErrno(errno);
  if (err != ERROR_SUCCESS) {
    unlink(dest.host.c_str());  // no half-copied file is left behind
    return Fail(err);
  }
  WriteTimes(dest.host, nullptr, nullptr, &sourceState.lastWrite);
  WriteAttributes(dest.host, (sourceState.attributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE);
  return TRUE;
}

}  // namespace

BOOL DeleteFileA(LPCSTR fileName) { return DeletePath(FromAnsi(fileName)); }
BOOL DeleteFileW(LPCWSTR fileName) { return DeletePath(FromWide(fileName)); }

BOOL MoveFileA(LPCSTR existing, LPCSTR newName) { return MovePath(FromAnsi(existing), FromAnsi(newName), 0); }
BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName) { return MovePath(FromWide(existing), FromWide(newName), 0); }
BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
  return MovePath(FromAnsi(existing), FromAnsi(newName), flags);
}
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  return MovePath(FromWide(existing), FromWide(newName), flags);
}

BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
  return CopyPath(FromAnsi(existing), FromAnsi(newName), failIfExists);
}
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists) {
  return CopyPath(FromWide(existing), FromWide(newName), failIfExists);
}
