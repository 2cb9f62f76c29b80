// The synchronisation engines' calls into the object-store library for setting up a store, and
// the backup mode in which they answer without it (the device's objects then go to files,
// sync_BackupObject, instead of the PIM). The library's own status codes come back unchanged;
// OSIF_NO_STORE when the library or the export is missing.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/sync/sync_files.h"

namespace tarnwell {

using platform::hosts::OSIF_OBJECT;

// Calls the object store's export of that name, or answers OSIF_NO_STORE when the library or the
// export is missing.
void sync_KeepPimLibrary();
FARPROC sync_PimExport(const char* name);
template <class F, class... Args>
DWORD sync_OSIF_Call(const char* name, Args... args) {
  sync_KeepPimLibrary();
  const F f = reinterpret_cast<F>(sync_PimExport(name));
  return f ? f(args...) : platform::hosts::OSIF_NO_STORE;
}

DWORD sync_OSIF_Open(UINT16 store, WORD* handle);
DWORD sync_OSIF_Close(WORD handle);
DWORD sync_OSIF_CL_Open(WORD handle, DWORD reserved, LPCWSTR configurationFolder);
DWORD sync_OSIF_CL_Close(WORD handle);
DWORD sync_OSIF_CL_GetCurrentAnchor(WORD handle, tSYNC_ANCHOR* anchor);
DWORD sync_OSIF_CL_GetDatabaseId(WORD handle, char* id);  // platform::hosts::OSIF_DATABASE_ID_SIZE bytes
DWORD sync_OSIF_GetObjectCount(WORD handle, DWORD reserved, DWORD* count);
DWORD sync_OSIF_SetFolder(WORD handle, LPCWSTR folder);
DWORD sync_OSIF_GetCfgFolder(UINT16 store, LPWSTR folder, DWORD capacity, DWORD* changed);

// Backup mode, process-wide.
void sync_OSIF_SetIsBackupRequired(bool required);
bool sync_OSIF_IsBackupRequired();

// Saves one object as a file "folder\S\name.ext" (S the store's short name, made when missing),
// its name cleaned of characters a file name cannot hold; "name(N).ext" when that exists. Returns 0.
int sync_BackupObject(UINT16 store, const OSIF_OBJECT* object, const std::u16string& folder);

}  // namespace tarnwell
