// ShellExecute and ShellExecuteEx, for starting programs: the verb "open" (or none, or "runas")
// on a program file (.exe, .com). The same verbs on an existing document or shortcut, or on a URL,
// are recorded in <root>/shell/opened.log for tests and succeed (no program on this machine
// opens them). Other verbs would need file associations, which this machine does not keep: they
// fail with SE_ERR_NOASSOC (ERROR_NO_ASSOCIATION).
#pragma once

#include <string_view>

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/show_commands.h"

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_SHARE = 26;
inline constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
inline constexpr int SE_ERR_DDETIMEOUT = 28;
inline constexpr int SE_ERR_DDEFAIL = 29;
inline constexpr int SE_ERR_DDEBUSY = 30;
inline constexpr int SE_ERR_NOASSOC = 31;
inline constexpr int SE_ERR_DLLNOTFOUND = 32;

inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;

// SHELLEXECUTEINFOA and SHELLEXECUTEINFOW: one layout, texts in the form's characters.
template <class Char>
struct ShellExecuteInfoOf {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  const Char* lpVerb;
  const Char* lpFile;
  const Char* lpParameters;
  const Char* lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  const Char* lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
};
using SHELLEXECUTEINFOA = ShellExecuteInfoOf<CHAR>;
using SHELLEXECUTEINFOW = ShellExecuteInfoOf<WCHAR>;

// Above 32 when the program started, else an SE_ERR_ code (or ERROR_BAD_FORMAT, 11), as an
// HINSTANCE. The program's command line is the file's full path in quotes and the parameters;
// `directory` is its current directory.
HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show);
// TRUE when the program started (hProcess set with SEE_MASK_NOCLOSEPROCESS); FALSE with the last
// error set. hInstApp gets ShellExecute's result either way.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

namespace platform::processes {

// No program on this machine opens documents, shortcuts or URLs or carries out a shell verb: what
// was asked is written to <root>/shell/opened.log, one line each
// ("verb<TAB>target<TAB>parameters<TAB>directory", line breaks as spaces), for tests to read.
void RecordShellOpened(std::u16string_view verb, std::u16string_view target, std::u16string_view parameters,
                       std::u16string_view directory);

}  // namespace platform::processes
