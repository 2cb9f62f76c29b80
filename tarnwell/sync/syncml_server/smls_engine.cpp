// The SyncML server engine's entry points. Each checks its arguments on the caller's thread; the
// start's toolkit, file and OBEX work runs on the BTU task while the caller waits, and everything
// else crosses to the BTU task as posted events.
#include "tarnwell/sync/syncml_server/smls_engine.h"

#include <atomic>
#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_server/smls_devinf.h"
#include "tarnwell/sync/syncml_server/smls_states.h"
#include "tarnwell/sync/syncml_server/smls_transport.h"

namespace tarnwell {

namespace {

// Atomic because callers' threads read it while the BTU task sets it at the end of a successful
// start.
std::atomic<bool> g_started{false};

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

std::u16string Folder(LPCWSTR path) {
  std::u16string folder = path ? path : u"";
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

// The start's arguments, checked and copied on the caller's thread and then read on the BTU task.
// The paths are strings of their own, independent of the caller's buffers.
struct StartArgs {
  BYTE scn;
  std::u16string data, change_log, caps, backup_folder;
  BD_ADDR peer;
  BYTE data_types;
  tBTSMLS_APP_CALLBACKS app;
  BYTE backup;
};

// Gives back what a failed start took.
tSYNC_ERROR Release(tSYNC_ERROR result) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // Can be called from any stage of the start: a client handle of 0 or a null buffer means that
  // step was not reached, and it is skipped. The fields are zeroed so that nothing is given back
  // twice.
  if (cb.obex_client) OBEX_ClientUnregister(cb.obex_client);
  cb.obex_client = 0;
  if (cb.client_sn) GKI_freebuf(cb.client_sn);
  if (cb.client_did) GKI_freebuf(cb.client_did);
  cb.client_sn = cb.client_did = nullptr;
  btsmls_Terminate();
  return result;
}

// Does the start's work on the BTU task, in order of dependence: context, buffers, OBEX client,
// paths, then the stored capabilities, which need the data folder. Each failure leaves through
// Release, and the engine counts as started only after the last check.
tSYNC_ERROR StartOnTask(const StartArgs& args) {
  if (!btsmls_Init()) {
    btsml_TraceError("BTSML: SYNC server initialization failed");
    return Release(SYNC_ERR_NO_RESOURCES);
  }
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.client_sn = static_cast<char*>(GKI_getpoolbuf(2));
  cb.client_did = static_cast<char*>(GKI_getpoolbuf(2));
  if (!cb.client_sn || !cb.client_did) {
    btsml_TraceError("BTSML: Unable to get a buffer in 'BTSML_StartServer'");
    return Release(SYNC_ERR_NO_RESOURCES);
  }
  // Both begin as empty C strings, so they can be read before anything is stored in them.
  cb.client_sn[0] = cb.client_did[0] = 0;
  const tOBEX_STATUS registered = OBEX_ClientRegister(TRUE, btsmls_OBEXCallbacks(), &cb.obex_client);
  if (registered != OBEX_SUCCESS) {
    btsml_TraceError("BTSML: OBEX_ClientRegister returns %s", OBEX_ErrText(registered));
    // Keeps Release from unregistering a client that was never registered.
    cb.obex_client = 0;
    return Release(SYNC_ERR_NO_RESOURCES);
  }
  cb.app = args.app;
  cb.scn = args.scn;
  std::memcpy(cb.peer, args.peer, sizeof cb.peer);
  // These results are not tested, because BTSML_StartServer has already held each folder to
  // BTSMLS_PATH_CHARS. The file paths further down are longer than their folder and so are tested.
  btsmls_CopyPath(cb.data_folder, args.data.c_str());
  btsmls_CopyPath(cb.change_log_folder, args.change_log.c_str());
  btsmls_CopyPath(cb.caps_folder, args.caps.c_str());
  if (args.backup) btsmls_CopyPath(cb.backup_folder, args.backup_folder.c_str());
  // The paths of the data folder's files stay within their fields, or the start is refused.
  if (!btsmls_CopyPath(cb.object_path, btsmls_DataFile("osif.txt").c_str()) ||
      !btsmls_CopyPath(cb.temp_path, btsmls_DataFile("temp.txt").c_str()))
    return Release(SYNC_ERR_NO_RESOURCES);
  btsml_Trace("       Path:               %S", cb.data_folder);
  btsml_Trace("       Change Log Path:    %S", cb.change_log_folder);
  btsml_Trace("       Capabilities Path:  %S", cb.caps_folder);
  btsmls_ReadClientInfo();
  cb.store_count = 0;
  const struct {
    BYTE bit;
    BYTE kind;
  } kinds[] = {{SYNC_DATATYPE_PHONEBOOK, SYNC_STORE_PHONEBOOK},
               {SYNC_DATATYPE_CALENDAR, SYNC_STORE_CALENDAR},
               {SYNC_DATATYPE_NOTES, SYNC_STORE_NOTES}};
  // Fills store_list in the order of the table. Phonebook and notes together, for example, give
  // two entries with the phonebook first, whatever the bit values.
  for (const auto& k : kinds) {
    if (!(args.data_types & k.bit)) continue;
    cb.store_list[cb.store_count++] = k.kind;
    // The capabilities functions work on the current store, for the file name as well as for the
    // per-store fields, so it must be set before they are called.
    cb.store_kind = k.kind;
    if (btsmls_HaveClientCapabilities()) btsmls_ApplyClientCapabilities();
  }
  // No store is current until the synchronisation selects one.
  cb.store_kind = BTSML_STORE_NONE;
  cb.backup = args.backup;
  sync_OSIF_SetIsBackupRequired(args.backup != 0);
  // Messages have no entry in the table, so a request for messages alone ends here with a count of
  // 0.
  if (cb.store_count == 0) {
    btsml_TraceError("BTSML: No datatype are selected or supported");
    return Release(SYNC_ERR_NO_DATATYPE);
  }
  // The flag and the event handler are in place before the first event is posted, so that event
  // finds the engine started and someone to receive it.
  g_started = true;
  BTU_RegisterEventHandler(SYNC_SRVR_EVENT_CLASS, btsmls_HandleEvent);
  sync_SendMessage(SYNC_SRVR_EVENT_INITIALIZE, 0);
  btsml_Trace("BTSML: BTSML_StartServer completed OK");
  return SYNC_ERR_NONE;
}

// Packs the decision and the apply-to-all choice into the one word an event carries and posts it
// to the BTU task. When the engine is not started, the answer is traced and then dropped.
void Decide(UINT16 event, BYTE decision, BOOLEAN apply_to_all, const char* function) {
  btsml_Trace("BTSML: %s called (decision=%s, apply_to_all=%s)", function, sync_DecisionName(decision),
              apply_to_all ? "YES" : "NO");
  if (!g_started) return;
  sync_SendMessage(event, sync_DecisionWord(decision, apply_to_all != 0));
}

}  // namespace

void btsmls_SetStarted(bool started) { g_started = started; }
bool btsmls_Started() { return g_started; }

// Refuses bad or untimely requests before anything is acquired, then blocks until StartOnTask has
// finished and returns its result. Success means the first event has been posted; the outcome of
// the synchronisation itself reaches the application later.
tSYNC_ERROR BTSML_StartServer(UINT16, BYTE scn, LPCWSTR work_folder, LPCWSTR change_log_folder,
                              LPCWSTR capabilities_folder, const BYTE* p_bd_addr, BYTE data_types,
                              tSYNC_OPEN_CBACK p_open, tSYNC_CLOSE_CBACK p_close, tSYNC_PROGRESS_CBACK p_progress,
                              tSYNC_CONFLICT_CBACK p_conflict, tSYNC_DELETE_CBACK p_delete, tSYNC_AUTH_CBACK p_auth,
                              tBTSML_ITEM_CBACK p_item, BYTE backup, LPCWSTR backup_folder) {
  btsml_Trace("BTSML: BTSML_StartServer called");
  btsml_Trace("       Process Phonebook:  %s", YesNo(data_types & SYNC_DATATYPE_PHONEBOOK));
  btsml_Trace("       Process Calendar:   %s", YesNo(data_types & SYNC_DATATYPE_CALENDAR));
  btsml_Trace("       Process Messages:   %s", YesNo(data_types & SYNC_DATATYPE_MESSAGES));
  btsml_Trace("       Process Notes:      %s", YesNo(data_types & SYNC_DATATYPE_NOTES));
  // One synchronisation at a time: the IrMC engine in which the PC drives shares the event class.
  if (BTSML_IsServerRunning() || SYNC_IsServerActive()) {
    btsml_TraceError("BTSML: SYNC server is already started");
    return SYNC_ERR_ALREADY_STARTED;
  }
  StartArgs args{};
  args.scn = scn;
  args.data = Folder(work_folder);
  args.change_log = Folder(change_log_folder);
  args.caps = capabilities_folder ? capabilities_folder : u"";
  // The backup folder counts only when a backup is requested; otherwise it stays empty and passes
  // the length check.
  args.backup_folder = backup && backup_folder ? backup_folder : u"";
  for (const std::u16string* folder : {&args.data, &args.change_log, &args.caps, &args.backup_folder}) {
    if (folder->size() > BTSMLS_PATH_CHARS) {
      btsml_TraceError("BTSML: SYNC server initialization failed");
      return SYNC_ERR_NO_RESOURCES;
    }
  }
  // The arguments start out zeroed, so a null address leaves the peer as all zeros.
  if (p_bd_addr) std::memcpy(args.peer, p_bd_addr, sizeof args.peer);
  args.data_types = data_types;
  // Filled by position, so the order must match the members of tBTSMLS_APP_CALLBACKS.
  args.app = {p_open, p_close, p_progress, p_conflict, p_delete, p_auth, p_item};
  args.backup = backup;
  // The engine lives on the BTU task: without it the start's work would run on this thread.
  if (!GKI_task_alive(BTU_TASK)) {
    btsml_TraceError("BTSML: SYNC server initialization failed");
    return SYNC_ERR_NO_RESOURCES;
  }
  tSYNC_ERROR result = SYNC_ERR_NO_RESOURCES;
  // Capturing by reference works because this thread waits for the call, which keeps args and
  // result alive. A false return means the work was not done, so result is not used.
  if (!BTU_RunAndWait([&] { result = StartOnTask(args); })) {
    btsml_TraceError("BTSML: SYNC server initialization failed");
    return SYNC_ERR_NO_RESOURCES;
  }
  return result;
}

// Asks the engine to stop and returns without waiting for it to finish. BTSML_IsServerRunning can
// therefore still report TRUE for a while, and a new start is refused until the flag is cleared.
tSYNC_ERROR BTSML_StopServer() {
  if (!g_started) {
    btsml_TraceError("BTSML: BTSML_StopServer error - already in Initialize State");
    return SYNC_ERR_NO_RESOURCES;
  }
  // The session fields belong to the BTU task, so they are examined there. The abort is requested
  // before the disconnect event is posted, and only if a session exists.
  BTU_RunAndWait([] {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    if (cb.obex_session != 0) {
      const tOBEX_STATUS status = OBEX_AbortReq(cb.obex_client, cb.obex_session, nullptr);
      btsml_Trace("BTSML: OBEX_AbortReq() returns %d", static_cast<int>(status));
    }
  });
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 1);
  return SYNC_ERR_NONE;
}

tSYNC_ERROR BTSML_ClearCallbacks() {
  // Emptied on the BTU task, so the table does not change under engine code that is running there.
  BTU_RunAndWait([] { btsmls_cb().app = tBTSMLS_APP_CALLBACKS{}; });
  return SYNC_ERR_NONE;
}

BOOLEAN BTSML_IsServerRunning() { return g_started ? TRUE : FALSE; }

// The first argument is ignored: the posted event holds only the decision and the apply-to-all
// choice.
void BTSML_ResolveConflict(UINT32, BYTE decision, BOOLEAN apply_to_all) {
  Decide(SYNC_SRVR_EVENT_RESOLVE_CONFLICT, decision, apply_to_all, "BTSML_ResolveConflict");
}

void BTSML_DeleteConfirmation(BYTE decision, BOOLEAN apply_to_all) {
  Decide(SYNC_SRVR_EVENT_DELETE_CONFIRMATION, decision, apply_to_all, "BTSML_DeleteConfirmation");
}

}  // namespace tarnwell
