// The Windows folder, the system folder, the running program's path and the process's Windows
// environment (%SystemRoot%, %USERPROFILE%, %APPDATA%, %TEMP%, %ProgramFiles% ...).
#pragma once

#include <string>

#include "platform/base/types.h"

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// The running program (module null): its Windows path, cut to size - 1 characters with
// ERROR_INSUFFICIENT_BUFFER when the buffer is short. Other modules: 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// Variables compared without case. Get: the length when it fits, else the size needed; 0 with
// ERROR_ENVVAR_NOT_FOUND when absent. Set with a null value removes the variable.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// Replaces each %name% of a defined variable by its value (others stay as written); returns the
// size of the result with its terminator, written only when it fits.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

namespace platform::files {

// The Windows path of the running program. By default
// "C:\Program Files\Corvane\Tarnwell\<program name>.exe"; the process layer sets it.
std::u16string ModulePath();
void SetModulePath(std::u16string path);

}  // namespace platform::files
