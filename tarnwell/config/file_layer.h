// The file layer of the object-exchange, printing and synchronisation code: every file access of
// those goes through these bt* functions, which take whole wide paths, hide whether the platform
// has the wide file calls, and report failures as the small file codes that those protocols pass
// to their peers. Names that peers send are checked by the code that receives them, before they
// become part of a path.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/base/types.h"

namespace tarnwell {

// File-layer results (btMapError).
inline constexpr BYTE BT_FILE_OK = 0;
inline constexpr BYTE BT_FILE_IN_USE = 1;           // sharing or lock violation, drive locked
inline constexpr BYTE BT_FILE_BAD_NAME = 2;         // invalid name, bad path name
inline constexpr BYTE BT_FILE_ACCESS_DENIED = 3;    // access denied, current folder, write protected
inline constexpr BYTE BT_FILE_TOO_MANY_OPEN = 4;    // too many open files, sharing buffer exceeded
inline constexpr BYTE BT_FILE_NO_SPACE = 7;         // not enough memory, disk full
inline constexpr BYTE BT_FILE_FAILURE = 8;          // anything else
inline constexpr BYTE BT_FILE_NOT_FOUND = 9;        // file or path not found
inline constexpr BYTE BT_FILE_FOLDER_NOT_EMPTY = 10;
inline constexpr BYTE BT_FILE_PATH_TOO_LONG = 11;   // not found, and the path is over 260 characters

// What btGetFileInfo reports. Times are seconds since 1970: the file time's UTC calendar fields
// read as local time by the C run-time (daylight saving unknown).
struct BtFileInfo {
  DWORD kind;         // 1 file, 0 folder
  DWORD size;         // bytes; 0xFFFFFFFF for 4 GiB and more
  LONGLONG created;
  LONGLONG written;
  LONGLONG accessed;
  BYTE permissions;   // folder 0; file 1 when read-only, else 7
};

// The process-wide choice made at start: the wide file calls (the NT family; the default), or the
// narrow ones with paths converted to that code page (cut at 260 bytes).
void btSetFileApi(BOOL wideApi, UINT narrowCodePage);

// Attribute tests, each FALSE when the attributes cannot be read. The parent is the path without
// its last component; a path without one has no parent.
BOOL btIsFile(LPCWSTR path);
BOOL btIsFolder(LPCWSTR path);
BOOL btParentExists(LPCWSTR path);
BOOL btIsHidden(LPCWSTR path);
BOOL btIsHiddenPath(LPCWSTR path);      // the parent is a hidden folder, or the path is hidden
BOOL btIsParentReadOnly(LPCWSTR path);  // conformance mode is on and the parent is a read-only folder
BOOL btIsReadOnly(LPCWSTR path);        // btIsParentReadOnly, or the path is read-only

// Conformance mode: "ConformanceMode" of HKEY_LOCAL_MACHINE "SOFTWARE\Corvane\BtConfig\General",
// read afresh each time; missing or 0 is off.
BOOL btIsConformanceMode();

BOOL btGetFileInfo(LPCWSTR path, BtFileInfo* info);

// Opens a C stream; *error (when given) receives the file code, 0 on success. On the narrow path
// the characters ? : | * " < > of the last component become 'x'.
FILE* btOpenFile(LPCWSTR path, LPCWSTR mode, BYTE* error);
int btCloseFile(FILE* stream);                                      // 0 for a null stream
DWORD btReadFile(void* buffer, DWORD length, FILE* stream);         // clears the first byte first
DWORD btWriteFile(const void* data, DWORD length, FILE* stream);
int btIsEof(FILE* stream);                                          // 0 for a null stream
int btGetFileError(FILE* stream);                                   // 9 for a null stream

// TRUE on success; *error (when given) receives the file code. Deleting and removing clear a
// read-only attribute first (it stays cleared when the deletion then fails).
BOOL btDeleteFile(LPCWSTR path, BYTE* error);
BOOL btRemoveFolder(LPCWSTR path, BYTE* error);
BOOL btCreateFolder(LPCWSTR path, BYTE* error);
BOOL btRenameFile(LPCWSTR oldPath, LPCWSTR newPath, BYTE* error);

// The file code of a Windows error; TRUE only for 0.
BOOL btMapError(DWORD windowsError, BYTE* code);

// The part after the last "\" or "/" (else after the first ":"; else the whole path), at most
// *length - 1 characters and a terminator; *length becomes its length.
void btGetFileName(LPCWSTR path, LPWSTR name, DWORD* length);

// Appends component to the path held in a buffer of capacity characters: one leading "\" or "/"
// of the component is dropped and a "\" put between when the path is not empty and does not end
// with one; one trailing "\" or "/" of the result is removed. A null or empty component changes
// nothing. FALSE, the path unchanged, when the result would not fit.
BOOL btAppendPath(LPWSTR path, std::size_t capacity, LPCWSTR component);

}  // namespace tarnwell
