#include "platform/files/file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/attributes.h"
#include "platform/files/file_calls.h"
#include "platform/files/files.h"
#include "platform/files/host_errors.h"

namespace platform::files {

FileObject::~FileObject() {
  if (written_) MarkArchive(fd_);
  close(fd_);
}

namespace {

constexpr DWORD kReadData = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteData = FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kAttributeFlags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

int HostFlags(DWORD access, bool directory) {
  if (directory) return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  bool reads = access & kReadData;
  bool writes = access & kWriteData;
  int flags = O_CLOEXEC | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
  if ((access & FILE_APPEND_DATA) && !(access & FILE_WRITE_DATA)) flags |= O_APPEND;
  return flags;
}

std::shared_ptr<FileObject> Failed(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

std::shared_ptr<FileObject> OpenFileObject(const std::u16string& path, DWORD desiredAccess, DWORD shareMode,
                                           DWORD disposition, DWORD flagsAndAttributes, bool* existed) {
  *existed = false;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Failed(ERROR_INVALID_PARAMETER);
  DWORD access = ExpandAccess(desiredAccess);
  if (disposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA)) return Failed(ERROR_INVALID_PARAMETER);
  HostPath target;
  if (!Resolve(path, PathUse::kFile, &target)) return nullptr;
  DWORD newAttributes = (flagsAndAttributes & kAttributeFlags) | FILE_ATTRIBUTE_ARCHIVE;

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (target.exists) {
      *existed = true;
      FileState state;
      if (DWORD err = ReadFileState(target.host, target.isRoot, &state); err != ERROR_SUCCESS) return Failed(err);
      if (disposition == CREATE_NEW) return Failed(ERROR_FILE_EXISTS);
      if (state.directory) {
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
            disposition == TRUNCATE_EXISTING)
          return Failed(ERROR_ACCESS_DENIED);
      } else if (target.trailingSeparator) {
        return Failed(ERROR_INVALID_NAME);
      }
      bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
      if ((state.attributes & FILE_ATTRIBUTE_READONLY) && !state.directory &&
          ((access & (kWriteData | DELETE)) || replaces))
        return Failed(ERROR_ACCESS_DENIED);
      // Replacing a hidden or system file must name those attributes again.
      DWORD kept = state.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      if (disposition == CREATE_ALWAYS && (kept & ~flagsAndAttributes)) return Failed(ERROR_ACCESS_DENIED);

      int fd = open(target.host.c_str(), HostFlags(access, state.directory));
      if (fd < 0) return Failed(WinErrorFromErrno(errno));
      std::unique_ptr<ShareLease> lease;
      if (DWORD err = AcquireShare(target.host, access, shareMode, &lease); err != ERROR_SUCCESS) {
        close(fd);
        return Failed(err);
      }
      auto object = std::make_shared<FileObject>(fd, access, state.directory, std::move(lease));
      if (replaces) {
        if (ftruncate(fd, 0) != 0) return Failed(WinErrorFromErrno(errno));
        if (disposition == CREATE_ALWAYS) WriteAttributes(fd, newAttributes);
        object->MarkWritten();
      }
      return object;
    }

    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return Failed(ERROR_FILE_NOT_FOUND);
    if (target.isRoot || target.trailingSeparator) return Failed(ERROR_INVALID_NAME);
    int fd = open(target.host.c_str(), HostFlags(access, false) | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      int e = errno;
      if (e == EEXIST && disposition != CREATE_NEW) {  // made meanwhile by someone else: open it
        target.exists = true;
        continue;
      }
      return Failed(e == EEXIST ? ERROR_FILE_EXISTS : e == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(e));
    }
    std::unique_ptr<ShareLease> lease;
    AcquireShare(target.host, access, shareMode, &lease);
    if (newAttributes != FILE_ATTRIBUTE_ARCHIVE) WriteAttributes(fd, newAttributes);
    return std::make_shared<FileObject>(fd, access, false, std::move(lease));
  }
  return Failed(ERROR_SHARING_VIOLATION);
}

}  // namespace platform::files
