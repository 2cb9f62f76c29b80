// Processes of the machine: handles to them (waitable: signalled when the process has ended),
// their exit codes and their end. Starting programs is process_calls.h.
//
// Every process of the machine has a record in the machine's process table (machine_segment.h):
// one started through CreateProcess from the start, any other from its first call that needs the
// machine (StartProgram does that first thing). The record keeps the process's full 32-bit exit
// code for GetExitCodeProcess, also when the process was killed, as long as a handle to it is
// open; the host's exit status is 0 for exit code 0 and 1 for any other.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/waits.h"

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// A handle to the process of that id (running, or ended while a handle to it is open); NULL
// with ERROR_INVALID_PARAMETER when there is none.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// STILL_ACTIVE (259) while the process runs, then its exit code.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Ends the process with that exit code (the caller's own too, at once). FALSE with
// ERROR_ACCESS_DENIED for a process that has ended.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// Records the exit code and ends the calling process (standard streams flushed; no static
// destructors run, as none of a program's own run on Windows).
[[noreturn]] void ExitProcess(UINT exitCode);

namespace platform::kernel {

// For a program's main: records its 32-bit exit code in the process table and returns the host
// exit status to return from main (0 for 0, else 1):   return platform::kernel::EndProgram(code);
int EndProgram(DWORD exitCode);

}  // namespace platform::kernel
