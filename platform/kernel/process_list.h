// Lists of the machine's running processes: the tool-help snapshot (CreateToolhelp32Snapshot,
// Process32First/Next) and EnumProcesses. A process's executable name is the file name of its
// program's Windows path ("Tarnwell.exe").
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/handles.h"

inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x00000001;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;

// PROCESSENTRY32 (ANSI) and PROCESSENTRY32W: one layout, the name in the form's characters.
template <class Char>
struct ProcessEntryOf {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  Char szExeFile[MAX_PATH];
};
using PROCESSENTRY32 = ProcessEntryOf<CHAR>;
using PROCESSENTRY32W = ProcessEntryOf<WCHAR>;
using LPPROCESSENTRY32 = PROCESSENTRY32*;
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

// A snapshot of the processes running now (with TH32CS_SNAPPROCESS; other parts of a snapshot
// are empty). Closed with CloseHandle; INVALID_HANDLE_VALUE on failure.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first or next process of the snapshot; FALSE with ERROR_NO_MORE_FILES after the last, with
// ERROR_BAD_LENGTH when dwSize is smaller than the record.
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);

// The ids of the running processes, as many as fit in `bytes`; *bytesReturned tells how many
// bytes were filled.
BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned);
