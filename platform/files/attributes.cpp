/*
 * Maps DOS attributes and file times onto a host file. What the host can hold goes into its mode
 * bits and timestamps; the other attributes and a creation time set by a caller go into a small
 * record in an extended attribute. ReadState merges both sources, and the write functions read the
 * record first so that changing one part keeps the other. Node lets the same code serve a path and
 * an open descriptor.
 */
#include "platform/files/attributes.h"

#include "platform/base/calendar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/files/files.h"
#include "platform/files/host_errors.h"

namespace platform::files {

namespace {

constexpr char kStoreName[] = "user.tarnwell.dos";
constexpr std::int64_t kUnixEpoch = calendar::kUnixEpochTicks;

// A file named by its host path, or by an open descriptor.
struct Node {
  // Used only while fd is negative. It points into the caller's path, so a Node must not outlive
  // that path.
  const char* path = nullptr;
  int fd = -1;

  ssize_t GetStore(void* buf, std::size_t size) const {
    return fd >= 0 ? fgetxattr(fd, kStoreName, buf, size) : getxattr(path, kStoreName, buf, size);
  }
  int SetStore(const void* buf, std::size_t size) const {
    return fd >= 0 ? fsetxattr(fd, kStoreName, buf, size, 0) : setxattr(path, kStoreName, buf, size, 0);
  }
  int Stat(struct statx* sx) const {
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    return fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, mask, sx) : statx(AT_FDCWD, path, 0, mask, sx);
  }
  int SetTimes(const timespec times[2]) const {
    return fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, path, times, 0);
  }
  int SetMode(mode_t mode) const { return fd >= 0 ? fchmod(fd, mode) : chmod(path, mode); }
};

// The record is 4 bytes of attributes, followed by 8 bytes of creation time if one was set, both
// little-endian.
struct StoredRecord {
  bool present = false;
  DWORD attributes = 0;
  bool hasCreation = false;
  ULONGLONG creation = 0;
};

StoredRecord ReadRecord(const Node& node) {
  StoredRecord r;
  std::uint8_t buf[12];
  ssize_t n = node.GetStore(buf, sizeof buf);
  // A failed read returns -1 and lands here too, so a file without the attribute, or on a host
  // file system that lacks support, simply has no record.
  if (n < 4) return r;
  r.present = true;
  r.attributes = bytes::LoadU32Le(buf);
  if (n >= 12) {
    r.hasCreation = true;
    r.creation = bytes::LoadU64Le(buf + 4);
  }
  return r;
}

DWORD WriteRecord(const Node& node, const StoredRecord& r) {
  std::uint8_t buf[12];
  bytes::StoreU32Le(buf, r.attributes);
  std::size_t size = 4;
  if (r.hasCreation) {
    bytes::StoreU64Le(buf + 4, r.creation);
    size = 12;
  }
  if (node.SetStore(buf, size) != 0) return WinErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

FILETIME Split(ULONGLONG v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

ULONGLONG Join(const FILETIME& ft) {
  return static_cast<ULONGLONG>(ft.dwLowDateTime) | (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32);
}

timespec HostTime(const FILETIME& ft) {
  std::int64_t v = static_cast<std::int64_t>(Join(ft)) - kUnixEpoch;
  std::int64_t sec = v / 10000000;
  std::int64_t rem = v % 10000000;
  // Division rounds toward zero, but the nanoseconds must not be negative. One tick before the
  // Unix epoch, v = -1, gives sec 0 and rem -1, which becomes sec -1 and 999999900 nanoseconds.
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  return timespec{static_cast<time_t>(sec), static_cast<long>(rem * 100)};
}

}  // namespace

FILETIME FileTimeFromHost(std::int64_t seconds, long nanoseconds) {
  std::int64_t v = kUnixEpoch + seconds * 10000000 + nanoseconds / 100;
  // Times before the start of FILETIME's range are held at zero, because the value is unsigned.
  return Split(static_cast<ULONGLONG>(v < 0 ? 0 : v));
}

namespace {

DWORD ReadState(const Node& node, bool isRoot, FileState* out) {
  struct statx sx;
  if (node.Stat(&sx) != 0) {
    int e = errno;
    return e == ENOTDIR ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(e);
  }
  *out = FileState{};
  out->directory = S_ISDIR(sx.stx_mode);
  out->size = out->directory ? 0 : sx.stx_size;
  out->lastAccess = FileTimeFromHost(sx.stx_atime.tv_sec, static_cast<long>(sx.stx_atime.tv_nsec));
  out->lastWrite = FileTimeFromHost(sx.stx_mtime.tv_sec, static_cast<long>(sx.stx_mtime.tv_nsec));
  // Not every host file system reports a birth time; the last write time stands in for it, and a
  // stored creation time overrides either.
  if (sx.stx_mask & STATX_BTIME)
    out->creation = FileTimeFromHost(sx.stx_btime.tv_sec, static_cast<long>(sx.stx_btime.tv_nsec));
  else
    out->creation = out->lastWrite;

  StoredRecord r = ReadRecord(node);
  if (r.hasCreation) out->creation = Split(r.creation);
  DWORD attributes = 0;
  if (isRoot) {
    attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  } else if (r.present) {
    attributes = r.attributes & kSettableAttributes;
  } else if (!out->directory) {
    attributes = FILE_ATTRIBUTE_ARCHIVE;
  }
  if (out->directory) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    // For files the owner's write bit decides read-only, so a chmod made on the host shows up
    // here. Directories keep the stored bit instead.
    attributes &= ~FILE_ATTRIBUTE_READONLY;
    if (!(sx.stx_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL is valid only when no other attribute is set.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  }
  out->attributes = attributes;
  return ERROR_SUCCESS;
}

DWORD WriteAttributesOf(const Node& node, DWORD attributes) {
  struct statx sx;
  if (node.Stat(&sx) != 0) return WinErrorFromErrno(errno);
  attributes &= kSettableAttributes;
  bool directory = S_ISDIR(sx.stx_mode);
  if (!directory) {
    mode_t mode = sx.stx_mode & 07777;
    // Read-only takes the write bits from everyone, 0664 becoming 0444; clearing it gives only the
    // owner's back, 0444 becoming 0644.
    mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                                                           : (mode | S_IWUSR);
    if (wanted != mode && node.SetMode(wanted) != 0) return WinErrorFromErrno(errno);
    attributes &= ~FILE_ATTRIBUTE_READONLY;
  }
  StoredRecord r = ReadRecord(node);
  // The values ReadState assumes without a record. A request that matches them writes nothing, so
  // plain files get no extended attribute.
  DWORD current = r.present ? r.attributes : (directory ? 0 : FILE_ATTRIBUTE_ARCHIVE);
  if (current == attributes) return ERROR_SUCCESS;
  r.present = true;
  r.attributes = attributes;
  return WriteRecord(node, r);
}

DWORD WriteTimesOf(const Node& node, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  // Null, zero and all ones each mean that the time is to be left alone.
  auto given = [](const FILETIME* ft) { return ft && Join(*ft) != 0 && Join(*ft) != ~0ULL; };
  if (given(lastAccess) || given(lastWrite)) {
    timespec times[2];
    times[0] = given(lastAccess) ? HostTime(*lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = given(lastWrite) ? HostTime(*lastWrite) : timespec{0, UTIME_OMIT};
    if (node.SetTimes(times) != 0) return WinErrorFromErrno(errno);
  }
  if (given(creation)) {
    StoredRecord r = ReadRecord(node);
    // A record replaces the default attributes in ReadState, so a new one has to carry them;
    // otherwise setting a creation time would strip ARCHIVE from a file.
    if (!r.present) {
      struct statx sx;
      if (node.Stat(&sx) != 0) return WinErrorFromErrno(errno);
      r.attributes = S_ISDIR(sx.stx_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
      r.present = true;
    }
    r.hasCreation = true;
    r.creation = Join(*creation);
    return WriteRecord(node, r);
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ReadFileState(const std::filesystem::path& host, bool isRoot, FileState* out) {
  return ReadState(Node{host.c_str(), -1}, isRoot, out);
}
DWORD ReadFileState(int fd, FileState* out) { return ReadState(Node{nullptr, fd}, false, out); }

DWORD WriteAttributes(const std::filesystem::path& host, DWORD attributes) {
  return WriteAttributesOf(Node{host.c_str(), -1}, attributes);
}
DWORD WriteAttributes(int fd, DWORD attributes) { return WriteAttributesOf(Node{nullptr, fd}, attributes); }

DWORD WriteTimes(const std::filesystem::path& host, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  return WriteTimesOf(Node{host.c_str(), -1}, creation, lastAccess, lastWrite);
}
DWORD WriteTimes(int fd, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  return WriteTimesOf(Node{nullptr, fd}, creation, lastAccess, lastWrite);
}

void MarkArchive(int fd) {
  Node node{nullptr, fd};
  StoredRecord r = ReadRecord(node);
  // A file without a record already reads as ARCHIVE, so only a record that lacks the bit needs a
  // write.
  if (!r.present || (r.attributes & FILE_ATTRIBUTE_ARCHIVE)) return;
  r.attributes |= FILE_ATTRIBUTE_ARCHIVE;
  WriteRecord(node, r);
}

}  // namespace platform::files
