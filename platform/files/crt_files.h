// The C run-time file calls as the Windows C library gives them, over Windows paths of the
// machine's drive: callers use crt::fopen and friends by name. Each sets errno as that library
// does and leaves the Windows error in the last error. Streams are real FILE*s closed by fclose;
// they open with the sharing of fopen on Windows (others may read and write, not delete), and
// without "b" they are text streams: "\n" is written as "\r\n", "\r\n" reads as "\n" and Ctrl-Z
// ends the input.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/base/types.h"

namespace crt {

FILE* fopen(const char* path, const char* mode);
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
int remove(const char* path);
int _wremove(const WCHAR* path);
int _unlink(const char* path);
int _wunlink(const WCHAR* path);
int rename(const char* oldName, const char* newName);
int _wrename(const WCHAR* oldName, const WCHAR* newName);
// mode: 0 exists, 2 writable, 4 readable, 6 both.
int _access(const char* path, int mode);
int _waccess(const WCHAR* path, int mode);
int _mkdir(const char* path);
int _wmkdir(const WCHAR* path);
int _rmdir(const char* path);
int _wrmdir(const WCHAR* path);

// The file status of the C library's _stat, _wstat and _fstat (_stat64i32, the form with 64-bit
// times that the library has used by default since 2005): times in seconds since 1970-01-01 UTC; st_mode
// holds _S_IFDIR or _S_IFREG with _S_IREAD, and _S_IWRITE unless the file is read-only; st_dev
// and st_rdev are the drive's number (2 for C:); st_ino, st_uid and st_gid are 0, st_nlink 1.
inline constexpr unsigned short _S_IFDIR = 0x4000;
inline constexpr unsigned short _S_IFREG = 0x8000;
inline constexpr unsigned short _S_IREAD = 0x0100;
inline constexpr unsigned short _S_IWRITE = 0x0080;
struct _stat64i32 {
  std::uint32_t st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  std::uint32_t st_rdev;
  std::int32_t st_size;  // the low 32 bits of the size, as that form carries it
  std::int64_t st_atime64;  // st_atime, st_mtime and st_ctime are the host C library's macros
  std::int64_t st_mtime64;
  std::int64_t st_ctime64;  // the creation time, as on Windows
};
// 0, or -1 with errno ENOENT for a path that names nothing (EINVAL for a null argument).
int _stat(const char* path, struct _stat64i32* buffer);
int _wstat(const WCHAR* path, struct _stat64i32* buffer);
// The descriptor of a stream from fopen or _wfopen; -1 with errno EINVAL for any other.
int _fileno(FILE* stream);
// The status of a descriptor from _fileno while its stream is open; -1 with errno EBADF otherwise.
int _fstat(int fd, struct _stat64i32* buffer);

// errno as the Windows C library sets it for a Windows error.
int ErrnoFromWinError(DWORD error);

}  // namespace crt
