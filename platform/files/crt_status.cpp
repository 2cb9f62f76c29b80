// The C run-time's file status: _stat, _wstat and _fstat.
#include <cerrno>

#include "platform/base/errors.h"
#include "platform/files/api_text.h"
#include "platform/files/attributes.h"
#include "platform/files/crt_files.h"
#include "platform/files/crt_stream_table.h"
#include "platform/files/files.h"

namespace {

using platform::files::FileState;

// Seconds since 1970-01-01 UTC of a FILETIME (100 ns units since 1601-01-01).
std::int64_t UnixSeconds(const FILETIME& time) {
  constexpr std::int64_t kEpochDifference = 11644473600;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const auto ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // Divided while unsigned but subtracted once signed, so a time before 1970 comes out negative: a
  // zero FILETIME gives -11644473600. Fractions of a second are dropped.
  return static_cast<std::int64_t>(ticks / 10000000) - kEpochDifference;
}

// Shared by the path and descriptor calls, so both build the status alike. A writable file gets
// st_mode 0x8180, a read-only one 0x8100.
void FillStatus(const FileState& state, struct crt::_stat64i32* out) {
  *out = {};
  out->st_dev = out->st_rdev = 2;  // C:
  out->st_mode = static_cast<unsigned short>((state.directory ? crt::_S_IFDIR : crt::_S_IFREG) | crt::_S_IREAD);
  if (!(state.attributes & FILE_ATTRIBUTE_READONLY)) out->st_mode |= crt::_S_IWRITE;
  out->st_nlink = 1;
  // A file of 5 GiB (5368709120 bytes) shows 1073741824 here.
  out->st_size = static_cast<std::int32_t>(state.size);
  out->st_atime64 = UnixSeconds(state.lastAccess);
  out->st_mtime64 = UnixSeconds(state.lastWrite);
  out->st_ctime64 = UnixSeconds(state.creation);
}

int StatPath(const std::u16string& path, struct crt::_stat64i32* out) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    // Any failure of the query counts as ENOENT; the last error keeps the finer reason.
    errno = ENOENT;
    return -1;
  }
  FileState state;
  state.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  state.size = state.directory ? 0 : (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  state.attributes = data.dwFileAttributes;
  state.creation = data.ftCreationTime;
  state.lastAccess = data.ftLastAccessTime;
  state.lastWrite = data.ftLastWriteTime;
  FillStatus(state, out);
  return 0;
}

}  // namespace

namespace crt {

int _stat(const char* path, struct _stat64i32* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  return StatPath(platform::files::FromAnsi(path), buffer);
}

int _wstat(const WCHAR* path, struct _stat64i32* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  return StatPath(platform::files::FromWide(path), buffer);
}

int _fstat(int fd, struct _stat64i32* buffer) {
  if (!buffer) {
    errno = EINVAL;
    return -1;
  }
  // Holding the shared pointer keeps the file object alive while its state is read, even if
  // another thread closes the stream meanwhile. Bytes still in the stream's buffer have not
  // reached the file and are not in its size.
  const auto file = platform::files::StreamFileOfDescriptor(fd);
  FileState state;
  if (!file || platform::files::ReadFileState(file->fd(), &state) != ERROR_SUCCESS) {
    errno = EBADF;
    return -1;
  }
  FillStatus(state, buffer);
  return 0;
}

}  // namespace crt
