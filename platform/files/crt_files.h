// The C run-time file calls as the Windows C library gives them, over Windows paths of the
// machine's drive: callers use crt::fopen and friends by name. Each sets errno as that library
// does and leaves the Windows error in the last error. Streams are real FILE*s closed by fclose;
// they open with the sharing of fopen on Windows (others may read and write, not delete), and
// without "b" they are text streams: "\n" is written as "\r\n", "\r\n" reads as "\n" and Ctrl-Z
// ends the input.
#pragma once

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

// errno as the Windows C library sets it for a Windows error.
int ErrnoFromWinError(DWORD error);

}  // namespace crt
