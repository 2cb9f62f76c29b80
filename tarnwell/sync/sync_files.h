// The files of the synchronisation engines in a device's folder, over the store (sync_store.h):
// store kinds and names, change-log entries, the sync table's delete marker and purge, the
// device information and the information log, and the engines' event poster.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/hosts/ferrow_api.h"
#include "tarnwell/stack/bt_types.h"
#include "tarnwell/sync/sync_store.h"

namespace tarnwell {

// The store kinds of every engine.
enum tSYNC_STORE_TYPE : UINT8 {
  SYNC_STORE_PHONEBOOK = 0,
  SYNC_STORE_CALENDAR = 1,
  SYNC_STORE_NOTES = 2,
  SYNC_STORE_INMSG = 3,
  SYNC_STORE_SENTMSG = 4,
  SYNC_STORE_OUTMSG = 5,
};
// Data-type flags selecting stores at the entry points.
inline constexpr UINT8 SYNC_DATATYPE_PHONEBOOK = 0x01;
inline constexpr UINT8 SYNC_DATATYPE_CALENDAR = 0x04;
inline constexpr UINT8 SYNC_DATATYPE_NOTES = 0x10;
inline constexpr UINT8 SYNC_DATATYPE_MESSAGES = 0x20;

// The anchor exchanged with the object store: change counter and 19-byte time stamp.
using tSYNC_ANCHOR = platform::hosts::OSIF_ANCHOR;
inline constexpr UINT32 SYNC_TIMESTAMP_SIZE = sizeof(tSYNC_ANCHOR::timeStamp);  // 18 characters kept

// A device LUID or local id that may enter a sync table or log: at most 511 characters, without
// CR, LF, NUL or 0xFF (the files' line ends).
inline constexpr std::size_t SYNC_MAX_LUID = 511;
bool sync_IsStorableLuid(std::string_view luid);

// "pb", "cal", "nt", "inmsg", "sentmsg", "outmsg"; "???" for any other value.
const char* sync_StoreName(UINT16 store);

// Parses a change-log entry ACTION:CC:TS:ID. *action is 0 when the text is no entry (its first
// field not exactly one of M, D, H in either case); the time stamp keeps 18 characters; without
// an id buffer parsing stops after the time stamp.
void sync_ParseLogEntry(const char* text, char* action, UINT32* changeCounter, char* timeStamp, char* id,
                        UINT32 idSize);

// Writes a sync-table entry's delete marker at the current position (the start of its line): a
// '.' for each character of the id and of the LUID, around the ':', and CR LF.
void sync_DeleteSyncEngineEntry(UINT16 handle, const char* id, const char* luid);
// Drops the deleted entries of F/S_sync.tbl by copying the others through F/temp.tbl; on any
// error the table stays as it was.
void sync_PurgeSyncTable(tSYNC_ENGINE engine, const std::u16string& folder, UINT16 store);
// The same for any table file, copied through `temp`: the entries dropped, or -1 on an error.
int sync_PurgeTableFile(tSYNC_ENGINE engine, const std::u16string& table, const std::u16string& temp);

// F/device.txt, with the defaults written when it was empty; left open (0 when it cannot be).
UINT16 sync_OpenDeviceInfo(tSYNC_ENGINE engine, const std::u16string& folder);
// Writes F/S_info.log afresh for the store and leaves it open at its end. *changed (when given)
// becomes 1 when the previous log was empty, had no DID, or (with a database id given) another
// DID; else 0. 0 for a store above 5 (no file touched) or when it cannot be opened.
UINT16 sync_OpenInfoLog(tSYNC_ENGINE engine, UINT16 store, UINT32 count, const char* databaseId, BYTE* changed,
                        const std::u16string& folder);

// F/S_anchor.log: LOCAL-CC, DEVICE-CC, LOCAL-TS, DEVICE-TS, LOCAL-DID. Reading clears both
// anchors and the database id (26 bytes) first; a missing log is created empty and reads as zero.
// False when the file cannot be opened.
bool sync_ReadAnchorLog(tSYNC_ENGINE engine, const std::u16string& folder, UINT16 store, tSYNC_ANCHOR* local,
                        tSYNC_ANCHOR* device, char* localDid);
bool sync_WriteAnchorLog(tSYNC_ENGINE engine, const std::u16string& folder, UINT16 store, const tSYNC_ANCHOR& local,
                         const tSYNC_ANCHOR& device, const char* localDid);

// The next line of a change log that is not erased (does not start with '.'): the characters
// stored as sync_ReadLine stores them; 0 at the end of the log or at an empty line.
UINT32 sync_ReadLogLine(UINT16 handle, char* buffer, UINT32 size);

// The path F/name.
std::u16string sync_FilePath(const std::u16string& folder, std::string_view name);

// Posts an engine event to the BTU task (mailbox 0) with one 32-bit data word.
void sync_SendMessage(UINT16 event, UINT32 data);

}  // namespace tarnwell
