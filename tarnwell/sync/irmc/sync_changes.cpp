// The sync engine's change analysis: fast or slow, the local change log, conflicts and deletions
// with the user's decisions, and the change counts behind the progress totals.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

namespace {

using namespace platform::hosts;

// One change-log entry.
struct Entry {
  // 0 marks a line that is not a usable entry; the analysis loops skip it.
  char action = 0;
  UINT32 cc = 0;
  char ts[SYNC_TIMESTAMP_SIZE] = {};
  char id[SYNC_LUID_SIZE] = {};
};
Entry Parse(const char* line) {
  Entry e;
  sync_ParseLogEntry(line, &e.action, &e.cc, e.ts, e.id, sizeof e.id);
  return e;
}

// The result of sync_ProcessChangeLog.
enum class LogVerdict { kSlow, kFast, kFailed };

// Fast synchronisation opens the table with mode 0, to use the pairs of item and LUID it holds;
// slow synchronisation passes 1.
void OpenSyncTable(UINT16 mode) {
  tSYNC_SERVER_CB& cb = sync_cb();
  sync_CloseHandle(&cb.sync_table);
  const std::u16string path = sync_FilePath(cb.folder, sync_StoreFile("_sync.tbl"));
  SYNC_TRACE("SYNC:  Opening Sync Engine Table (%S)", path.c_str());
  cb.sync_table = sync_OpenStore(kSyncEngine, path.c_str(), mode, local_InitStore);
}

// Writes the local changes since cb.local_anchor to change.log and leaves it open in cb.local_log.
// Without a usable anchor it lists the items the store enumerates as modified instead. A backup
// gets an empty log, so nothing local is reported as changed.
UINT32 BuildLocalChangeLog() {
  tSYNC_SERVER_CB& cb = sync_cb();
  sync_CloseHandle(&cb.local_log);
  cb.local_log = sync_OpenFile("change.log", 1);
  if (!cb.local_log) {
    SYNC_TRACE_ERROR("SYNC:  Error creating local change log file: %S",
                     sync_FilePath(cb.folder, "change.log").c_str());
    return 0;
  }
  if (cb.backup) return 0;
  UINT32 count = 0;
  auto add = [&](const std::string& line) {
    sync_WriteStore(cb.local_log, line.data(), static_cast<UINT32>(line.size()));
    ++count;
  };
  DWORD status = OSIF_ANCHOR_UNKNOWN;
  if (cb.local_anchor.changeCounter != 0) {
    OSIF_CL_ENTRY entry{};
    status = sync_OSIF<OsifClGetFirstEntry>("OSIF_CL_GetFirstEntry", cb.pim, &cb.local_anchor, &entry);
    for (; status == OSIF_OK; status = sync_OSIF<OsifClGetNextEntry>("OSIF_CL_GetNextEntry", cb.pim, &entry)) {
      char line[128];
      // The precisions bound the line: 1 + 1 + 11 + 1 + 18 + 1 + 15 + 2 gives at most 50
      // characters, well within the buffer.
      std::snprintf(line, sizeof line, "%c:%d:%.18s:%.15s\r\n", entry.action, static_cast<int>(entry.changeCounter),
                    entry.timeStamp, entry.id);
      add(line);
    }
  }
  // The full list numbers its own entries from 1, hence the count going back to 0: items 5 and 9
  // give "M:1::5" and "M:2::9".
  if (cb.local_anchor.changeCounter == 0 || status == OSIF_ANCHOR_UNKNOWN) {
    count = 0;
    sync_SeekStore(cb.local_log, 0, 0);
    DWORD id = 0;
    for (DWORD s = sync_OSIF<OsifGetFirstId>("OSIF_GetFirstId", cb.pim, DWORD{255}, &id); s == OSIF_OK;
         s = sync_OSIF<OsifGetNextId>("OSIF_GetNextId", cb.pim, DWORD{255}, &id)) {
      add("M:" + std::to_string(count + 1) + "::" + std::to_string(id) + "\r\n");
    }
  }
  return count;
}

// Decides between fast and slow from the phone's change log in cb.temp, then builds the local log
// to match. Fast needs four things: a known pair of SN and DID, no empty '*' property, an
// unchanged local database and configuration, and a device anchor. One miss is enough for slow.
LogVerdict ProcessChangeLog() {
  SYNC_TRACE("SYNC:  Got Change Log from Client");
  tSYNC_SERVER_CB& cb = sync_cb();
  SyncBuffer sn(2), did(2), value(2);
  if (!sn || !did || !value) {
    // Without the device's identity no fast synchronisation can be trusted.
    sync_NoBuffer("sync_ProcessChangeLog");
    return LogVerdict::kFailed;
  }
  sync_FindProp(cb.temp, "SN", sn.get(), sn.size());
  sync_FindProp(cb.temp, "DID", did.get(), did.size());
  SYNC_TRACE("       rcvd SN    - %s", sn.get());
  SYNC_TRACE("       rcvd DID   - %s", did.get());
  bool fast = true;
  UINT16 table = sync_OpenFile(sync_StoreFile("_DBTable.txt"), 0);
  // The file maps a phone's SN to the DID it had last time; the same SN with another DID means
  // that its database is a different one.
  const bool known = table && sync_FindProp(table, sn.get(), value.get(), value.size()) > 0 &&
                     std::strcmp(value.get(), did.get()) == 0;
  if (known) {
    SYNC_TRACE("SYNC:  SN and DID match");
    SyncBuffer name(2), line(3);
    if (!name || !line) {
      if (table) sync_CloseStore(table);
      sync_NoBuffer("sync_ProcessChangeLog");
      return LogVerdict::kFailed;
    }
    while (sync_GetProp(cb.temp, name.get(), name.size(), line.get(), line.size()) > 0) {
      if (std::strcmp(name.get(), "*") == 0 && line.get()[0] == 0) {
        SYNC_TRACE("SYNC:  '*' property detected - complete sync required");
        fast = false;
      }
    }
  } else {
    SYNC_TRACE("SYNC:  SN and DID do not match");
    if (table) sync_CloseStore(table);
    table = sync_OpenFile(sync_StoreFile("_DBTable.txt"), 1);
    // The new pair is stored at once, so that the next synchronisation with this phone can find
    // it.
    if (table) sync_AddProp(table, sn.get(), did.get());
    fast = false;
  }
  char id[OSIF_DATABASE_ID_SIZE] = {};
  sync_OSIF_CL_GetDatabaseId(cb.pim, id);
  // "UnknownDBID" forces a slow synchronisation even when it equals the stored id, since two
  // unknown databases cannot be told apart. The id read now is kept for the next comparison.
  if (std::strcmp(id, cb.local_did) != 0 || std::strcmp(id, "UnknownDBID") == 0 || cb.config_changed) {
    SYNC_TRACE("SYNC:  Local database changed, force slow sync");
    fast = false;
    std::snprintf(cb.local_did, sizeof cb.local_did, "%s", id);
  }
  if (cb.device_anchor.changeCounter == 0) {
    SYNC_TRACE("SYNC:  No device anchor, force slow sync");
    fast = false;
  }
  // The zero anchor is what makes BuildLocalChangeLog list the whole store, so this has to come
  // before that call.
  if (!fast) cb.local_anchor = tSYNC_ANCHOR{};
  BuildLocalChangeLog();
  // The anchor moves to the present after the log is built; done earlier, the log would start from
  // now and miss the changes made since the last synchronisation. A failure here is traced and
  // does not change the verdict.
  const DWORD status = sync_OSIF<OsifClGetCurrentAnchor>("OSIF_CL_GetCurrentAnchor", cb.pim, &cb.local_anchor);
  if (status != OSIF_OK) SYNC_TRACE_ERROR("SYNC:  OSIF_CL_GetCurrentAnchor error - %s", sync_OSIF_CodeToString(status));
  if (table) sync_CloseStore(table);
  return fast ? LogVerdict::kFast : LogVerdict::kSlow;
}

// Counts the lines that carry an id. It reads from the start and leaves the position at the end,
// so a caller that wants the entries has to rewind.
UINT32 GetLogChangeCount(UINT16 log) {
  SyncBuffer line(2);
  if (!line) {
    SYNC_TRACE_ERROR("SYNC:  Unable to get a buffer in 'sync_GetLogChangeCount'");
    return 0;
  }
  UINT32 count = 0;
  sync_SeekStore(log, 0, 0);
  while (sync_ReadLogLine(log, line.get(), line.size()) > 0) {
    if (Parse(line.get()).id[0]) ++count;
  }
  return count;
}

UINT32 GetFastSyncChangeCount() {
  tSYNC_SERVER_CB& cb = sync_cb();
  const UINT32 count = GetLogChangeCount(cb.local_log) + GetLogChangeCount(cb.device_log);
  SYNC_TRACE("SYNC:  sync_GetFastSyncChangeCount - %d changes to process", static_cast<int>(count));
  return count;
}

// Adds the local entries to the phone's own total: 12 local entries and a "Total-Records" of 30
// give 42. If the phone's log cannot be opened or lacks that property, the local count stands
// alone; the figure feeds cb.total and does not stop the synchronisation.
UINT32 GetSlowSyncChangeCount() {
  tSYNC_SERVER_CB& cb = sync_cb();
  UINT32 count = GetLogChangeCount(cb.local_log);
  const std::u16string path = sync_FilePath(cb.folder, sync_StoreFile("_change.log"));
  const UINT16 log = sync_OpenStore(kSyncEngine, path.c_str(), 0, local_InitStore);
  if (!log) {
    SYNC_TRACE_ERROR("SYNC:  Can't open REMOTE change log '%S' in sync_GetSlowSyncChangeCount", path.c_str());
  } else {
    char total[16] = {};
    if (sync_FindProp(log, "Total-Records", total, sizeof total))
      count += static_cast<UINT32>(std::strtoul(total, nullptr, 10));
    else
      SYNC_TRACE_ERROR("Sync:  sync_GetSlowSyncChangeCount Error - Could not find 'Total-Records' property in '%S'",
                       path.c_str());
    sync_CloseStore(log);
  }
  SYNC_TRACE("SYNC:  sync_GetSlowSyncChangeCount - %d changes to process", static_cast<int>(count));
  return count;
}

// Writes '.' over the first character of the log's first entry of that id; the position stays.
void EraseLogEntry(const std::string& id, UINT16 log) {
  SyncBuffer line(3);
  if (!line) {
    sync_NoBuffer("sync_EraseLogEntry");
    return;
  }
  // A seek by 0 from the current position just reports it. The callers are in the middle of
  // reading these logs, so the position is restored at the end.
  const long position = sync_SeekStore(log, 0, 1);
  sync_SeekStore(log, 0, 0);
  for (;;) {
    const long start = sync_SeekStore(log, 0, 1);
    if (sync_ReadLine(log, line.get(), line.size()) == 0) break;
    const Entry e = Parse(line.get());
    if (e.action && id == e.id) {
      // The read has moved past the line, so the write goes back to its start: "M:12::57" becomes
      // ".:12::57". The length does not change, and positions saved elsewhere in the log stay
      // valid.
      sync_SeekStore(log, start, 0);
      sync_WriteStore(log, ".", 1);
      break;
    }
  }
  sync_SeekStore(log, position, 0);
}

// Appends a forced copy "M:::<id>" to a log.
void AppendCopy(UINT16 log, const std::string& id) {
  // With both the counter and the time stamp empty, item 57 gives "M:::57". The line goes to the
  // end and the position is put back, so a reader in the middle of the log continues where it was.
  const std::string line = "M:::" + id + "\r\n";
  const long position = sync_SeekStore(log, 0, 1);
  sync_SeekStore(log, 0, 2);
  sync_WriteStore(log, line.data(), static_cast<UINT32>(line.size()));
  sync_SeekStore(log, position, 0);
}

// Lets one side win by erasing the other side's log entry: cb.device_log loses its entry when
// local wins, cb.local_log when remote wins. If the erased entry was a deletion ('H'), the pair in
// the sync table goes too. Another decision value leaves both logs as they are.
void ProcessConflictDecision(BYTE decision) {
  tSYNC_SERVER_CB& cb = sync_cb();
  std::string luid;
  // Looked up again for each decision, because the deletion of the pair below works on the entry
  // found here.
  if (!sync_LuidOf(cb.conflict_id, &luid)) {
    SYNC_TRACE_ERROR("Sync:  SYNC table lookup error in sync_ProcessConflictDecision trying to find '%s'",
                     cb.conflict_id.c_str());
    sync_Fail(SYNC_ERR_NO_RESOURCES);
    return;
  }
  if (decision == SYNC_DECISION_USE_LOCAL) {
    EraseLogEntry(cb.conflict_luid, cb.device_log);
    if (sync_UpperAction(cb.conflict_remote_action) == 'H') sync_DeleteFoundEntry(cb.conflict_id, luid);
  } else if (decision == SYNC_DECISION_USE_REMOTE) {
    EraseLogEntry(cb.conflict_id, cb.local_log);
    if (sync_UpperAction(cb.conflict_local_action) == 'H') sync_DeleteFoundEntry(cb.conflict_id, luid);
  }
}

// Resumes with the next line of the local log; true when a conflict is to be asked.
bool AnalyzeChangesContinue(const tSYNC_DECISION_RECORD* record) {
  tSYNC_SERVER_CB& cb = sync_cb();
  SyncBuffer line(3), device(3);
  if (!line || !device) {
    sync_NoBuffer("sync_AnalyzeChangesContinue");
    return false;
  }
  while (sync_ReadLogLine(cb.local_log, line.get(), line.size()) > 0) {
    const Entry local = Parse(line.get());
    if (!local.action) continue;
    cb.local_anchor.changeCounter = local.cc;
    std::snprintf(cb.local_anchor.timeStamp, sizeof cb.local_anchor.timeStamp, "%s", local.ts);
    std::string luid;
    // An item without a LUID in the table has no counterpart on the phone, so it cannot conflict.
    if (!sync_LuidOf(local.id, &luid)) continue;
    // Kept because the pair may have to be deleted further down, and that needs the table to stand
    // just behind the entry found above.
    const long after_entry = sync_SeekStore(cb.sync_table, 0, 1);
    // The phone's log is scanned from its start for each local entry, since the two logs need not
    // be in the same order.
    sync_SeekStore(cb.device_log, 0, 0);
    while (sync_ReadLogLine(cb.device_log, device.get(), device.size()) > 0) {
      const Entry remote = Parse(device.get());
      if (!remote.action || !remote.id[0] || luid != remote.id) continue;
      // Deleted on both sides: nothing is left to transfer or to ask, so both entries and the pair
      // are removed.
      if (sync_UpperAction(local.action) == 'H' && sync_UpperAction(remote.action) == 'H') {
        EraseLogEntry(local.id, cb.local_log);
        EraseLogEntry(remote.id, cb.device_log);
        sync_SeekStore(cb.sync_table, after_entry, 0);
        sync_DeleteFoundEntry(local.id, luid);
        continue;
      }
      cb.conflict_remote_action = remote.action;
      cb.conflict_local_action = local.action;
      cb.conflict_id = local.id;
      cb.conflict_luid = luid;
      // Without a conflict callback the local side wins. A record with apply_to_all repeats the
      // user's earlier answer; otherwise the user is asked.
      if (!cb.p_conflict) {
        ProcessConflictDecision(SYNC_DECISION_USE_LOCAL);
      } else if (record && record->apply_to_all) {
        ProcessConflictDecision(record->decision);
      } else {
        return true;
      }
    }
  }
  return false;
}

// First raises the device anchor to the highest counter in the phone's log: from 40, entries 41,
// 45 and 43 leave it at 45. A phone log without entries cannot conflict with anything, so the
// local log is then not searched.
bool AnalyzeChanges() {
  tSYNC_SERVER_CB& cb = sync_cb();
  SyncBuffer line(3);
  if (!line) {
    sync_NoBuffer("sync_AnalyzeChanges");
    return false;
  }
  bool any = false;
  sync_SeekStore(cb.device_log, 0, 0);
  while (sync_ReadLogLine(cb.device_log, line.get(), line.size()) > 0) {
    const Entry e = Parse(line.get());
    if (!e.action || !e.id[0]) continue;
    any = true;
    if (e.cc > cb.device_anchor.changeCounter) {
      cb.device_anchor.changeCounter = e.cc;
      std::snprintf(cb.device_anchor.timeStamp, sizeof cb.device_anchor.timeStamp, "%s", e.ts);
    }
  }
  if (!any) return false;
  sync_SeekStore(cb.local_log, 0, 0);
  return AnalyzeChangesContinue(nullptr);
}

UINT16 ReportConflict() {
  tSYNC_SERVER_CB& cb = sync_cb();
  const bool local_modified = sync_UpperAction(cb.conflict_local_action) == 'M';
  const bool remote_modified = sync_UpperAction(cb.conflict_remote_action) == 'M';
  // An action other than 'M' counts as a deletion when the other side has 'M': local 'M' with
  // remote 'H' is modified locally and deleted on the device.
  const BYTE kind = local_modified ? (remote_modified ? SYNC_CONFLICT_MODIFIED_BOTH
                                                      : SYNC_CONFLICT_MODIFIED_LOCAL_DELETED_DEVICE)
                                   : (remote_modified ? SYNC_CONFLICT_DELETED_LOCAL_MODIFIED_DEVICE
                                                      : SYNC_CONFLICT_OTHER);
  std::string name;
  // The name is read from the local store, so it is looked up just when the object was modified
  // there; for a local deletion the notice carries an empty name.
  if (local_modified && !sync_LocalObjectName(cb.conflict_id, &name)) {
    SYNC_TRACE_ERROR("SYNC:  Can't get object in sync_ReportConflict for UID '%s'", cb.conflict_id.c_str());
    sync_Fail(SYNC_ERR_NO_RESOURCES);
    return SYNC_STATE_COMPLETE;
  }
  SYNC_TRACE("SYNC:  Sending conflict notice to the app layer");
  SYNC_TRACE("       Store:     %s", sync_StoreName(cb.store));
  SYNC_TRACE("       Object:    '%s'", name.c_str());
  SYNC_TRACE("       Conflict:  local:%c remote:%c", cb.conflict_local_action, cb.conflict_remote_action);
  if (cb.p_conflict) cb.p_conflict(cb.store, name.c_str(), kind, nullptr);
  return SYNC_STATE_CONFLICT;
}

void ProcessDeleteDecision(BYTE decision) {
  // Any answer but USE_REMOTE lets the deletion stand, with both logs untouched. USE_REMOTE undoes
  // it: the deletion's entry is erased and a forced copy is put in the log of the side that still
  // has the object.
  if (decision != SYNC_DECISION_USE_REMOTE) return;
  tSYNC_SERVER_CB& cb = sync_cb();
  if (cb.delete_side == SYNC_DELETED_LOCALLY) {
    EraseLogEntry(cb.delete_id, cb.local_log);
    std::string luid;
    // A LUID that is empty or made of dots alone names no object to fetch, so the deletion's entry
    // is erased but no copy is requested.
    if (!sync_LuidOf(cb.delete_id, &luid) || luid.empty() || luid.find_first_not_of('.') == std::string::npos)
      return;
    AppendCopy(cb.device_log, luid);
  } else {
    // The phone deleted the object, so the copy goes in the local log, under the local id that the
    // table gives for the LUID.
    EraseLogEntry(cb.delete_luid, cb.device_log);
    std::string id;
    if (!sync_IdOf(cb.delete_luid, &id)) return;
    AppendCopy(cb.local_log, id);
  }
}

// Resumable over both logs (local deletions, then the phone's); true when one is to be asked.
bool AnalyzeDeletes(const tSYNC_DECISION_RECORD* record) {
  tSYNC_SERVER_CB& cb = sync_cb();
  SyncBuffer line(3);
  if (!line) {
    sync_NoBuffer("sync_AnalyzeDeletes");
    return false;
  }
  if (cb.delete_phase == 1) {
    sync_SeekStore(cb.local_log, 0, 0);
    cb.delete_phase = 2;
  }
  while (cb.delete_phase == 2 || cb.delete_phase == 3) {
    const bool local = cb.delete_phase == 2;
    const UINT16 log = local ? cb.local_log : cb.device_log;
    bool ask = false;
    while (!ask && sync_ReadLogLine(log, line.get(), line.size()) > 0) {
      const Entry e = Parse(line.get());
      // Forced copies appended by earlier decisions are 'M' entries, so they pass by here without
      // a question.
      if (sync_UpperAction(e.action) != 'H' || !e.id[0]) continue;
      cb.delete_side = local ? SYNC_DELETED_LOCALLY : SYNC_DELETED_ON_DEVICE;
      (local ? cb.delete_id : cb.delete_luid) = e.id;
      if (!cb.p_delete)
        ProcessDeleteDecision(SYNC_DECISION_USE_LOCAL);
      else if (record && record->apply_to_all)
        ProcessDeleteDecision(record->decision);
      else
        ask = true;
    }
    if (ask) return true;
    if (local) sync_SeekStore(cb.device_log, 0, 0);
    ++cb.delete_phase;
    // An answer meant for all deletions covers the side it was given for; the phone's deletions
    // are asked about afresh after the local ones.
    record = nullptr;
  }
  return false;
}

UINT16 ReportDelete() {
  tSYNC_SERVER_CB& cb = sync_cb();
  std::string name;
  // An object deleted on the phone still exists here, so its name can be shown; one deleted
  // locally is reported with an empty name.
  if (cb.delete_side == SYNC_DELETED_ON_DEVICE) {
    std::string id;
    if (sync_IdOf(cb.delete_luid, &id)) sync_LocalObjectName(id, &name);
  }
  SYNC_TRACE("SYNC:  Sending delete notice to the app layer");
  SYNC_TRACE("       Store:     %s", sync_StoreName(cb.store));
  SYNC_TRACE("       %s object deleted:    '%s'", cb.delete_side == SYNC_DELETED_LOCALLY ? "Local" : "Remote",
             name.c_str());
  if (cb.p_delete) cb.p_delete(cb.store, name.c_str(), cb.delete_side);
  return SYNC_STATE_CONFLICT;
}

// Both analyses done: the phone's changes are fetched.
UINT16 StartFastTransfer() {
  tSYNC_SERVER_CB& cb = sync_cb();
  // Counted after the decisions, which erase and append entries. Counting leaves both logs at
  // their ends, hence the two seeks before the transfer reads them.
  cb.total = GetFastSyncChangeCount();
  sync_SeekStore(cb.local_log, 0, 0);
  sync_SeekStore(cb.device_log, 0, 0);
  cb.request = SYNC_REQ_OBJECT;
  return sync_FastSyncContinue();
}

// GET of a device file into F/<file> as the temporary file.
void Request(UINT8 kind, const std::string& file, const std::u16string& name) {
  tSYNC_SERVER_CB& cb = sync_cb();
  // The file must be open before the GET is sent, and cb.request later tells sync_ResponseData
  // what it contains.
  if (!sync_OpenTemp(file, 1)) {
    sync_Fail(SYNC_ERR_NO_RESOURCES);
    return;
  }
  cb.request = kind;
  sync_GOEPGetReq(name, SYNC_GET_SECONDS);
}

}  // namespace

// Runs when a requested file has arrived in cb.temp, and picks the next step by cb.request. The
// phone's change log leads either to the analyses and the fast transfer, or to a slow
// synchronisation that first fetches the device information, the information log and, where there
// is one, the change counter.
UINT16 sync_ResponseData(UINT32 data) {
  SYNC_TRACE("SYNC:  sync_ResponseData");
  tSYNC_SERVER_CB& cb = sync_cb();
  if (data == 0x44) {
    SYNC_TRACE_ERROR("SYNC:  ERROR - Requested object (type=%d) was not found.", cb.request);
    sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    return SYNC_STATE_KEEP;
  }
  switch (cb.request) {
    case SYNC_REQ_CHANGE_LOG: {
      const LogVerdict verdict = ProcessChangeLog();
      if (verdict == LogVerdict::kFailed) return SYNC_STATE_COMPLETE;
      if (verdict == LogVerdict::kFast) {
        SYNC_TRACE("SYNC:  Based on client Change Log we will FAST SYNC");
        OpenSyncTable(0);
        sync_CloseHandle(&cb.device_log);
        // The received file goes on as the device log. Clearing cb.temp hands the handle over, so
        // that closing the temporary file later does not close the log.
        cb.device_log = cb.temp;
        cb.temp = 0;
        // Set anew for each fast synchronisation; a phase left at 4 would make AnalyzeDeletes
        // return without looking at a log.
        cb.delete_phase = 1;
        // Conflicts come before deletions, so that a deletion which lost a conflict is already
        // erased when deletions are asked about.
        if (AnalyzeChanges()) return ReportConflict();
        if (AnalyzeDeletes(nullptr)) return ReportDelete();
        return StartFastTransfer();
      }
      sync_CloseHandle(&cb.temp);
      OpenSyncTable(1);
      cb.total = GetSlowSyncChangeCount();
      SYNC_TRACE("SYNC:  Based on client Change Log we will SLOW SYNC");
      SYNC_TRACE("SYNC:  Requesting Device Information from Client (%S)",
                 sync_FilePath(cb.folder, "device.txt").c_str());
      Request(SYNC_REQ_DEVICE_INFO, "device.txt", u"telecom/devinfo.txt");
      return SYNC_STATE_KEEP;
    }
    case SYNC_REQ_DEVICE_INFO:
      SYNC_TRACE("SYNC:  Got Device Information from Client");
      sync_CloseHandle(&cb.temp);
      SYNC_TRACE("       Requesting Store Information from Client (%S)",
                 sync_FilePath(cb.folder, sync_StoreFile("_info.log")).c_str());
      Request(SYNC_REQ_INFO_LOG, sync_StoreFile("_info.log"), sync_InfoLogName());
      return SYNC_STATE_KEEP;
    case SYNC_REQ_INFO_LOG:
      SYNC_TRACE("SYNC:  Got Store Information from Client");
      // Emptied first, so that a log without a SAT does not leave the value of an earlier one.
      cb.sat[0] = 0;
      sync_FindProp(cb.temp, "SAT", cb.sat, sizeof cb.sat);
      sync_CloseHandle(&cb.temp);
      // Just "CC" and "CT" lead to a request for the counter; with another value the slow
      // synchronisation starts at once.
      if (std::strcmp(cb.sat, "CC") != 0 && std::strcmp(cb.sat, "CT") != 0) return sync_SlowSyncStart();
      SYNC_TRACE("       Requesting Change Counter from Client (%S)",
                 sync_FilePath(cb.folder, sync_StoreFile("_cc.log")).c_str());
      Request(SYNC_REQ_CHANGE_COUNTER, sync_StoreFile("_cc.log"), sync_LogName("cc.log"));
      return SYNC_STATE_KEEP;
    case SYNC_REQ_CHANGE_COUNTER: {
      SYNC_TRACE("SYNC:  Got Change Counter from Client");
      char text[11] = {};
      sync_SeekStore(cb.temp, 0, 0);
      // Reads at most 10 of the 11 zeroed bytes, so the text stays terminated; 10 digits are
      // enough for the largest 32-bit value, 4294967295.
      sync_ReadStore(cb.temp, text, 10);
      cb.device_anchor.changeCounter = static_cast<UINT32>(std::strtoul(text, nullptr, 10));
      sync_CloseHandle(&cb.temp);
      SYNC_TRACE("       CC - %d", static_cast<int>(cb.device_anchor.changeCounter));
      return sync_SlowSyncStart();
    }
    default:
      sync_CloseHandle(&cb.temp);
      return SYNC_STATE_KEEP;
  }
}

// Applies the answer to the conflict stored in cb, then resumes the search behind it. The record
// is passed on just when it holds for all conflicts, and the deletions that follow start without
// it, so that answer does not decide them.
UINT16 sync_ConflictDecision(UINT32 data) {
  SYNC_TRACE("SYNC:  Recieved a Conflict Decision");
  const tSYNC_DECISION_RECORD record = sync_DecisionOf(data);
  ProcessConflictDecision(record.decision);
  if (AnalyzeChangesContinue(record.apply_to_all ? &record : nullptr)) return ReportConflict();
  if (AnalyzeDeletes(nullptr)) return ReportDelete();
  return StartFastTransfer();
}

// Conflicts are settled by the time a deletion is asked about, so this resumes AnalyzeDeletes
// alone and starts the transfer when no question is left.
UINT16 sync_DeleteDecision(UINT32 data) {
  SYNC_TRACE("SYNC:  Recieved a Delete Decision");
  const tSYNC_DECISION_RECORD record = sync_DecisionOf(data);
  ProcessDeleteDecision(record.decision);
  if (AnalyzeDeletes(record.apply_to_all ? &record : nullptr)) return ReportDelete();
  return StartFastTransfer();
}

}  // namespace tarnwell
