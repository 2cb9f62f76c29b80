/*
 * Starts, stops and steers a phone synchronization by filling one shared record and posting events
 * to its state machine. The entry points transfer nothing themselves: a start resets the record,
 * registers the handler and posts INITIALIZE, and user decisions and stops follow as further
 * events. Errors take one road, the error word plus a DISCONNECTED event, so the session ends in
 * the handler and not in the caller. The helpers in between work on the record's current store,
 * folder and open handles, which must be set before they are called.
 */
#include "tarnwell/sync/irmc/sync_engine.h"

#include <cstring>

#include "platform/base/text.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

namespace {

// Indexed by store number together with kExtensions, so both tables must keep the same order and
// length.
constexpr const char* kWirePaths[] = {"pb", "cal", "nt", "msg/in", "msg/sent", "msg/out"};
constexpr const char* kExtensions[] = {"vcf", "vcs", "vnt", "vmg", "vmg", "vmg"};

// Null gives an empty folder, and one trailing backslash is dropped: "C:\Sync\" becomes "C:\Sync".
std::u16string Folder(LPCWSTR path) {
  std::u16string folder = path ? path : u"";
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

// Shared by both decision entry points. Cancelling posts no decision event; it ends the whole
// session with SYNC_ERR_CANCELLED.
void Decide(UINT16 event, BYTE decision, BOOLEAN apply_to_all, const char* function) {
  SYNC_TRACE("SYNC:  %s called (decision=%s, apply_to_all=%s)", function, sync_DecisionName(decision),
             apply_to_all ? "YES" : "NO");
  tSYNC_SERVER_CB& cb = sync_cb();
  // An idle engine has no question open, so a late answer is dropped before it can post anything
  // or set the error word.
  if (!cb.started && cb.state == SYNC_STATE_INIT) return;
  if (decision == SYNC_DECISION_CANCEL) {
    sync_Fail(SYNC_ERR_CANCELLED);
    return;
  }
  // The flag travels in bit 8 above the decision byte: decision 1 with apply-to-all becomes 0x101.
  sync_SendMessage(event, sync_DecisionWord(decision, apply_to_all != 0));
}

}  // namespace

tSYNC_SERVER_CB& sync_cb() {
  // Never deleted, so no destructor runs on it at process exit while another thread may still use
  // it.
  static tSYNC_SERVER_CB* cb = new tSYNC_SERVER_CB;  // lives for the process
  return *cb;
}

// The error is stored before the event is posted, so the handler finds it set. The word 0 lacks
// the stop mark and is therefore never taken for a stale stop. The call only posts, so callers
// must still leave their own step.
void sync_Fail(tSYNC_ERROR error) {
  sync_cb().error = error;
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
}

void sync_NoBuffer(const char* step) {
  SYNC_TRACE_ERROR("SYNC:  Unable to get a buffer in '%s'", step);
  sync_Fail(SYNC_ERR_NO_RESOURCES);
}

// The size is what GKI reports for the buffer, or 0 without one. A buffer starts as an empty C
// string.
SyncBuffer::SyncBuffer(UINT8 pool) {
  p_ = static_cast<char*>(GKI_getpoolbuf(pool));
  size_ = p_ ? GKI_get_buf_size(p_) : 0;
  if (p_) p_[0] = 0;
}
SyncBuffer::~SyncBuffer() {
  if (p_) GKI_freebuf(p_);
}

// The caller owns the returned handle and closes it with sync_CloseHandle.
UINT16 sync_OpenFile(std::string_view name, UINT16 mode) {
  const std::u16string path = sync_FilePath(sync_cb().folder, name);
  return sync_OpenStore(kSyncEngine, path.c_str(), mode, local_InitStore);
}

std::string sync_StoreFile(const char* suffix) { return std::string(sync_StoreName(sync_cb().store)) + suffix; }

// Zeroing the handle makes a second close do nothing.
void sync_CloseHandle(UINT16* handle) {
  if (*handle) sync_CloseStore(*handle);
  *handle = 0;
}

void sync_CloseStores() {
  tSYNC_SERVER_CB& cb = sync_cb();
  sync_CloseHandle(&cb.sync_table);
  sync_CloseHandle(&cb.device_log);
  sync_CloseHandle(&cb.local_log);
  sync_CloseHandle(&cb.temp);
}

bool sync_OpenTemp(std::string_view name, UINT16 mode) {
  tSYNC_SERVER_CB& cb = sync_cb();
  // The old handle must be closed before it is overwritten, or nothing could close it later. The
  // path set next stays recorded even if the open fails.
  sync_CloseHandle(&cb.temp);
  cb.temp_path = sync_FilePath(cb.folder, name);
  cb.temp = sync_OpenStore(kSyncEngine, cb.temp_path.c_str(), mode, local_InitStore);
  return cb.temp != 0;
}

// LUID "1F" in the store with path "pb" gives "telecom/pb/luid/1F.vcf".
std::u16string sync_ObjectName(const std::string& luid) {
  const UINT8 store = sync_cb().store;
  return platform::text::Utf8ToUtf16(std::string("telecom/") + kWirePaths[store] + "/luid/" + luid + "." +
                                     kExtensions[store]);
}

// Names the whole store as one object, built from its short name and not from its wire path.
std::u16string sync_StoreObjectName() {
  const UINT8 store = sync_cb().store;
  return platform::text::Utf8ToUtf16(std::string("telecom/") + sync_StoreName(store) + "." + kExtensions[store]);
}

std::u16string sync_LogName(const char* file) {
  return platform::text::Utf8ToUtf16(std::string("telecom/") + kWirePaths[sync_cb().store] + "/luid/" + file);
}

// This log sits beside the "luid" folder, not in it: "telecom/pb/info.log".
std::u16string sync_InfoLogName() {
  return platform::text::Utf8ToUtf16(std::string("telecom/") + kWirePaths[sync_cb().store] + "/info.log");
}

void sync_ReportProgress() {
  tSYNC_SERVER_CB& cb = sync_cb();
  // The pointer is loaded once, so SYNC_ClearCallbacks on another thread cannot null it between
  // the test and the call.
  if (const tSYNC_PROGRESS_CBACK progress = cb.p_progress) progress(cb.store, cb.done, cb.total, 0);
}

void sync_Progress() {
  ++sync_cb().done;
  sync_ReportProgress();
}

// Must directly follow the look-up, with the exact strings found, since their lengths give the way
// back to the entry's start. An id of 4 bytes and a LUID of 2 step back 4 + 2 + 3 = 9 bytes. The
// cast comes first so that the negation is signed.
void sync_DeleteFoundEntry(const std::string& id, const std::string& luid) {
  const UINT16 table = sync_cb().sync_table;
  sync_SeekStore(table, -static_cast<long>(id.size() + luid.size() + 3), 1);
  sync_DeleteSyncEngineEntry(table, id.c_str(), luid.c_str());
}

// Searches by value where sync_LuidOf searches by key. On failure the output string keeps its old
// content.
bool sync_IdOf(const std::string& luid, std::string* id) {
  char found[SYNC_LUID_SIZE] = {};
  if (luid.empty() || !sync_FindPropId(sync_cb().sync_table, luid.c_str(), found, sizeof found)) return false;
  *id = found;
  return true;
}

bool sync_DeleteEntryOfLuid(const std::string& luid) {
  std::string id;
  if (!sync_IdOf(luid, &id)) return false;
  // Works because sync_IdOf has just left the table behind this entry; no other read may come
  // between.
  sync_DeleteFoundEntry(id, luid);
  return true;
}

bool sync_LuidOf(const std::string& id, std::string* luid) {
  char found[SYNC_LUID_SIZE] = {};
  // Cleared first, so a failed look-up never leaves an earlier LUID with the caller.
  luid->clear();
  if (id.empty() || !sync_FindProp(sync_cb().sync_table, id.c_str(), found, sizeof found)) return false;
  *luid = found;
  return true;
}

bool sync_LocalObjectName(const std::string& id, std::string* name) {
  using namespace platform::hosts;
  tSYNC_SERVER_CB& cb = sync_cb();
  // The object is built in this raw buffer, hence the alignment.
  alignas(OSIF_OBJECT) BYTE buffer[OSIF_OBJECT_BUFFER_SIZE] = {};
  const std::u16string wide = platform::text::Utf8ToUtf16(id);
  // Nothing is freed on this path, and the caller's name stays unchanged.
  if (sync_OSIF<OsifGetObjectById>("OSIF_GetObjectById", cb.pim, wide.c_str(), buffer) != OSIF_OK) return false;
  auto* object = reinterpret_cast<OSIF_OBJECT*>(buffer);
  WCHAR text[261] = {};
  sync_OSIF<OsifGetObjectName>("OSIF_GetObjectName", static_cast<DWORD>(cb.store), object, text, DWORD{261});
  std::string utf8 = platform::text::Utf16ToUtf8(std::u16string_view(text));
  // The limit counts bytes after conversion, where one UTF-16 unit can take up to three; 259
  // leaves room for a terminator within 260.
  if (utf8.size() > 259) utf8.resize(259);
  *name = utf8;
  sync_OSIF<OsifFreeObject>("OSIF_FreeObject", static_cast<DWORD>(cb.store), object);
  return true;
}

// ---- Entry points ---------------------------------------------------------------------------

tSYNC_ERROR SYNC_StartServer(UINT16 reserved, BYTE scn, LPCWSTR sync_folder, LPCWSTR config_folder,
                             const BYTE* p_bd_addr, BYTE data_types, tSYNC_OPEN_CBACK p_open,
                             tSYNC_CLOSE_CBACK p_close, tSYNC_PROGRESS_CBACK p_progress,
                             tSYNC_CONFLICT_CBACK p_conflict, tSYNC_DELETE_CBACK p_delete, tSYNC_AUTH_CBACK p_auth,
                             BYTE backup, LPCWSTR backup_folder) {
  SYNC_TRACE("SYNC:  SYNC_StartServer called");
  SYNC_TRACE("       Process Phonebook:  %s", YesNo(data_types & SYNC_DATATYPE_PHONEBOOK));
  SYNC_TRACE("       Process Calendar:   %s", YesNo(data_types & SYNC_DATATYPE_CALENDAR));
  SYNC_TRACE("       Process Messages:   %s", YesNo(data_types & SYNC_DATATYPE_MESSAGES));
  SYNC_TRACE("       Process Notes:      %s", YesNo(data_types & SYNC_DATATYPE_NOTES));
  tSYNC_SERVER_CB& cb = sync_cb();
  // The SyncML server engine takes the same event class: never both at once.
  if (cb.started || cb.state != SYNC_STATE_INIT || BTSML_IsServerRunning()) {
    SYNC_TRACE_ERROR("SYNC:  SYNC server is already started");
    return SYNC_ERR_ALREADY_STARTED;
  }
  cb.state = SYNC_STATE_INIT;
  cb.store_count = sync_StoreList(data_types, cb.stores);
  // Stands before the first entry of the store list.
  cb.store_index = -1;
  cb.store = SYNC_STORE_PHONEBOOK;
  cb.pim = 0;
  cb.pim_open = false;
  cb.request = SYNC_REQ_NONE;
  cb.delete_phase = 0;
  cb.aborted = false;
  cb.error = SYNC_ERR_NONE;
  cb.done = cb.total = 0;
  cb.scn = scn;
  // Without an address, the one from the previous start stays in the record.
  if (p_bd_addr) std::memcpy(cb.bd_addr, p_bd_addr, sizeof(BD_ADDR));
  cb.reserved = reserved;
  cb.backup = backup;
  cb.backup_folder = backup ? Folder(backup_folder) : std::u16string();
  cb.folder = Folder(sync_folder);
  cb.config_folder = Folder(config_folder);
  cb.p_open = p_open;
  cb.p_close = p_close;
  cb.p_progress = p_progress;
  cb.p_conflict = p_conflict;
  cb.p_delete = p_delete;
  cb.p_auth = p_auth;
  cb.client = cb.session = 0;
  cb.opened = false;
  cb.local_anchor = cb.device_anchor = tSYNC_ANCHOR{};
  cb.local_did[0] = cb.sat[0] = 0;
  cb.config_changed = false;
  // Zeroed without closing, so the previous session must have closed its stores by now.
  cb.sync_table = cb.device_log = cb.local_log = cb.temp = 0;
  cb.temp_path.clear();
  cb.luid.clear();
  cb.local_id.clear();
  cb.action = 0;
  cb.skip_answer = false;
  cb.conflict_local_action = cb.conflict_remote_action = 0;
  cb.conflict_id.clear();
  cb.conflict_luid.clear();
  cb.delete_side = 0;
  cb.delete_id.clear();
  cb.delete_luid.clear();
  sync_OSIF_SetIsBackupRequired(backup != 0);
  // Returns before the run number, the started flag and the handler are touched, so the engine
  // stays idle and can be started again.
  if (cb.store_count == 0) {
    SYNC_TRACE_ERROR("SYNC:  No datatype are selected or supported");
    return SYNC_ERR_NO_DATATYPE;
  }
  // Makes earlier stops stale: one posted while idle after run 4 carries 0x80000004, which no
  // longer matches run 5.
  ++cb.run;
  // The state is still INIT until INITIALIZE is handled; this flag alone marks the engine busy
  // meanwhile.
  cb.started = true;
  // Registered before the post, so that INITIALIZE finds its handler.
  BTU_RegisterEventHandler(SYNC_SRVR_EVENT_CLASS, sync_ServerEventHandler);
  sync_SendMessage(SYNC_SRVR_EVENT_INITIALIZE, 0);
  SYNC_TRACE("SYNC:  SYNC_StartServer completed OK");
  return SYNC_ERR_NONE;
}

// Only requests the end: the session closes when the posted event is handled, and the result is
// the same with no session running.
tSYNC_ERROR SYNC_StopServer() {
  SYNC_TRACE("SYNC:  SYNC_StopServer called");
  tSYNC_SERVER_CB& cb = sync_cb();
  // Aborts the OBEX operation under way; the status is only traced, and the stop goes on whatever
  // it is.
  if (cb.session != 0) {
    const tOBEX_STATUS status = OBEX_AbortReq(cb.client, cb.session, nullptr);
    SYNC_TRACE("SYNC:  OBEX_AbortReq() returns %d", status);
  }
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, sync_StopWord(cb.run));
  cb.aborted = true;
  return SYNC_ERR_NONE;
}

// The conflict, delete and authentication callbacks stay set.
tSYNC_ERROR SYNC_ClearCallbacks() {
  tSYNC_SERVER_CB& cb = sync_cb();
  cb.p_open = nullptr;
  cb.p_close = nullptr;
  cb.p_progress = nullptr;
  return SYNC_ERR_NONE;
}

BOOLEAN SYNC_IsServerActive() {
  const tSYNC_SERVER_CB& cb = sync_cb();
  // Both are tested because a fresh start has the flag set while its state is still INIT.
  return (cb.started || cb.state != SYNC_STATE_INIT) ? 1 : 0;
}

// The first argument is ignored, so the decision does not say which conflict it answers.
void SYNC_ResolveConflict(UINT32, BYTE decision, BOOLEAN apply_to_all) {
  Decide(SYNC_SRVR_EVENT_RESOLVE_CONFLICT, decision, apply_to_all, "SYNC_ResolveConflict");
}

// Cancel here ends the session, not just the one deletion.
void SYNC_DeleteConfirmation(BYTE decision, BOOLEAN apply_to_all) {
  Decide(SYNC_SRVR_EVENT_DELETE_CONFIRMATION, decision, apply_to_all, "SYNC_DeleteConfirmation");
}

}  // namespace tarnwell
