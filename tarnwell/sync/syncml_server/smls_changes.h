// The SyncML server engine's change detection: the local change log built from the object
// store's, the sync engine table pairing local ids with the phone's LUIDs (temporary ids "T%d"
// until mapped, entries removed in place as dots and purged at the end of a store), the
// fast-or-slow decision with the database table, and the sending of local changes.
#pragma once

#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

UINT32 btsmls_BuildLocalChangeLog();
bool btsmls_OpenSyncTable(bool recreate);
// 1 fast sync possible, 0 slow sync needed (also when buffers are short: the session aborts).
bool btsmls_CheckSynchType();
// Builds local changes into the reply: BTSMLS_STATE_PACKAGE_4, BTSMLS_STATE_WAIT_UI, or
// BTSMLS_STATE_KEEP after an abort.
UINT16 btsmls_ProcessLocalChangeLog(bool first);
bool btsmls_SaveLocalObject(const char* uid);
// A MapItem of the phone: its LUID for the temporary id the server sent.
bool btsmls_SaveMapping(const char* source, const char* target);
// Removes the table entry the table's position has just passed.
void btsmls_DeleteSyncTableEntry(const char* uid, const char* luid);
// Looks the table up by LUID (from the start): the local id into `uid`; the position is left
// behind the entry.
bool btsmls_FindUidOfLuid(const char* luid, char* uid, UINT32 size);
// By local id: the LUID into `luid`.
bool btsmls_FindLuidOfUid(const char* uid, char* luid, UINT32 size);
void btsmls_EraseLogEntry(const char* uid);
void btsmls_ConfirmLogEntry(const char* uid);
// Appends a change-log line at the end of the log.
void btsmls_AppendLogEntry(const char* line);
void btsmls_GetNextTempGUID();
void btsmls_PurgeTempGUIDs();
void btsmls_PurgeSyncTable();
void btsmls_UpdateLocalAnchor(const tSYNC_ANCHOR& anchor);
UINT32 btsmls_GetLogChangeCount();

// Ends the session with an engine result code (DISCONNECTED is posted).
void btsmls_Fail(UINT32 result);
void btsmls_NoBuffer(const char* step);

}  // namespace tarnwell
