// The synchronisation engines' calls into the object-store library for setting up a store, and
// the backup mode in which they answer without it (the device's objects then go to files,
// sync_BackupObject, instead of the PIM). The library's own status codes come back unchanged;
// OSIF_NO_STORE when the library or the export is missing.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/hosts/ferrow_api.h"
#include "tarnwell/profiles/pim_if.h"
#include "tarnwell/sync/sync_files.h"

namespace tarnwell {

using platform::hosts::OSIF_OBJECT;

DWORD sync_OSIF_Open(UINT16 store, WORD* handle);
DWORD sync_OSIF_Close(WORD handle);
DWORD sync_OSIF_CL_Open(WORD handle, DWORD reserved, LPCWSTR configurationFolder);
DWORD sync_OSIF_CL_Close(WORD handle);
DWORD sync_OSIF_CL_GetCurrentAnchor(WORD handle, tSYNC_ANCHOR* anchor);
DWORD sync_OSIF_CL_GetDatabaseId(WORD handle, char* id);  // platform::hosts::OSIF_DATABASE_ID_SIZE bytes
DWORD sync_OSIF_GetObjectCount(WORD handle, DWORD reserved, DWORD* count);
DWORD sync_OSIF_SetFolder(WORD handle, LPCWSTR folder);
DWORD sync_OSIF_GetCfgFolder(UINT16 store, LPWSTR folder, DWORD capacity, DWORD* changed);

// Any other export of the library by its name and function type ("OSIF_ReadObjects",
// platform::hosts::OsifReadObjects), called with the arguments; OSIF_NO_STORE when the library or
// the export is missing. Backup mode does not apply: the engines' own logic keeps such calls out
// of a backup.
void sync_OSIF_KeepLibrary();
template <class F, class... Args>
DWORD sync_OSIF(const char* name, Args... args) {
  sync_OSIF_KeepLibrary();
  const F f = CPimIF::Export<F>(name);
  return f ? f(args...) : platform::hosts::OSIF_NO_STORE;
}
// The library's text of a status ("" without it).
inline const char* sync_OSIF_CodeToString(DWORD code) { return CPimIF::CodeToString(code); }

// Backup mode, process-wide.
void sync_OSIF_SetIsBackupRequired(bool required);
bool sync_OSIF_IsBackupRequired();

// Saves one object as a file "folder\S\name.ext" (S the store's short name, made when missing),
// its name cleaned of characters a file name cannot hold; "name(N).ext" when that exists. Returns
// the write's status (OSIF_OK when saved; OSIF_FILE_ERROR when every numbered name is taken).
int sync_BackupObject(UINT16 store, const OSIF_OBJECT* object, const std::u16string& folder);

}  // namespace tarnwell
