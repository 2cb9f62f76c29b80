// Starting programs of the machine: CreateProcess, WinExec, the command line and start-up
// information a program was given. ShellExecute is shell_execute.h; handles, exit codes and the
// end of processes are processes.h.
//
// A Windows program path maps to a host program through the machine's program registry
// (program_registry.h). The child gets the command line split as a Windows program's C run-time
// splits it (its argv), and, once its main calls platform::processes::StartProgram, the Windows
// command line, its own Windows path (GetModuleFileName), the current directory and the
// environment variables given here. Handles are not inherited; standard handles are the
// caller's own (STARTF_USESTDHANDLES is not offered).
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/processes.h"
#include "platform/kernel/show_commands.h"
#include "platform/kernel/threads.h"

inline constexpr DWORD DEBUG_PROCESS = 0x00000001;
inline constexpr DWORD DEBUG_ONLY_THIS_PROCESS = 0x00000002;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_USESIZE = 0x00000002;
inline constexpr DWORD STARTF_USEPOSITION = 0x00000004;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

// STARTUPINFOA and STARTUPINFOW: one layout, texts in the form's characters.
template <class Char>
struct StartupInfoOf {
  DWORD cb;
  Char* lpReserved;
  Char* lpDesktop;
  Char* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using STARTUPINFOA = StartupInfoOf<CHAR>;
using STARTUPINFOW = StartupInfoOf<WCHAR>;
using LPSTARTUPINFOA = STARTUPINFOA*;
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // stands for the process's first thread: signalled when the process ends
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Errors: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND (no such program), ERROR_BAD_EXE_FORMAT
// (a file that is no registered program), ERROR_DIRECTORY (a bad current directory),
// ERROR_NOT_SUPPORTED (CREATE_SUSPENDED, debugging, standard handles), ERROR_INVALID_PARAMETER.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// Above 31 when the program started; else 0 (out of resources), ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND or ERROR_BAD_FORMAT.
UINT WinExec(LPCSTR commandLine, UINT showCommand);

// The command line this program was started with (the program included).
LPSTR GetCommandLineA();
LPWSTR GetCommandLineW();
// The show request and flags this program was started with.
void GetStartupInfoA(LPSTARTUPINFOA startupInfo);
void GetStartupInfoW(LPSTARTUPINFOW startupInfo);

namespace platform::processes {

// The first call of a program's main: takes what the process that started it handed over (the
// Windows command line, the program's Windows path, the current directory, the environment) and
// enters the machine's process table. Call it before the program starts other threads; end main
// with `return platform::kernel::EndProgram(exitCode);` (processes.h).
void StartProgram();

}  // namespace platform::processes
