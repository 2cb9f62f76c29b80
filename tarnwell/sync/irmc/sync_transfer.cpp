// The sync engine's object transfers: the phone's changed objects (fast) or its whole store
// (slow) merged into the PIM or saved as files, then every local change sent to the phone, with
// the sync table that pairs local ids and the phone's LUIDs kept up to date.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

namespace {

using namespace platform::hosts;


// Reads the leading decimal digits only: "12" gives 12, and a text that starts with no number
// gives 0.
DWORD ToId(const std::string& id) { return static_cast<DWORD>(std::strtoul(id.c_str(), nullptr, 10)); }

// An empty text is refused, since find_first_not_of alone would accept it. With '0', "0000" passes
// and "0A0" doesn't.
bool OnlyChar(const std::string& text, char c) {
  return !text.empty() && text.find_first_not_of(c) == std::string::npos;
}

// Merges one object of the phone into the PIM, keeping the sync table in step.
void MergeObject(OSIF_OBJECT* object, const std::string& luid) {
  // Tries three routes in turn: the LUID's partner from the sync table, then an object the PIM
  // itself finds to match, then a new object. The first route leaves the table as it is when it
  // succeeds; the other two write a new pair.
  tSYNC_SERVER_CB& cb = sync_cb();
  OSIF_ANCHOR anchor{};
  DWORD status = OSIF_NOT_FOUND;
  DWORD id = 0;
  bool stored = false;
  std::string found_id;
  if (!luid.empty() && sync_IdOf(luid, &found_id)) {
    status = sync_OSIF<OsifModifyObject>("OSIF_ModifyObject", cb.pim, ToId(found_id), static_cast<const OSIF_OBJECT*>(object),
                                         &anchor);
    if (status == OSIF_OK) {
      SYNC_TRACE("       Object MODIFIED successfully");
      cb.local_anchor = anchor;
      return;
    }
    // The pair goes on any failure. Only OSIF_NOT_FOUND, meaning the partner has left the PIM,
    // carries on to the search below, where the object can be stored and paired again; any other
    // error ends the merge here.
    sync_DeleteFoundEntry(found_id, luid);
    if (status != OSIF_NOT_FOUND) {
      SYNC_TRACE_ERROR("       ERROR updating Object Store (status='%s')", sync_OSIF_CodeToString(status));
      return;
    }
  }
  status = sync_OSIF<OsifFindObject>("OSIF_FindObject", cb.pim, static_cast<const OSIF_OBJECT*>(object), &id);
  if (status == OSIF_OK) {
    if (sync_OSIF<OsifObjectsConflict>("OSIF_ObjectsConflict", cb.pim, static_cast<const OSIF_OBJECT*>(object), id)) {
      // A conflicting match is left alone and the phone's object is added beside it. The call
      // overwrites id, so the pair written below names the new object and not the match.
      status = sync_OSIF<OsifAddObject>("OSIF_AddObject", cb.pim, static_cast<const OSIF_OBJECT*>(object), &id, &anchor);
    } else {
      std::string stale;
      if (sync_LuidOf(std::to_string(id), &stale)) sync_DeleteFoundEntry(std::to_string(id), stale);
      status = sync_OSIF<OsifModifyObject>("OSIF_ModifyObject", cb.pim, id, static_cast<const OSIF_OBJECT*>(object),
                                           &anchor);
    }
    stored = status == OSIF_OK;
  } else if (status == OSIF_NOT_FOUND) {
    status = sync_OSIF<OsifAddObject>("OSIF_AddObject", cb.pim, static_cast<const OSIF_OBJECT*>(object), &id, &anchor);
    stored = status == OSIF_OK;
  } else {
    SYNC_TRACE_ERROR("       ERROR in OSIF_FindObject(status='%s')", sync_OSIF_CodeToString(status));
  }
  // A pair is written only once the PIM has accepted the object, so a failed store leaves no line
  // that points at nothing. The seek moves to the end of the table, which makes the new line an
  // append.
  if (stored) {
    sync_SeekStore(cb.sync_table, 0, 2);
    sync_AddProp(cb.sync_table, std::to_string(id).c_str(), luid.c_str());
    cb.local_anchor = anchor;
  }
  if (status != OSIF_OK) SYNC_TRACE_ERROR("       ERROR updating Object Store (status='%s')", sync_OSIF_CodeToString(status));
}

// Called by OSIF_ReadObjects for the objects it parses; object may be null when parsing failed.
// This function owns the object it is given, so both ways out free it. The order of the tests
// matters: abort first, then parse errors, the owner's card, backup, and the LUID check just
// before merging.
void UpdateObjectsCB(DWORD kind, OSIF_OBJECT* object, DWORD parse, void*) {
  tSYNC_SERVER_CB& cb = sync_cb();
  const DWORD store = cb.store;
  // After an abort the parser may still deliver objects. They are freed without being stored or
  // counted as progress.
  if (cb.aborted) {
    SYNC_TRACE("SYNC:  sync_UpdateObjectsCB - Sync is aborted");
    if (object) sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
    return;
  }
  SYNC_TRACE("SYNC:  sync_UpdateObjectsCB - Object Parsed");
  // strnlen stops at the array's end, so a LUID that fills the field without a terminator is still
  // read within bounds. For stores above SYNC_STORE_OUTMSG the field isn't read and the LUID stays
  // empty.
  const std::string luid = object && store <= SYNC_STORE_OUTMSG ? std::string(object->luid, strnlen(object->luid, sizeof object->luid))
                                                                : std::string();
  // Zeroed so that the trace below prints an empty name when there is no object to ask.
  WCHAR name[261] = {};
  if (object) sync_OSIF<OsifGetObjectName>("OSIF_GetObjectName", store, static_cast<const OSIF_OBJECT*>(object), name, DWORD{261});
  SYNC_TRACE("       Name: %S (parse status='%s')", name, sync_OSIF_CodeToString(parse));
  SYNC_TRACE("       LUID: %s", luid.c_str());
  if (!object || parse == OSIF_STREAM_ERROR) {
    SYNC_TRACE_ERROR("       ERROR - Object couldn't be parsed");
  } else if (store == SYNC_STORE_PHONEBOOK && (luid.empty() || OnlyChar(luid, '0'))) {
    // In the phonebook an empty LUID, or one of zeros such as "0" or "0000", marks the phone
    // owner's own card. This test stands before the backup branch, so the card is left out of a
    // backup as well as a merge.
    SYNC_TRACE("       Ignoring the Owner's vCard");
  } else if (cb.backup) {
    // A card that could not be saved: the backup goes on with the others and ends as failed, so
    // that the user is never told a backup succeeded that lost cards.
    if (sync_BackupObject(static_cast<UINT16>(store), object, cb.backup_folder) != 0) cb.error = SYNC_ERR_PIM;
  } else if (!sync_IsStorableLuid(luid)) {
    // A LUID that no table line can hold: the object is not merged.
    SYNC_TRACE_ERROR("       ERROR - LUID of %u characters or with a line end; object skipped",
                     static_cast<unsigned>(luid.size()));
  } else {
    MergeObject(object, luid);
  }
  if (object) sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
  sync_Progress();
}

// Parses the file at cb.temp_path, which the callers close first. Failures are only traced:
// nothing is returned, so the sync goes on to its next step even when no object was read.
void ReadObjects() {
  tSYNC_SERVER_CB& cb = sync_cb();
  const DWORD status = sync_OSIF<OsifReadObjects>("OSIF_ReadObjects", cb.temp_path.c_str(), &UpdateObjectsCB,
                                                  static_cast<void*>(nullptr));
  if (status == OSIF_PARSE_ERROR) {
    SYNC_TRACE_WARNING("SYNC:  Warning - OSIF_ReadObjects did not read any objects");
    SYNC_TRACE_WARNING("       Object store was probably empty.");
  } else if (status != OSIF_OK) {
    SYNC_TRACE_ERROR("SYNC:  Error calling OSIF_ReadObjects - %s", sync_OSIF_CodeToString(status));
  }
}

// Sends the current entry: its object (the temporary file) or, with none open, its deletion.
UINT16 Send() {
  const std::u16string name = sync_ObjectName(sync_cb().luid);
  sync_GOEPPutReq(&name);
  return SYNC_STATE_DEVICE_SYNC;
}

// Works through the local log until an entry needs the phone, then returns to wait;
// sync_DeviceResponse reads the next line and calls in again. The caller supplies the first line
// already read, and the loop header reads another only after a continue. An empty line means the
// log is finished and hands over to sync_SynchronizeStore.
UINT16 DeviceSyncContinue(SyncBuffer& line) {
  SYNC_TRACE("SYNC:  Continuing to sync Server changes with Client (device)");
  tSYNC_SERVER_CB& cb = sync_cb();
  for (;; sync_ReadLogLine(cb.local_log, line.get(), line.size())) {
    if (line.get()[0] == 0) {
      sync_ReportProgress();
      return sync_SynchronizeStore();
    }
    char action = 0;
    UINT32 cc = 0;
    char ts[SYNC_TIMESTAMP_SIZE] = {};
    char id[SYNC_LUID_SIZE] = {};
    sync_ParseLogEntry(line.get(), &action, &cc, ts, id, sizeof id);
    // Emptied once parsed, so a read that stores nothing at the end of the log leaves an empty
    // line, and the loop stops instead of handling the same entry twice.
    line.get()[0] = 0;
    cb.action = action;
    cb.local_id = id;
    SYNC_TRACE("       Action - %c (CC=%d, TS=%s)", action ? action : ' ', static_cast<int>(cc), ts);
    SYNC_TRACE("       LUID   - %s", id);
    ++cb.done;
    const bool known = sync_LuidOf(cb.local_id, &cb.luid);
    // A table LUID made only of dots stands for no LUID. It is cleared, but known stays true,
    // because the table does have a line for this id.
    if (OnlyChar(cb.luid, '.')) cb.luid.clear();
    if (known) SYNC_TRACE("       Found LUID - %s", cb.luid.c_str());
    // Send tells an object from a deletion by whether the temporary file is open, so a file left
    // from the previous entry has to be closed before any branch below reaches it.
    sync_CloseHandle(&cb.temp);
    const char upper = sync_UpperAction(action);
    // A hard delete is passed on only for a paired object; without a pair there is nothing on the
    // phone to name.
    if (upper == 'H') {
      if (known) return Send();
      SYNC_TRACE("       Entry not in Sync Table. Must have been deleted by client");
      continue;
    }
    if (upper != 'M') return Send();
    // The bytes are used as an OSIF_OBJECT through a cast, so the array needs that type's
    // alignment.
    alignas(OSIF_OBJECT) BYTE buffer[OSIF_OBJECT_BUFFER_SIZE] = {};
    const std::u16string wide = platform::text::Utf8ToUtf16(cb.local_id);
    const DWORD status = sync_OSIF<OsifGetObjectById>("OSIF_GetObjectById", cb.pim, wide.c_str(), buffer);
    if (status == OSIF_NOT_FOUND) {
      SYNC_TRACE("       Item appears to be already deleted");
      // The log says modified but the object has since gone from the PIM, so there is no content
      // to send and the next entry is read.
      continue;
    }
    if (status != OSIF_OK) {
      SYNC_TRACE_ERROR("SYNC:  Can't get object in sync_DeviceSyncContinue for UID '%s'", cb.local_id.c_str());
      sync_Fail(SYNC_ERR_READ_LOCAL);
      return SYNC_STATE_COMPLETE;
    }
    auto* object = reinterpret_cast<OSIF_OBJECT*>(buffer);
    const std::u16string path = sync_FilePath(cb.folder, "temp.txt");
    sync_OSIF<OsifWriteObject>("OSIF_WriteObject", static_cast<DWORD>(cb.store), static_cast<const OSIF_OBJECT*>(object),
                               path.c_str(), DWORD{1});
    sync_OSIF<OsifFreeObject>("OSIF_FreeObject", static_cast<DWORD>(cb.store), object);
    // Opened only after OSIF_WriteObject has written the file by its path. Being open is what
    // makes Send transmit an object.
    sync_OpenTemp("temp.txt", 0);
    SYNC_TRACE("       Object written to temp file (%S)", path.c_str());
    return Send();
  }
}

}  // namespace

// Handles the phone's change log with at most one object request outstanding. A modification opens
// the file, sends a request and returns; sync_FastResponse merges the answer and calls back here,
// and the position in cb.device_log is what carries the loop on. Deletions need no request and are
// dealt with in place. When the log runs out, the local changes take their turn.
UINT16 sync_FastSyncContinue() {
  SYNC_TRACE("SYNC:  Continuing Fast Sync");
  tSYNC_SERVER_CB& cb = sync_cb();
  SyncBuffer line(3);
  if (!line) {
    sync_NoBuffer("sync_FastSyncContinue");
    return SYNC_STATE_KEEP;
  }
  while (sync_ReadLogLine(cb.device_log, line.get(), line.size()) > 0) {
    char action = 0;
    UINT32 cc = 0;
    char ts[SYNC_TIMESTAMP_SIZE] = {};
    char luid[SYNC_LUID_SIZE] = {};
    sync_ParseLogEntry(line.get(), &action, &cc, ts, luid, sizeof luid);
    const char upper = sync_UpperAction(action);
    // Entries without a LUID or with another action are passed over and don't count as progress.
    if (!luid[0] || (upper != 'M' && upper != 'H')) continue;
    cb.luid = luid;
    if (upper == 'M') {
      SYNC_TRACE("       Action is Modify. Requesting object for LUID %s", luid);
      // The file must be open before the request goes out, because the answer is later read from
      // it.
      if (!sync_OpenTemp("temp.txt", 1)) {
        sync_Fail(SYNC_ERR_NO_RESOURCES);
        return SYNC_STATE_COMPLETE;
      }
      cb.request = SYNC_REQ_OBJECT;
      sync_GOEPGetReq(sync_ObjectName(cb.luid), SYNC_GET_SECONDS);
      return SYNC_STATE_FAST_SYNC;
    }
    SYNC_TRACE("       Action is DELETE.");
    SYNC_TRACE("       Get LUID from Sync Table for UID: %s", luid);
    std::string id;
    if (sync_IdOf(cb.luid, &id)) {
      SYNC_TRACE("       Found entry in table. UID: %s", id.c_str());
      OSIF_ANCHOR anchor{};
      const DWORD status = cb.backup ? OSIF_OK
                                     : sync_OSIF<OsifDeleteObject>("OSIF_DeleteObject", cb.pim, ToId(id), &anchor);
      if (status == OSIF_OK) {
        cb.local_anchor = anchor;
        SYNC_TRACE("SYNC:  Local object deleted (cc=%d, ts=%s)", static_cast<int>(anchor.changeCounter),
                   anchor.timeStamp);
      } else {
        SYNC_TRACE_ERROR("       Error deleting object - %s", sync_OSIF_CodeToString(status));
      }
      // Runs even when the PIM refused the deletion: the phone no longer has the object, so its
      // LUID must not stay paired.
      sync_DeleteFoundEntry(id, cb.luid);
    }
    sync_Progress();
  }
  return sync_DeviceSyncStart();
}

// Takes the answer to one object request. 0x44 is the OBEX code Not Found without its final bit:
// the phone lost the object after logging it, so its pair is dropped and the log goes on. The
// temporary file is closed first, since ReadObjects opens it by path.
UINT16 sync_FastResponse(UINT32 data) {
  SYNC_TRACE("SYNC:  sync_FastResponse");
  tSYNC_SERVER_CB& cb = sync_cb();
  sync_CloseHandle(&cb.temp);
  if (data == 0x44) {
    SYNC_TRACE_ERROR("SYNC:  ERROR - Object not found: %s", cb.luid.c_str());
    sync_DeleteEntryOfLuid(cb.luid);
    sync_Progress();
  } else {
    ReadObjects();
  }
  return sync_FastSyncContinue();
}

// Fetches the whole store with a single request instead of one for each log entry, and waits under
// its own limit, SYNC_STORE_SECONDS.
UINT16 sync_SlowSyncStart() {
  SYNC_TRACE("SYNC:  Starting Slow Sync");
  tSYNC_SERVER_CB& cb = sync_cb();
  if (!sync_OpenTemp("temp.txt", 1)) {
    sync_Fail(SYNC_ERR_NO_RESOURCES);
    return SYNC_STATE_COMPLETE;
  }
  cb.request = SYNC_REQ_OBJECT;
  SYNC_TRACE("SYNC:  Requesting entire Object Store from Client (%S)", cb.temp_path.c_str());
  sync_GOEPGetReq(sync_StoreObjectName(), SYNC_STORE_SECONDS);
  return SYNC_STATE_SLOW_SYNC;
}

// Unlike a missing object in a fast sync, a missing store ends the session: a disconnect event is
// posted and no local change is sent. Otherwise the store is merged before the local log is sent.
UINT16 sync_SlowResponse(UINT32 data) {
  SYNC_TRACE("SYNC:  Recieved a response from Client during Slow Sync");
  tSYNC_SERVER_CB& cb = sync_cb();
  sync_CloseHandle(&cb.temp);
  if (data == 0x44) {
    SYNC_TRACE_ERROR("SYNC:  ERROR - Object Store was not found on remote device.");
    sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    return SYNC_STATE_KEEP;
  }
  ReadObjects();
  return sync_DeviceSyncStart();
}

// Both kinds of sync meet here once the phone's side is done. The local log is rewound and its
// first line read, as DeviceSyncContinue expects; an empty log goes straight on to
// sync_SynchronizeStore.
UINT16 sync_DeviceSyncStart() {
  SYNC_TRACE("SYNC:  sync_DeviceSyncStart");
  tSYNC_SERVER_CB& cb = sync_cb();
  SyncBuffer line(3);
  if (!line) {
    sync_NoBuffer("sync_DeviceSyncStart");
    return SYNC_STATE_COMPLETE;
  }
  sync_SeekStore(cb.local_log, 0, 0);
  sync_ReadLogLine(cb.local_log, line.get(), line.size());
  return DeviceSyncContinue(line);
}

// Runs when the phone has answered a Put and brings the table into line with cb.action,
// cb.local_id and cb.luid, which still describe the entry sent. Only then is the next log line
// read, as that overwrites all three.
UINT16 sync_DeviceResponse(UINT32) {
  SYNC_TRACE("SYNC:  sync_DeviceResponse");
  tSYNC_SERVER_CB& cb = sync_cb();
  // Holds for one answer: the flag is cleared and the table left untouched.
  if (cb.skip_answer) {
    cb.skip_answer = false;
  } else if (sync_UpperAction(cb.action) == 'M') {
    std::string paired;
    if (sync_LuidOf(cb.local_id, &paired)) {
      if (paired != cb.luid) {
        sync_DeleteFoundEntry(cb.local_id, paired);
        if (!cb.luid.empty()) {
          sync_SeekStore(cb.sync_table, 0, 2);
          sync_AddProp(cb.sync_table, cb.local_id.c_str(), cb.luid.c_str());
        }
      }
    } else if (!cb.luid.empty()) {
      // The id is new to the table but the LUID may not be. Removing its old line first keeps one
      // LUID from standing against two local ids.
      sync_DeleteEntryOfLuid(cb.luid);
      sync_SeekStore(cb.sync_table, 0, 2);
      sync_AddProp(cb.sync_table, cb.local_id.c_str(), cb.luid.c_str());
    }
  } else if (!cb.luid.empty()) {
    // The entry was a deletion, so the pair has no object left to join.
    sync_DeleteEntryOfLuid(cb.luid);
  }
  sync_ReportProgress();
  SyncBuffer line(3);
  if (!line) {
    sync_NoBuffer("sync_DeviceResponse");
    return SYNC_STATE_KEEP;
  }
  sync_ReadLogLine(cb.local_log, line.get(), line.size());
  return DeviceSyncContinue(line);
}

}  // namespace tarnwell
