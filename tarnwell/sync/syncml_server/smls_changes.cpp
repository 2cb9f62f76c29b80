/*
 * Finds what changed in the local store since the last sync and sends it to the phone, with a sync
 * table that pairs local ids (UIDs) with the phone's ids (LUIDs). btsmls_CheckSynchType chooses
 * fast or slow sync and opens or recreates the table, btsmls_BuildLocalChangeLog writes the change
 * log, and btsmls_ProcessLocalChangeLog sends it over as many messages as it takes. The log's file
 * position is the sender's bookmark, so the functions that mark or append entries restore it. New
 * entries travel under temporary ids such as T7, which btsmls_SaveMapping replaces with the
 * phone's LUID; btsmls_PurgeTempGUIDs clears those left over.
 */
#include "tarnwell/sync/syncml_server/smls_changes.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_server/smls_conflicts.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"

namespace tarnwell {

using namespace platform::hosts;

namespace {

// Mode 1 creates the file anew and mode 0 opens it; a handle of 0 means failure.
UINT16 OpenPath(const std::u16string& path, UINT16 mode) {
  return sync_OpenStore(kSmlsEngine, path.c_str(), mode, local_InitStore);
}

// Zeroing the handle makes a second call do nothing and lets other functions test whether the file
// is open.
void Close(UINT16* handle) {
  if (*handle) sync_CloseStore(*handle);
  *handle = 0;
}

// Rewrites the first character of the first change-log entry of the id; the log's position
// stays where it was.
void ChangeLogEntry(const char* uid, char mark) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  SyncBuffer line(2), id(2);
  if (!line || !id) {
    btsml_TraceError("BTSML: Unable to get a buffer in 'btsmls_ChangeLogEntry'");
    btsmls_Fail(SYNC_ERR_NO_RESOURCES);
    return;
  }
  const long kept = sync_SeekStore(cb.change_log, 0, 1);
  // Holds the offset of the line about to be read, so that a match can be overwritten at its first
  // character.
  long start = sync_SeekStore(cb.change_log, 0, 0);
  while (start >= 0 && sync_ReadLine(cb.change_log, line.get(), line.size()) > 0) {
    char action = 0;
    UINT32 counter = 0;
    char stamp[SYNC_TIMESTAMP_SIZE] = {};
    char* text = line.get();
    const char first = text[0];
    if (first == '.') text[0] = 'M';  // an erased entry still names its id
    sync_ParseLogEntry(text, &action, &counter, stamp, id.get(), id.size());
    if (first != '.' && action != 0 && std::strcmp(id.get(), uid) == 0) {
      sync_SeekStore(cb.change_log, start, 0);
      // Exactly one byte is replaced, for example "M:12::57" becomes "m:12::57". The line keeps
      // its length, so the saved position and the offsets of later lines stay right.
      sync_WriteStore(cb.change_log, &mark, 1);
      break;
    }
    start = sync_SeekStore(cb.change_log, 0, 1);
  }
  sync_SeekStore(cb.change_log, kept, 0);
}

bool OnlyDots(const char* text) {
  if (text[0] == 0) return false;
  for (; *text; ++text)
    if (*text != '.') return false;
  return true;
}

// Sends the current object: a Replace to the phone's LUID for a mapped entry, an Add with the
// temporary id otherwise.
void SendObject() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  if (cb.existing_entry)
    btsmls_BuildReplace(cb.luid, true);
  else
    btsmls_BuildAdd(cb.object_id);
}

}  // namespace

// Records the result and sends the disconnect event, but does not unwind anything: callers must
// return themselves, and the sending loop stops because it tests abort.
void btsmls_Fail(UINT32 result) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.result = result;
  cb.abort = 1;
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
}

void btsmls_NoBuffer(const char* step) {
  btsml_TraceError("BTSML: Unable to get a buffer in '%s'", step);
  btsmls_Fail(SYNC_ERR_NO_RESOURCES);
}

// Lists the changes after the local anchor, or the entire store when there is no usable anchor.
// Zero is returned for an empty result, for a backup and for a failure alike, so it does not tell
// these apart.
UINT32 btsmls_BuildLocalChangeLog() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // Used only for listing the entire store; entries read from the PIM's own change log are not
  // filtered by it.
  DWORD selection = 255;
  if (cb.store_kind == SYNC_STORE_CALENDAR) {
    selection = cb.tasks_separate ? 1 : 3;
    if (cb.tasks_separate) btsml_Trace("BTSML: Only sync calendar items");
  }
  const std::u16string path = btsmls_DataFile("change.log");
  btsml_Trace("BTSML: btsmls_BuildLocalChangeLog(%S), %d", path.c_str(), static_cast<int>(selection));
  SyncBuffer line(2);
  if (!line) {
    btsmls_NoBuffer("btsmls_BuildLocalChangeLog");
    return 0;
  }
  Close(&cb.change_log);
  cb.change_log = OpenPath(path, 1);
  if (!cb.change_log) {
    btsml_TraceError("BTSML: Error creating local change log file: %S", path.c_str());
    return 0;
  }
  // The log has already been created at this point, so a backup goes on with an open but empty
  // log.
  if (cb.backup) return 0;
  UINT32 count = 0;
  auto add = [&]() {
    sync_WriteStore(cb.change_log, line.get(), static_cast<UINT32>(std::strlen(line.get())));
    ++count;
  };
  DWORD status = OSIF_ANCHOR_UNKNOWN;
  if (cb.local_anchor.changeCounter != 0) {
    OSIF_CL_ENTRY entry{};
    status = sync_OSIF<OsifClGetFirstEntry>("OSIF_CL_GetFirstEntry", cb.pim_handle,
                                            static_cast<const OSIF_ANCHOR*>(&cb.local_anchor), &entry);
    // The status that ends this loop is examined below: an unknown anchor means that the partial
    // list cannot be used.
    for (; status == OSIF_OK; status = sync_OSIF<OsifClGetNextEntry>("OSIF_CL_GetNextEntry", cb.pim_handle, &entry)) {
      // The fields are action, change counter, time stamp and id. The precisions cut the stamp at
      // 18 characters and the id at 15.
      std::snprintf(line.get(), line.size(), "%c:%d:%.18s:%.15s\r\n", entry.action,
                    static_cast<int>(entry.changeCounter), entry.timeStamp, entry.id);
      add();
    }
  }
  const bool entire = cb.local_anchor.changeCounter == 0 || status == OSIF_ANCHOR_UNKNOWN;
  if (entire) {
    count = 0;
    // The full list is written from the beginning of the log and counted from 0, independently of
    // the partial attempt.
    sync_SeekStore(cb.change_log, 0, 0);
    DWORD id = 0;
    for (DWORD s = sync_OSIF<OsifGetFirstId>("OSIF_GetFirstId", cb.pim_handle, selection, &id); s == OSIF_OK;
         s = sync_OSIF<OsifGetNextId>("OSIF_GetNextId", cb.pim_handle, selection, &id)) {
      // Every object is logged as modified, with its position in the list as the counter and no
      // time stamp: id 57 in first place gives "M:1::57".
      std::snprintf(line.get(), line.size(), "M:%d::%u\r\n", static_cast<int>(count + 1), static_cast<unsigned>(id));
      add();
    }
  }
  btsml_Trace("       %d changes for %s store", static_cast<int>(count), entire ? "Entire" : "Partial");
  return count;
}

bool btsmls_OpenSyncTable(bool recreate) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const std::u16string path = btsmls_StoreFile("_sync.tbl");
  btsml_Trace("BTSML: %s Sync Engine Table (%S)", recreate ? "Recreate" : "Open", path.c_str());
  // The old handle is closed first, as the same file is about to be opened again or recreated.
  Close(&cb.sync_table);
  cb.sync_table = OpenPath(path, recreate ? 1 : 0);
  return cb.sync_table != 0;
}

// Returns true for a fast sync, which needs a known phone, an unchanged local database and a
// device anchor. Call it after btsmls_ReadAnchorLog, whose local_did and device_last it compares,
// and before btsmls_BuildLocalChangeLog, which depends on the anchor it may clear.
bool btsmls_CheckSynchType() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_CheckSynchType");
  SyncBuffer name(2), value(3);
  if (!name || !value) {
    // Without the checks a fast sync could not be trusted.
    btsmls_NoBuffer("btsmls_CheckSynchType");
    return false;
  }
  const char* sn = cb.client_sn ? cb.client_sn : "";
  const char* did = cb.client_did ? cb.client_did : "";
  btsml_Trace("       rcvd SN    - %s", sn);
  btsml_Trace("       rcvd DID   - %s", did);
  bool fast = true;
  const std::u16string db_path = btsmls_StoreFile("_DBTable.txt");
  UINT16 table = OpenPath(db_path, 0);
  bool match = false;
  if (table) {
    sync_SeekStore(table, 0, 0);
    // The table is read to its end, and the serial number and device id must match within one
    // line.
    while (sync_GetProp(table, name.get(), name.size(), value.get(), value.size()) > 0)
      if (std::strcmp(name.get(), sn) == 0 && std::strcmp(value.get(), did) == 0) match = true;
  }
  if (match) {
    btsml_Trace("BTSML: SN and DID match");
  } else {
    btsml_Trace("BTSML: SN and DID do not match, force slow sync");
    Close(&table);
    // The table is started anew with just this phone's pair, so the same phone can match in its
    // next session.
    table = OpenPath(db_path, 1);
    if (table) sync_AddProp(table, sn, did);
    fast = false;
  }
  Close(&table);
  char id[OSIF_DATABASE_ID_SIZE] = {};
  sync_OSIF_CL_GetDatabaseId(cb.pim_handle, id);
  // An id reported as unknown never counts as unchanged, even if the same text was saved last
  // time.
  if (std::strcmp(id, cb.local_did) != 0 || std::strcmp(id, "UnknownDBID") == 0 || cb.pim_changed) {
    btsml_Trace("BTSML: Local database changed, force slow sync");
    fast = false;
    btsmls_CopyText(cb.local_did, sizeof cb.local_did, id);
  }
  if (cb.device_last[0] == 0) {
    btsml_Trace("BTSML: No device anchor, force slow sync");
    fast = false;
  }
  // The cleared counter makes btsmls_BuildLocalChangeLog list the entire store instead of the
  // changes since the last session.
  if (!fast) cb.local_anchor = tSYNC_ANCHOR{};
  btsml_Trace("       local DID  - %s", cb.local_did);
  btsml_Trace("       local      - [%d,%s]", static_cast<int>(cb.local_anchor.changeCounter), cb.local_anchor.timeStamp);
  btsml_Trace("       fastSync   - %s", fast ? "TRUE" : "FALSE");
  // A slow sync discards the old pairs of ids, so objects are matched again from nothing; a fast
  // sync relies on them.
  btsmls_OpenSyncTable(!fast);
  return fast;
}

// Moves the log's position to the end without restoring it, so the caller must seek before reading
// entries. Lines without an action or id are not counted, and missing buffers give 0.
UINT32 btsmls_GetLogChangeCount() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  SyncBuffer line(2), id(2);
  UINT32 count = 0;
  if (line && id) {
    sync_SeekStore(cb.change_log, 0, 0);
    while (sync_ReadLogLine(cb.change_log, line.get(), line.size()) > 0) {
      char action = 0;
      UINT32 counter = 0;
      char stamp[SYNC_TIMESTAMP_SIZE] = {};
      sync_ParseLogEntry(line.get(), &action, &counter, stamp, id.get(), id.size());
      if (action != 0 && id.get()[0] != 0) ++count;
    }
  }
  btsml_Trace("BTSML: btsmls_GetLogChangeCount(%d)", static_cast<int>(count));
  return count;
}

void btsmls_UpdateLocalAnchor(const tSYNC_ANCHOR& anchor) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // The anchor only moves forward: after counter 42 an entry with 40 changes nothing, so entries
  // may come in any order.
  if (anchor.changeCounter > cb.local_anchor.changeCounter) {
    cb.local_anchor.changeCounter = anchor.changeCounter;
    std::memcpy(cb.local_anchor.timeStamp, anchor.timeStamp, sizeof cb.local_anchor.timeStamp);
    cb.local_anchor.timeStamp[sizeof cb.local_anchor.timeStamp - 1] = 0;
  }
  btsml_Trace("BTSML: btsmls_UpdateLocalAnchor(cc:%d,ts:%s)", static_cast<int>(anchor.changeCounter), anchor.timeStamp);
}

// With temp_guid_next at 7 this gives "T7" and leaves 8. The ids of the session are thus the
// numbers from temp_guid_first up to, but not including, temp_guid_next, the range that
// btsmls_PurgeTempGUIDs walks.
void btsmls_GetNextTempGUID() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  std::snprintf(cb.temp_guid, sizeof cb.temp_guid, "T%u", static_cast<unsigned>(cb.temp_guid_next));
  ++cb.temp_guid_next;
  btsml_Trace("BTSML: btsmls_GetNextTempGUID(%s)", cb.temp_guid);
}

// Writes the object to the file at object_path and notes its length, from which it is then sent.
// The result tells whether the object could be read from the store; if the file cannot be opened
// afterwards, the length stays 0.
bool btsmls_SaveLocalObject(const char* uid) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.object_len = cb.object_done = 0;
  cb.entry_pending = 0;
  // The buffer is used as an OSIF_OBJECT below, so it needs that type's alignment.
  alignas(OSIF_OBJECT) BYTE buffer[OSIF_OBJECT_BUFFER_SIZE] = {};
  const std::u16string wide = platform::text::Utf8ToUtf16(uid);
  const DWORD status = sync_OSIF<OsifGetObjectById>("OSIF_GetObjectById", cb.pim_handle, wide.c_str(), buffer);
  const DWORD kind = cb.store_kind;
  auto* object = reinterpret_cast<OSIF_OBJECT*>(buffer);
  if (status == OSIF_OK) {
    if (cb.app.OnObject != nullptr) {
      WCHAR name[BTSMLS_PATH_CHARS + 1] = {};
      sync_OSIF<OsifGetObjectName>("OSIF_GetObjectName", kind, static_cast<const OSIF_OBJECT*>(object), name,
                                   DWORD{BTSMLS_PATH_CHARS + 1});
      cb.app.OnObject(static_cast<tSYNC_STORE_TYPE>(kind), 1, name);
    }
    // Filters exist per store kind; a kind outside the array gets 0 instead of a read past its
    // end.
    const DWORD filter = kind < BTSMLS_KINDS ? cb.filters[kind] : 0;
    sync_OSIF<OsifWriteObjectEx>("OSIF_WriteObjectEx", kind, static_cast<const OSIF_OBJECT*>(object), filter,
                                 static_cast<LPCWSTR>(cb.object_path), DWORD{1});
    BYTE error = 0;
    if (FILE* file = btOpenFile(cb.object_path, u"rb", &error)) {
      std::fseek(file, 0, SEEK_END);
      const long size = std::ftell(file);
      cb.object_len = size > 0 ? static_cast<UINT32>(size) : 0;
      btCloseFile(file);
    }
    // Only an object that was read successfully is released, and only after the file has been
    // written from it.
    sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
  } else if (status == OSIF_NOT_FOUND) {
    btsml_Trace("       Item appears to be already deleted");
  } else {
    btsml_Trace("       Error reading entry");
  }
  btsml_Trace("BTSML: btsmls_SaveLocalObject(%s), len:%d", uid, static_cast<int>(cb.object_len));
  return status == OSIF_OK;
}

// Searches the table by value, the reverse of btsmls_FindLuidOfUid. An empty LUID or a closed
// table gives false and an empty uid.
bool btsmls_FindUidOfLuid(const char* luid, char* uid, UINT32 size) {
  uid[0] = 0;
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  return cb.sync_table && luid[0] && sync_FindPropId(cb.sync_table, luid, uid, size) > 0;
}

bool btsmls_FindLuidOfUid(const char* uid, char* luid, UINT32 size) {
  luid[0] = 0;
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  return cb.sync_table && uid[0] && sync_FindProp(cb.sync_table, uid, luid, size) > 0;
}

// The source is the phone's LUID and the target the temporary id under which the object was sent.
// With "57:T7" in the table, a source of 123 and a target of T7 lead to "57:123".
bool btsmls_SaveMapping(const char* source, const char* target) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SaveMapping(%s:%s)", source, target);
  // A LUID the table's lines cannot hold is never mapped.
  if (!sync_IsStorableLuid(source) || source[0] == 0) return false;
  char uid[BTSMLS_ID_SIZE];
  if (!btsmls_FindUidOfLuid(target, uid, sizeof uid)) return false;
  // Must follow the search directly, because the deletion counts back from the position the search
  // left in the table. The old pair goes before the new one is added, so the uid does not keep its
  // temporary id.
  btsmls_DeleteSyncTableEntry(uid, target);
  btsml_Trace("       Add new mapping(%s:%s)", uid, source);
  sync_AddProp(cb.sync_table, uid, source);
  return true;
}

void btsmls_DeleteSyncTableEntry(const char* uid, const char* luid) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_DeleteSyncTableEntry(%s:%s)", uid, luid);
  // The length of the line "uid:luid" with its colon, carriage return and line feed: "57:T7" takes
  // 2 + 2 + 3 = 7 bytes. The seek thus returns to the start of the line just found, and a negative
  // result means that no such line can lie before the position.
  const long back = static_cast<long>(std::strlen(uid) + std::strlen(luid) + 3);
  if (sync_SeekStore(cb.sync_table, -back, 1) < 0) return;
  btsml_Trace("BTSML: btsmls_DeleteSyncEngineEntry(%s:%s)", uid, luid);
  sync_DeleteSyncEngineEntry(cb.sync_table, uid, luid);
}

void btsmls_EraseLogEntry(const char* uid) {
  btsml_Trace("BTSML: btsmls_EraseLogEntry(%s)", uid);
  ChangeLogEntry(uid, '.');
}

// Marks an entry as already decided. btsmls_ProcessLocalChangeLog treats a lower-case action like
// its capital, but carries out a confirmed deletion without asking the application again.
void btsmls_ConfirmLogEntry(const char* uid) {
  btsml_Trace("BTSML: btsmls_ConfirmLogEntry(%s)", uid);
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  SyncBuffer line(2), id(2);
  if (!line || !id) {
    btsmls_NoBuffer("btsmls_ChangeLogEntry");
    return;
  }
  // The entry's own action in lower case.
  const long kept = sync_SeekStore(cb.change_log, 0, 1);
  sync_SeekStore(cb.change_log, 0, 0);
  char mark = 0;
  while (sync_ReadLogLine(cb.change_log, line.get(), line.size()) > 0) {
    char action = 0;
    UINT32 counter = 0;
    char stamp[SYNC_TIMESTAMP_SIZE] = {};
    sync_ParseLogEntry(line.get(), &action, &counter, stamp, id.get(), id.size());
    if (action != 0 && std::strcmp(id.get(), uid) == 0) {
      // Capital and small letters lie 32 apart in ASCII, so 'H' (72) becomes 'h' (104); an action
      // already in lower case stays.
      mark = static_cast<char>(action >= 'A' && action <= 'Z' ? action + 32 : action);
      break;
    }
  }
  // The position is restored before ChangeLogEntry runs, because that function saves and restores
  // whatever position it finds.
  sync_SeekStore(cb.change_log, kept, 0);
  if (mark) ChangeLogEntry(uid, mark);
}

// The line is written as it is and must bring its own line end. As the reading position is
// restored, the sender still reaches the new entry after those already waiting.
void btsmls_AppendLogEntry(const char* line) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const long kept = sync_SeekStore(cb.change_log, 0, 1);
  sync_SeekStore(cb.change_log, 0, 2);
  sync_WriteStore(cb.change_log, line, static_cast<UINT32>(std::strlen(line)));
  sync_SeekStore(cb.change_log, kept, 0);
}

void btsmls_PurgeTempGUIDs() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_PurgeTempGUIDs(%d:%d)", static_cast<int>(cb.temp_guid_first),
              static_cast<int>(cb.temp_guid_next));
  // Reopening closes a handle still in use, so this also works when the table is open. The table
  // is closed at the end, and later lookups fail until it is opened again.
  if (!btsmls_OpenSyncTable(false)) return;
  for (UINT32 n = cb.temp_guid_first; n < cb.temp_guid_next; ++n) {
    char temp[16];
    char uid[BTSMLS_ID_SIZE];
    std::snprintf(temp, sizeof temp, "T%u", static_cast<unsigned>(n));
    // An id that has been mapped is no longer found under its temporary name, so only pairs
    // without an answer from the phone are deleted.
    if (btsmls_FindUidOfLuid(temp, uid, sizeof uid)) btsmls_DeleteSyncTableEntry(uid, temp);
  }
  Close(&cb.sync_table);
}

void btsmls_PurgeSyncTable() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // The purge works on the file by its path, so this handle is closed first. It is not reopened
  // here.
  Close(&cb.sync_table);
  const std::u16string table = btsmls_StoreFile("_sync.tbl");
  const int dropped = sync_PurgeTableFile(kSmlsEngine, table, btsmls_DataFile("temp.tbl"));
  if (dropped >= 0) btsml_Trace("BTSML: Purged %d entries from Sync Table (%S)", dropped, table.c_str());
}

// Fills one message with local changes and returns the next state. A call goes on where the last
// one stopped, using the log's position and the pending object; first asks for a Sync start in a
// later message, while false continues without a new one.
UINT16 btsmls_ProcessLocalChangeLog(bool first) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_ProcessLocalChangeLog(%s)", first ? "TRUE" : "FALSE");
  SyncBuffer line(2);
  if (!line) {
    btsmls_NoBuffer("btsmls_ProcessLocalChangeLog");
    return BTSMLS_STATE_KEEP;
  }
  // Done once per session, whatever first says. Counting leaves the log at its end, so it is
  // rewound before the first entry is read.
  if (!cb.log_started) {
    cb.log_started = 1;
    cb.changes_total = btsmls_GetLogChangeCount();
    btsmls_BuildStartSync();
    sync_SeekStore(cb.change_log, 0, 0);
  } else if (first) {
    btsmls_BuildStartSync();
  }
  bool question = false;
  if (!btsmls_IsMessageFull()) {
    // An object that did not fit into the last message is continued before a new log line is read,
    // since the next entry would overwrite the ids and the object file.
    if (cb.entry_pending) {
      btsml_Trace("       Continue sending %s entry to client", cb.existing_entry ? "EXISTING" : "NEW");
      SendObject();
    }
    while (!cb.abort && !question && !btsmls_IsMessageFull()) {
      if (sync_ReadLogLine(cb.change_log, line.get(), line.size()) == 0) break;
      UINT32 counter = 0;
      tSYNC_ANCHOR anchor{};
      sync_ParseLogEntry(line.get(), &cb.log_action, &counter, anchor.timeStamp, cb.uid, sizeof cb.uid);
      if (cb.log_action == 0) continue;
      anchor.changeCounter = counter;
      btsml_Trace("       Action - %c (CC=%d, TS=%s)", cb.log_action, static_cast<int>(counter), anchor.timeStamp);
      btsml_Trace("       UID    - %s", cb.uid);
      // Done before the action is looked at, so the anchor also moves past entries that lead to
      // nothing being sent.
      btsmls_UpdateLocalAnchor(anchor);
      ++cb.changes_done;
      const bool found = btsmls_FindLuidOfUid(cb.uid, cb.luid, sizeof cb.luid);
      // A LUID starting with a dot does not count as a mapping, so a modified entry with one is
      // sent as new.
      cb.existing_entry = found && cb.luid[0] != '.' && !OnlyDots(cb.luid);
      if (cb.existing_entry) btsml_Trace("       Found LUID - %s", cb.luid);
      const char action = sync_UpperAction(cb.log_action);
      if (action == 'H') {
        // The phone does not know this id, so there is nothing to delete there.
        if (!cb.existing_entry) {
          btsml_Trace("       Entry not in Sync Table. Must have been deleted by client");
          continue;
        }
        btsml_Trace("       Deleted entry found in Sync Table");
        cb.delete_side = 1;
        // Copied because uid and luid belong to the current log line and change with the next one,
        // while the decision about this deletion may come later.
        btsmls_CopyText(cb.delete_uid, sizeof cb.delete_uid, cb.uid);
        btsmls_CopyText(cb.delete_luid, sizeof cb.delete_luid, cb.luid);
        // No question is asked when the deletion was confirmed earlier, when the application has
        // no handler, or when the user's last decision applies to all.
        if (cb.log_action == 'h' || cb.app.OnDelete == nullptr) {
          btsmls_ProcessDeleteDecision(SYNC_DECISION_USE_LOCAL);
        } else if (cb.delete_decision.apply_to_all) {
          btsmls_ProcessDeleteDecision(cb.delete_decision.decision);
        } else {
          btsml_Trace("       Delete confirmation required Report to App");
          cb.state = btsmls_ReportDelete();
          // Ends the loop with the message still open; neither the Sync end nor the package is
          // sent until the decision is there.
          question = true;
        }
        continue;
      }
      if (action != 'M') continue;
      // An object deleted after the log was written ends up here and is skipped, without failing
      // the session.
      if (!btsmls_SaveLocalObject(cb.uid)) {
        btsml_Trace("       Modified entry could not be saved for sending to client");
        continue;
      }
      btsml_Trace("       Modified entry saved for sending to client");
      if (cb.existing_entry) {
        btsmls_CopyText(cb.object_id, sizeof cb.object_id, cb.luid);
      } else {
        btsmls_GetNextTempGUID();
        // The pair is stored before the object is sent, so that the phone's mapping for the
        // temporary id can be resolved by btsmls_SaveMapping.
        sync_AddProp(cb.sync_table, cb.uid, cb.temp_guid);
        btsmls_CopyText(cb.object_id, sizeof cb.object_id, cb.temp_guid);
      }
      if (!btsmls_IsObjectToBeSentNow()) {
        btsml_Trace("       Postpone sending object until next message");
        cb.postpone = 1;
      } else {
        SendObject();
      }
    }
  }
  // Abort is tested before the question, so a failed session does not enter the waiting state or
  // send another package.
  if (cb.abort) return BTSMLS_STATE_KEEP;
  if (question) return BTSMLS_STATE_WAIT_UI;
  btsmls_BuildEndSync();
  // Aborts and open questions have returned above, so room left in the message means that the log
  // is used up; the flag passed is true then, and false when more has to follow.
  btsmls_SendServerStatusSyncPackage(!btsmls_IsMessageFull());
  return BTSMLS_STATE_PACKAGE_4;
}

}  // namespace tarnwell
