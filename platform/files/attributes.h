// What Windows knows of a file beyond its data: attributes and the three times.
//
// Where they are kept: a file's FILE_ATTRIBUTE_READONLY is the host file's owner-write permission
// bit (cleared = read-only), so the host sees it too. Every other attribute (HIDDEN, SYSTEM,
// ARCHIVE, TEMPORARY, OFFLINE, NOT_CONTENT_INDEXED, and READONLY of a folder, which must not stop
// the host from writing into it) and a creation time set through SetFileTime live in the extended
// attribute "user.tarnwell.dos": a little-endian 32-bit attribute word, optionally followed by a
// little-endian 64-bit FILETIME. It moves with the file on rename. Without it a file shows
// ARCHIVE (as a file copied onto a Windows volume does) and a folder shows no attribute; the
// creation time then is the host's birth time, or the last change when the host has none.
#pragma once

#include <filesystem>

#include "platform/base/types.h"

namespace platform::files {

struct FileState {
  bool directory = false;
  ULONGLONG size = 0;
  DWORD attributes = 0;  // as GetFileAttributes answers (FILE_ATTRIBUTE_NORMAL when none)
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
};

// Each call names the file by its host path or by an open descriptor of it.

// ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND / the host's error.
DWORD ReadFileState(const std::filesystem::path& host, bool isRoot, FileState* out);
DWORD ReadFileState(int fd, FileState* out);

// Stores the settable attributes (FILE_ATTRIBUTE_NORMAL alone clears them all).
DWORD WriteAttributes(const std::filesystem::path& host, DWORD attributes);
DWORD WriteAttributes(int fd, DWORD attributes);

// Sets the times given (null, a zero FILETIME or all ones leaves a time as it is).
DWORD WriteTimes(const std::filesystem::path& host, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
DWORD WriteTimes(int fd, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

// Marks a file as changed since the last backup (ARCHIVE), as the file system does on writes.
void MarkArchive(int fd);

inline constexpr DWORD kSettableAttributes = 0x0001 | 0x0002 | 0x0004 | 0x0020 | 0x0100 | 0x1000 | 0x2000;

FILETIME FileTimeFromHost(std::int64_t seconds, long nanoseconds);

}  // namespace platform::files
