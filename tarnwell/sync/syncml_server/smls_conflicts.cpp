/*
 * Brings the phone's changes and deletes into the local store and settles those that clash with
 * local changes. For a command on the LUID in the session context, the analyze functions look up
 * the paired local UID in the sync table and scan the change log for it. A clash, or a delete that
 * needs confirming, is decided at once when the app has no handler or has given an answer for all;
 * otherwise it is reported and the session waits. The decision functions then update store, sync
 * table and change log and send the status. The details of an open question stay in the context
 * until its decision arrives.
 */
#include "tarnwell/sync/syncml_server/smls_conflicts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_server/smls_changes.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"

namespace tarnwell {

using namespace platform::hosts;

namespace {

// UIDs are kept as decimal text in the table and the log, while the store takes numbers. Text that
// does not start with a number gives 0.
DWORD IdOf(const char* uid) { return static_cast<DWORD>(std::strtoul(uid, nullptr, 10)); }

// The local object's display name as UTF-8 (at most 260 bytes); false when it cannot be read.
bool LocalName(const char* uid, std::string* name) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // The store writes the object into this stack buffer, so the name has to be copied out and the
  // object freed before the function returns.
  alignas(OSIF_OBJECT) BYTE buffer[OSIF_OBJECT_BUFFER_SIZE] = {};
  const std::u16string wide = platform::text::Utf8ToUtf16(uid);
  if (sync_OSIF<OsifGetObjectById>("OSIF_GetObjectById", cb.pim_handle, wide.c_str(), buffer) != OSIF_OK) return false;
  auto* object = reinterpret_cast<OSIF_OBJECT*>(buffer);
  WCHAR text[BTSMLS_PATH_CHARS + 1] = {};
  sync_OSIF<OsifGetObjectName>("OSIF_GetObjectName", static_cast<DWORD>(cb.store_kind),
                               static_cast<const OSIF_OBJECT*>(object), text, DWORD{BTSMLS_PATH_CHARS + 1});
  sync_OSIF<OsifFreeObject>("OSIF_FreeObject", static_cast<DWORD>(cb.store_kind), object);
  *name = platform::text::Utf16ToUtf8(text);
  if (name->size() > BTSMLS_PATH_CHARS) name->resize(BTSMLS_PATH_CHARS);
  return true;
}

// Scans the change log for the entries of `uid`; calls `each` with the action of every one until
// it returns false. False when no buffer could be had (the session is aborted).
template <class Each>
bool ScanLog(const char* uid, const char* step, Each each) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  SyncBuffer line(2), id(2);
  if (!line || !id) {
    btsmls_NoBuffer(step);
    return false;
  }
  // Remembers the current position in the log and restores it after the scan, so code that is
  // reading the log step by step carries on where it was.
  const long kept = sync_SeekStore(cb.change_log, 0, 1);
  sync_SeekStore(cb.change_log, 0, 0);
  // The actions are collected first and handed to the callback only after the position is
  // restored. The callback can erase, confirm or append log entries, which would otherwise move
  // the lines under a scan still in progress.
  std::string actions;
  while (sync_ReadLogLine(cb.change_log, line.get(), line.size()) > 0) {
    char action = 0;
    UINT32 counter = 0;
    char stamp[SYNC_TIMESTAMP_SIZE] = {};
    sync_ParseLogEntry(line.get(), &action, &counter, stamp, id.get(), id.size());
    if (action != 0 && std::strcmp(id.get(), uid) == 0) actions.push_back(action);
  }
  sync_SeekStore(cb.change_log, kept, 0);
  for (const char action : actions)
    if (!each(action)) break;
  return true;
}

// Removes the sync-table entry of the local id (looked up by name).
void RemoveEntryOfUid(const char* uid) {
  char luid[BTSMLS_ID_SIZE];
  // A UID without a pair is left alone, so callers need not check first.
  if (btsmls_FindLuidOfUid(uid, luid, sizeof luid)) btsmls_DeleteSyncTableEntry(uid, luid);
}

// Deletes the local object; false (traced) when the store refused.
bool DeleteLocal(const char* uid) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  OSIF_ANCHOR anchor{};
  const DWORD status = sync_OSIF<OsifDeleteObject>("OSIF_DeleteObject", cb.pim_handle, IdOf(uid), &anchor);
  if (status != OSIF_OK) {
    btsml_Trace("       Error deleting object - %s", sync_OSIF_CodeToString(status));
    return false;
  }
  btsml_Trace("BTSML: Local object deleted (%s)", uid);
  // Reached only after the store took the delete, so a refusal leaves the anchor as it was.
  btsmls_UpdateLocalAnchor(anchor);
  return true;
}

// Uses the LUID of the command in hand, so the context must still hold it when a conflict decision
// comes in. Delete decisions answer with their own saved copy instead.
void Status(const char* code) { btsmls_SendCmdStatus(code, btsmls_cb().luid, nullptr); }

const char* ConflictDecisionName(BYTE decision) {
  switch (decision) {
    case SYNC_DECISION_CANCEL: return "DECISION_CANCEL";
    case SYNC_DECISION_USE_LOCAL: return "DECISION_LOCAL";
    case SYNC_DECISION_USE_REMOTE: return "DECISION_REMOTE";
    default: return "DECISION_UNKNOWN";
  }
}

// The same decision values mean something else for a delete: USE_LOCAL carries the delete out on
// the other side, and USE_REMOTE keeps the surviving copy.
const char* DeleteDecisionName(BYTE decision) {
  switch (decision) {
    case SYNC_DECISION_CANCEL: return "DECISION_CANCEL";
    case SYNC_DECISION_USE_LOCAL: return "DECISION_DELETE";
    case SYNC_DECISION_USE_REMOTE: return "DECISION_COPY";
    default: return "DECISION_UNKNOWN";
  }
}

// Decides a conflict without the user when that is how it goes.
void DecideConflict(bool* asked, const char* report_trace) {
  // Only the last branch sets *asked, so the caller must start it at false. It is set even when
  // the report fails, which ends the caller's scan as well.
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  if (cb.app.OnConflict == nullptr) {
    btsmls_ProcessConflictDecision(SYNC_DECISION_USE_LOCAL);
  } else if (cb.conflict_decision.apply_to_all) {
    btsmls_ProcessConflictDecision(cb.conflict_decision.decision);
  } else {
    btsml_Trace("%s", report_trace);
    cb.state = btsmls_ReportConflict();
    *asked = true;
  }
}

}  // namespace

// ---- Applying the phone's objects ----

void btsmls_UpdateObjectsCB(DWORD kind, OSIF_OBJECT* object, DWORD parse, void*) {
  // Owns the object it is given: every path that has one frees it before returning. The outcome
  // goes back through cb.update_status, as the function itself returns nothing.
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_UpdateObjectsCB - Object Parsed");
  // Starts from success. An object that is newly added changes it to 201 and a failure to 500; a
  // replaced or modified one keeps 200.
  std::strcpy(cb.update_status, "200");
  WCHAR name[BTSMLS_PATH_CHARS + 1] = {};
  if (object != nullptr)
    sync_OSIF<OsifGetObjectName>("OSIF_GetObjectName", kind, static_cast<const OSIF_OBJECT*>(object), name,
                                 DWORD{BTSMLS_PATH_CHARS + 1});
  btsml_Trace("       Name: %S (parse status='%s')", name, sync_OSIF_CodeToString(parse));
  btsml_Trace("       LUID: %s", cb.luid);
  if (cb.app.OnObject != nullptr && name[0] != 0) cb.app.OnObject(static_cast<tSYNC_STORE_TYPE>(kind), 0, name);
  if (object == nullptr || parse == OSIF_STREAM_ERROR) {
    btsml_TraceError("       ERROR - Object couldn't be parsed");
    std::strcpy(cb.update_status, "500");
    if (object) sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
    return;
  }
  auto done = [&] { sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object); };
  // In the phonebook, LUID 0 is the phone owner's own card. It is not stored, but the status stays
  // 200, so the phone sees it as accepted.
  if (kind == SYNC_STORE_PHONEBOOK && std::strcmp(cb.luid, "0") == 0) {
    btsml_Trace("       Ignoring the Owner's vCard");
    done();
    return;
  }
  DWORD status = OSIF_OK;
  // A backup only writes the object to the backup folder; the store, the sync table and the anchor
  // are not touched.
  if (cb.backup) {
    status = static_cast<DWORD>(sync_BackupObject(static_cast<UINT16>(kind), object, cb.backup_folder));
    if (status != OSIF_OK) btsml_TraceError("       ERROR updating Object Store (status='%s')", sync_OSIF_CodeToString(status));
    if (status != OSIF_OK) std::strcpy(cb.update_status, "500");
    done();
    return;
  }
  const DWORD filter = kind < BTSMLS_KINDS ? cb.filters[kind] : 0;
  OSIF_ANCHOR anchor{};
  // These two flags decide about the second attempt below. It runs when the LUID had no pair or
  // its object is gone, but not after a replace that worked or failed for another reason.
  bool stored = false;
  bool failed = false;
  if (btsmls_FindUidOfLuid(cb.luid, cb.uid, sizeof cb.uid)) {
    status = sync_OSIF<OsifReplaceObject>("OSIF_ReplaceObject", cb.pim_handle, IdOf(cb.uid),
                                          static_cast<const OSIF_OBJECT*>(object), filter, &anchor);
    btsml_Trace("       Modified existing UID: (%s:%s)", cb.uid, cb.luid);
    if (status == OSIF_OK) {
      btsml_Trace("       Object MODIFIED successfully");
      btsmls_UpdateLocalAnchor(anchor);
      stored = true;
    } else {
      // A failed replace always drops the pair. OSIF_NOT_FOUND means the local object is gone, so
      // the phone's object goes on to be matched or added as new; any other status ends as 500.
      btsmls_DeleteSyncTableEntry(cb.uid, cb.luid);
      failed = status != OSIF_NOT_FOUND;
    }
  }
  if (!stored && !failed) {
    DWORD id = 0;
    status = sync_OSIF<OsifFindObject>("OSIF_FindObject", cb.pim_handle, static_cast<const OSIF_OBJECT*>(object), &id);
    // A match that does not conflict is updated in place. If the match conflicts, status is still
    // OSIF_OK, so the next branch adds the phone's object beside it.
    if (status == OSIF_OK &&
        !sync_OSIF<OsifObjectsConflict>("OSIF_ObjectsConflict", cb.pim_handle, static_cast<const OSIF_OBJECT*>(object), id)) {
      std::snprintf(cb.uid, sizeof cb.uid, "%u", static_cast<unsigned>(id));
      // The matched object may already be paired with another LUID. That pair goes first, so the
      // UID does not end up in the table twice once the new pair is added.
      RemoveEntryOfUid(cb.uid);
      status = sync_OSIF<OsifModifyObject>("OSIF_ModifyObject", cb.pim_handle, id, static_cast<const OSIF_OBJECT*>(object),
                                           &anchor);
      btsml_Trace("       Modified existing UID: (%s:%s)", cb.uid, cb.luid);
    } else if (status == OSIF_OK || status == OSIF_NOT_FOUND) {
      status = sync_OSIF<OsifAddObject>("OSIF_AddObject", cb.pim_handle, static_cast<const OSIF_OBJECT*>(object), &id,
                                        &anchor);
      std::snprintf(cb.uid, sizeof cb.uid, "%u", static_cast<unsigned>(id));
      btsml_Trace("       Added new UID: (%s:%s)", cb.uid, cb.luid);
      if (status == OSIF_OK) std::strcpy(cb.update_status, "201");
    } else {
      btsml_TraceError("       ERROR in OSIF_FindObject(status='%s')", sync_OSIF_CodeToString(status));
      std::strcpy(cb.update_status, "500");
      done();
      return;
    }
    if (status == OSIF_OK) {
      // A LUID the table's lines cannot hold is never stored in it.
      if (sync_IsStorableLuid(cb.luid) && cb.luid[0]) sync_AddProp(cb.sync_table, cb.uid, cb.luid);
      btsmls_UpdateLocalAnchor(anchor);
    }
  }
  // By now status holds the result of the last store call: the replace, the modify or the add. A
  // replace that ended in OSIF_NOT_FOUND has been overwritten by the later calls.
  if (status != OSIF_OK) {
    btsml_TraceError("       ERROR updating Object Store (status='%s')", sync_OSIF_CodeToString(status));
    std::strcpy(cb.update_status, "500");
  }
  done();
}

const char* btsmls_ApplyReceivedObject() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  std::strcpy(cb.update_status, "500");  // a file the store reads no object from
  const DWORD status =
      sync_OSIF<OsifReadObjects>("OSIF_ReadObjects", static_cast<LPCWSTR>(cb.object_path), &btsmls_UpdateObjectsCB,
                                 static_cast<void*>(nullptr));
  if (status != OSIF_OK) btsml_TraceError("BTSML: Error calling OSIF_ReadObjects - %s", sync_OSIF_CodeToString(status));
  // Points into the session context, so the text is good only until the next object is applied.
  // Callers pass it on to the status at once.
  return cb.update_status;
}

// ---- Conflicts and deletes ----

bool btsmls_AnalyzeChange(bool* found) {
  // Returns true when the caller may go on and apply the change: the LUID is unknown, or its
  // object has no entry in the change log. False means that the conflict was decided here, waits
  // for the app, or the scan failed. *found says whether the LUID had a pair, whichever way it
  // ends.
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_AnalyzeChange");
  char uid[BTSMLS_ID_SIZE];
  if (!btsmls_FindUidOfLuid(cb.luid, uid, sizeof uid)) {
    btsml_Trace("       LUID %s not found in Sync Engine Table", cb.luid);
    *found = false;
    return true;
  }
  *found = true;
  btsml_Trace("       LUID %s, UID %s found in Sync Engine Table", cb.luid, uid);
  bool conflict = false;
  bool asked = false;
  const bool scanned = ScanLog(uid, "btsmls_AnalyzeChange", [&](char action) {
    conflict = true;
    // Actions are single letters: M is a modification and H a hard delete. The decision code takes
    // any local action other than M as a delete.
    cb.conflict_remote = 'M';
    cb.conflict_local = sync_UpperAction(action);
    btsmls_CopyText(cb.conflict_uid, sizeof cb.conflict_uid, uid);
    DecideConflict(&asked, "       Conflict detected. Report to App");
    return !asked && !cb.abort;
  });
  return scanned && !conflict;
}

bool btsmls_AnalyzeDelete() {
  // Returns true when nothing is left to decide: the LUID is unknown, or both sides have deleted
  // the object. In the other cases the command is answered by the decision function, now or after
  // the app has replied, unless the session failed.
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_AnalyzeDelete");
  char uid[BTSMLS_ID_SIZE];
  if (!btsmls_FindUidOfLuid(cb.luid, uid, sizeof uid)) {
    btsml_Trace("       Unrecognized LUID %s", cb.luid);
    return true;
  }
  btsml_Trace("       LUID %s, UID %s found in Sync Engine Table", cb.luid, uid);
  bool any = false;
  bool at_once = false;
  bool asked = false;
  const bool scanned = ScanLog(uid, "btsmls_AnalyzeDelete", [&](char action) {
    any = true;
    // Both sides hard-deleted the object, so there is no conflict to settle. Its log entry and its
    // pair are removed, and the scan stops.
    if (sync_UpperAction(action) == 'H') {
      btsml_Trace("       Double delete detected");
      btsmls_EraseLogEntry(uid);
      RemoveEntryOfUid(uid);
      at_once = true;
      return false;
    }
    btsml_Trace("       Conflict detected");
    cb.conflict_remote = 'H';
    cb.conflict_local = sync_UpperAction(action);
    btsmls_CopyText(cb.conflict_uid, sizeof cb.conflict_uid, uid);
    DecideConflict(&asked, "       Report Conflict to App");
    return !asked && !cb.abort;
  });
  if (!scanned) return false;
  // With log entries present, only the double delete lets the caller go on. Without any, the local
  // object is unchanged and the delete still needs a confirmation.
  if (any) return at_once;
  btsml_Trace("       Delete confirmation required");
  // Side 2 is a delete made by the phone, side 1 one made locally. The LUID is copied, so a
  // decision that arrives later still answers the right command.
  cb.delete_side = 2;
  btsmls_CopyText(cb.delete_uid, sizeof cb.delete_uid, uid);
  btsmls_CopyText(cb.delete_luid, sizeof cb.delete_luid, cb.luid);
  if (cb.app.OnDelete == nullptr) {
    btsmls_ProcessDeleteDecision(SYNC_DECISION_USE_LOCAL);
  } else if (cb.delete_decision.apply_to_all) {
    btsmls_ProcessDeleteDecision(cb.delete_decision.decision);
  } else {
    btsml_Trace("       Report Delete to App");
    cb.state = btsmls_ReportDelete();
  }
  return false;
}

UINT16 btsmls_ReportConflict() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  std::string name;
  // Only a modified local object can still be read for its name; a deleted one is reported with an
  // empty name. When the read fails, the session ends instead of asking about an unknown object.
  if (cb.conflict_local == 'M' && !LocalName(cb.conflict_uid, &name)) {
    btsml_TraceError("BTSML: Can't get object in btsmls_ReportConflict for UID '%s'", cb.conflict_uid);
    btsmls_Fail(SYNC_ERR_NO_RESOURCES);
    return BTSMLS_STATE_KEEP;
  }
  // 1 is modified on both sides, 2 modified locally and deleted remotely, 3 deleted locally and
  // modified remotely, 4 deleted on both. A local M against a remote H thus gives 2.
  const BYTE type = cb.conflict_local == 'M' ? (cb.conflict_remote == 'M' ? 1 : 2) : (cb.conflict_remote == 'M' ? 3 : 4);
  btsml_Trace("BTSML: Sending conflict notice to the app layer");
  btsml_Trace("       Store:     %s", sync_StoreName(static_cast<UINT16>(cb.store_kind)));
  btsml_Trace("       Object:    '%s'", name.c_str());
  btsml_Trace("       Conflict:  local:%c remote:%c", cb.conflict_local, cb.conflict_remote);
  cb.waiting_ui = 1;
  // Saved before returning, because the caller then overwrites cb.state with the waiting state
  // returned here.
  cb.saved_state = cb.state;
  if (cb.app.OnConflict != nullptr)
    cb.app.OnConflict(static_cast<tSYNC_STORE_TYPE>(cb.store_kind), name.c_str(), type, nullptr);
  return BTSMLS_STATE_WAIT_UI;
}

UINT16 btsmls_ReportDelete() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  std::string name;
  // After a local delete there is no object left to name. A failed read is not fatal here, unlike
  // in the conflict report: the app gets an empty name.
  if (cb.delete_side == 2) LocalName(cb.delete_uid, &name);
  btsml_Trace("BTSML: Sending delete notice to the app layer");
  btsml_Trace("       Store:     %s", sync_StoreName(static_cast<UINT16>(cb.store_kind)));
  btsml_Trace("       %s object deleted:    '%s'", cb.delete_side == 1 ? "Local" : "Remote", name.c_str());
  cb.waiting_ui = 1;
  cb.saved_state = cb.state;
  if (cb.app.OnDelete != nullptr)
    cb.app.OnDelete(static_cast<tSYNC_STORE_TYPE>(cb.store_kind), name.c_str(), cb.delete_side);
  return BTSMLS_STATE_WAIT_UI;
}

void btsmls_ProcessConflictDecision(BYTE decision) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  char luid[BTSMLS_ID_SIZE];
  // The table is read again, since the context keeps only the UID. A pair that has gone missing
  // ends the session.
  if (!btsmls_FindLuidOfUid(cb.conflict_uid, luid, sizeof luid)) {
    btsml_TraceError("BTSML: SYNC table lookup error in btsmls_ProcessConflictDecision trying to find '%s'",
                     cb.conflict_uid);
    btsmls_Fail(SYNC_ERR_NO_RESOURCES);
    return;
  }
  const bool local_modified = cb.conflict_local == 'M';
  const bool remote_modified = cb.conflict_remote == 'M';
  btsml_Trace("BTSML: btsmls_ProcessConflictDecision(%s,%s) %s", ConflictDecisionName(decision), cb.conflict_uid, luid);
  const char* local_text = local_modified ? "Local Modify" : "Local Delete";
  const char* remote_text = remote_modified ? "Remote Modify" : "Remote Delete";
  if (decision == SYNC_DECISION_USE_LOCAL) {
    btsml_Trace("       Conflict Decision Local - %s, %s", local_text, remote_text);
    // The phone is told 200 although its change is not applied. When both sides modified the
    // object nothing else happens here, and the local change stays in the log.
    Status("200");
    if (local_modified && !remote_modified) {
      // The phone has deleted its copy, so its LUID is no longer valid for the local object that
      // is kept.
      btsmls_DeleteSyncTableEntry(cb.conflict_uid, luid);
    } else if (!local_modified && remote_modified) {
      btsmls_ConfirmLogEntry(cb.conflict_uid);
    } else if (!local_modified && !remote_modified) {
      btsmls_EraseLogEntry(cb.conflict_uid);
      RemoveEntryOfUid(cb.conflict_uid);
    }
  } else if (decision == SYNC_DECISION_USE_REMOTE) {
    btsml_Trace("       Conflict Decision Remote");
    btsml_Trace("       Conflict Decision Remote - %s, %s", local_text, remote_text);
    if (local_modified && remote_modified) {
      // The pair still exists, so the object is applied as a replacement. The log entry of the
      // local change that lost is then erased.
      Status(btsmls_ApplyReceivedObject());
      btsmls_EraseLogEntry(cb.conflict_uid);
    } else if (local_modified) {
      if (DeleteLocal(cb.conflict_uid)) {
        btsmls_EraseLogEntry(cb.conflict_uid);
        RemoveEntryOfUid(cb.conflict_uid);
        Status("200");
      } else {
        Status("500");  // the object stays, and so do its entry and the anchor
      }
    } else if (remote_modified) {
      // The log entry and the pair must go before the object is applied. With the old pair in
      // place, the apply step would try to replace an object that was deleted; without it, the
      // object is matched or added and gets a pair of its own.
      btsmls_EraseLogEntry(cb.conflict_uid);
      btsmls_DeleteSyncTableEntry(cb.conflict_uid, luid);
      Status(btsmls_ApplyReceivedObject());
    } else {
      Status("200");
      btsmls_EraseLogEntry(cb.conflict_uid);
      RemoveEntryOfUid(cb.conflict_uid);
    }
  }
}

void btsmls_ProcessDeleteDecision(BYTE decision) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  char luid[BTSMLS_ID_SIZE];
  if (!btsmls_FindLuidOfUid(cb.delete_uid, luid, sizeof luid)) {
    btsml_TraceError("BTSML: SYNC table lookup error in btsmls_ProcessDeleteDecision trying to find '%s'", cb.delete_uid);
    btsmls_Fail(SYNC_ERR_NO_RESOURCES);
    return;
  }
  btsml_Trace("BTSML: btsmls_ProcessDeleteDecision(%s,%s) %s", DeleteDecisionName(decision), cb.delete_uid, luid);
  if (decision == SYNC_DECISION_USE_LOCAL && cb.delete_side == 2) {
    btsml_Trace("       Delete Decision Remote Delete apply to Local");
    if (DeleteLocal(cb.delete_uid)) {
      // The pair is dropped only once the store has deleted the object, so after a refusal the
      // object is still known under its LUID.
      btsmls_DeleteSyncTableEntry(cb.delete_uid, luid);
      btsmls_SendCmdStatus("200", cb.delete_luid, nullptr);
    } else {
      btsmls_SendCmdStatus("500", cb.delete_luid, nullptr);  // entry and anchor kept
    }
  } else if (decision == SYNC_DECISION_USE_LOCAL) {
    btsml_Trace("       Delete Decision Local Delete apply to Remote");
    // Here the delete was local, so there is no phone command to answer. A Delete command for the
    // phone is built instead, and the pair is removed.
    btsmls_BuildDelete(cb.delete_luid);
    btsmls_DeleteSyncTableEntry(cb.delete_uid, luid);
  } else if (decision == SYNC_DECISION_USE_REMOTE && cb.delete_side == 1) {
    btsml_Trace("       Delete Decision Local Copy to Local");
    // The local object is gone and only the phone has a copy. In a slow sync the phone sends all
    // its items, which brings it back.
    cb.force_slow_sync = 1;
  } else if (decision == SYNC_DECISION_USE_REMOTE) {
    btsml_Trace("       Delete Decision Remote Copy to Remote");
    btsmls_SendCmdStatus("200", cb.delete_luid, nullptr);
    char line[BTSMLS_ID_SIZE + 8];
    // Logs the kept object as modified, with the counter and timestamp fields empty: UID 42 gives
    // "M:::42" and a line end. The fixed characters and the closing zero take 7 of the 8 extra
    // bytes.
    std::snprintf(line, sizeof line, "M:::%s\r\n", cb.delete_uid);
    btsmls_AppendLogEntry(line);
    // The phone has deleted this LUID, so the kept object must not stay paired with it.
    btsmls_DeleteSyncTableEntry(cb.delete_uid, luid);
  }
}

}  // namespace tarnwell
