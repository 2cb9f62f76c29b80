// Starting outside programs and waiting for them: a library entry through the system's runner
// (RUNDLL32.EXE, or RUNDLL.EXE for 16-bit entries) and a program with its arguments.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

// 0 (nothing started) when the path is null or the file does not exist, or the runner cannot be
// started; otherwise runs "<system folder>\RUNDLL32.EXE "path",entry", waits up to timeoutMs and
// returns 1.
int BtRunDll(const char* entryName, const char* libraryPath, DWORD timeoutMs, WORD sixteenBit);
// 0 when the path is null, path and arguments together are longer than 256 characters, the file
// does not exist or the process cannot be started. Otherwise runs ""path" arguments", waits up to
// timeoutMs and returns 1; the exit code is stored (when asked) only for an INFINITE wait, else 0.
int BtRunProgram(const char* programPath, const char* arguments, DWORD timeoutMs, DWORD* exitCode);

}  // namespace tarnwell
