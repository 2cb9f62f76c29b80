// What the FTP server and client share about the local file system: the folder context of a
// session (root and current folder, the object being transferred and its open file), the file
// helpers over it, and the check that keeps every path of a session inside its root.
#pragma once

#include <cstdio>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr DWORD FTP_FOLDER_UNITS = 260;  // root and current folder, terminator included
inline constexpr DWORD FTP_NAME_UNITS = 256;    // an object name, terminator included
inline constexpr DWORD FTP_PATH_UNITS = 518;    // an object's full path, terminator included

// FtpBtReadFile's results.
inline constexpr int FTP_READ_END = 0;
inline constexpr int FTP_READ_ERROR = 1;
inline constexpr int FTP_READ_DATA = 2;

// The kind of the object (btGetFileInfo); 2 when none is known.
inline constexpr DWORD FTP_KIND_FOLDER = 0;
inline constexpr DWORD FTP_KIND_FILE = 1;
inline constexpr DWORD FTP_KIND_NONE = 2;

struct tFTP_FOLDER_CTX {
  FILE* file;
  WCHAR root[FTP_FOLDER_UNITS];
  WCHAR current[FTP_FOLDER_UNITS];
  DWORD current_len;
  WCHAR name[FTP_NAME_UNITS];
  DWORD name_len;
  WCHAR path[FTP_PATH_UNITS];
  DWORD path_len;
  DWORD bytes_done;
  DWORD size;
  DWORD kind;
  LONGLONG created;
  LONGLONG modified;
  LONGLONG accessed;
  UINT8 time_is_utc;
  UINT8 writing;  // opened with a mode beginning with "w"
};

// A fresh context on the root (its trailing separator dropped); no file.
void FTP_InitFolderContext(tFTP_FOLDER_CTX* ctx, LPCWSTR root);
// path = the current folder's parent; FALSE, path untouched, when the current folder has none.
BOOL FTP_FolderBackup(tFTP_FOLDER_CTX* ctx);
// Opens the path ("rb" or "wb"); on success the context holds the file, its path and its
// information. *error: the file layer's code.
BOOL FTP_OpenFile(tFTP_FOLDER_CTX* ctx, LPCWSTR path, LPCWSTR mode, BYTE* error);
// Closes the open file; with remove set a file opened for writing is deleted.
void FTP_CloseFile(tFTP_FOLDER_CTX* ctx, BOOL remove);
// Reads up to length bytes into a new body buffer (OBEX_AllocBodyBlock), *room bytes in, so that
// the packet carrying them goes out from it. Only FTP_READ_DATA sets *buffer, which is then the
// caller's: it hands it to a header set (OBEX_SetBodyAt) or frees it.
int FtpBtReadFile(tFTP_FOLDER_CTX* ctx, UINT16 length, BYTE** buffer, UINT16* room, UINT16* count);
// TRUE when every byte was written (also for no data).
BOOL FTP_WriteFile(tFTP_FOLDER_CTX* ctx, const BYTE* data, DWORD length);

// TRUE when the path, made full as Windows makes it (GetFullPathNameW), lies below the root, or
// is the root itself when root_itself is set: compared without case, at a separator. An empty or
// relative root holds nothing.
BOOL FTP_IsInsideRoot(LPCWSTR root, LPCWSTR path, BOOL root_itself);
// TRUE for a root that may be served: not empty and fully qualified ("C:\..." or "\\server\...").
BOOL FTP_IsUsableRoot(LPCWSTR root);

}  // namespace tarnwell
