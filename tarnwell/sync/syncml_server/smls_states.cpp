/*
 * Runs a sync session as a table-driven state machine over the shared context from btsmls_cb().
 * btsmls_HandleEvent finds an action in kTable by state and event, runs it and stores the state it
 * leads to; the action usually starts an OBEX operation or posts an event, and that outcome drives
 * the next step. Each store goes from a connect through PACKAGE_0 to PACKAGE_6, then its session
 * is closed and a timer starts the connect for the next one. Errors are recorded in cb.result and
 * posted as DISCONNECTED, so the row of the state then current decides between retry, next store
 * and shutdown through StopServer.
 */
#include "tarnwell/sync/syncml_server/smls_states.h"

#include <cstdio>
#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_server/smls_auth.h"
#include "tarnwell/sync/syncml_server/smls_changes.h"
#include "tarnwell/sync/syncml_server/smls_commands.h"
#include "tarnwell/sync/syncml_server/smls_conflicts.h"
#include "tarnwell/sync/syncml_server/smls_devinf.h"
#include "tarnwell/sync/syncml_server/smls_engine.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"
#include "tarnwell/sync/syncml_server/smls_transport.h"

namespace tarnwell {

namespace {

using Action = UINT16 (*)(UINT32 parameter);
// A null action means the event is dropped in that state. The state an action returns wins over
// next, which is used only when the action returns kKeep.
struct Entry {
  Action action;
  UINT16 next;
};
// Has two meanings: returned by an action it selects the table's next state, and in the table it
// leaves cb.state as it is.
constexpr UINT16 kKeep = BTSMLS_STATE_KEEP;
// Sizes the rows of kTable and bounds the lookup in btsmls_StateName, so a new state needs a row
// and a name at the same position.
constexpr int kStates = 11;
constexpr int kEvents = 11;

// Times the pause between two stores. StopServer stops it so that no TIMEOUT follows a finished
// session.
GKI_TIMER_ENTRY g_timer;

tBTSMLS_CONTEXT& Cb() { return btsmls_cb(); }

// Zero stands for "not open". Resetting the handle makes a second close do nothing, which the
// overlapping cleanup paths (Disconnect, then StopServer) depend on.
void Close(UINT16* handle) {
  if (*handle) sync_CloseStore(*handle);
  *handle = 0;
}

void CloseFiles() {
  tBTSMLS_CONTEXT& cb = Cb();
  Close(&cb.sync_table);
  Close(&cb.change_log);
  Close(&cb.temp_file);
}

// The change log is closed first because it is reached through the same handle as the store.
void ClosePim() {
  tBTSMLS_CONTEXT& cb = Cb();
  if (cb.pim_handle == 0) return;
  sync_OSIF_CL_Close(cb.pim_handle);
  sync_OSIF_Close(cb.pim_handle);
  cb.pim_handle = 0;
}

// Cleans up nothing itself: the posted DISCONNECTED is handled in whichever state the running
// action leads to. Callers therefore choose their return value for what that state's row does with
// the event.
UINT16 Failed(UINT32 result) {
  Cb().result = result;
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  return kKeep;
}

UINT16 Connect() {
  btsml_Trace("BTSML: btsmls_Connect");
  Cb().result = 0;
  // A connect that could not be asked for gets no answer: the session ends instead of waiting.
  if (!btsmls_OBEXConnect()) Failed(SYNC_ERR_OBEX);
  return kKeep;
}

// With no store to synchronize, no connection is made: SYNC_COMPLETE in state COMPLETE runs
// Disconnect, which without a session goes straight on to DISCONNECTED. PutFailPackage0 also calls
// this to start over from the first store.
UINT16 Initialize(UINT32) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_Initialize");
  sync_InitStores(kSmlsEngine);
  cb.store_index = 0;
  if (cb.store_count > 0) return Connect();
  sync_SendMessage(SYNC_SRVR_EVENT_SYNC_COMPLETE, 0);
  return BTSMLS_STATE_COMPLETE;
}

// Prepares the store at cb.store_index and sends package 0. The object store, its change log, the
// object count and the information log must all be available first; a failure in one of them
// returns COMPLETE, where DISCONNECTED runs Disconnect and so closes what was opened.
UINT16 SynchronizeStore(UINT32) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsmls_NextSessionId();
  cb.store_kind = cb.store_list[cb.store_index];
  const char* name = sync_StoreName(static_cast<UINT16>(cb.store_kind));
  btsml_Trace("BTSML: Synchronizing Store (%s)", name);
  btsmls_InitStore();
  // The same selection goes to the change log and to the object count, so that both cover the same
  // objects.
  const DWORD selection = cb.store_kind == SYNC_STORE_CALENDAR && cb.tasks_separate ? 1 : 255;
  DWORD status = sync_OSIF_Open(static_cast<UINT16>(cb.store_kind), &cb.pim_handle);
  if (status == platform::hosts::OSIF_OK) {
    WCHAR folder[BTSMLS_PATH_CHARS + 1] = {};
    DWORD changed = 0;
    // A failed folder query is not an error: status is left alone, and the store is used without a
    // folder being set.
    if (sync_OSIF_GetCfgFolder(static_cast<UINT16>(cb.store_kind), folder, BTSMLS_PATH_CHARS + 1, &changed) ==
        platform::hosts::OSIF_OK) {
      cb.pim_changed = changed != 0;
      sync_OSIF_SetFolder(cb.pim_handle, folder);
    }
    // Reuses status, so the check below catches a failure of either open.
    status = sync_OSIF_CL_Open(cb.pim_handle, selection, cb.change_log_folder);
  }
  if (status != platform::hosts::OSIF_OK) {
    btsml_TraceError("BTSML: Error opening %s object store - %s", name, sync_OSIF_CodeToString(status));
    Failed(SYNC_ERR_PIM);
    return BTSMLS_STATE_COMPLETE;
  }
  DWORD count = 0;
  status = sync_OSIF_GetObjectCount(cb.pim_handle, selection, &count);
  if (status != platform::hosts::OSIF_OK) {
    btsml_TraceError("BTSML: Error getting %s object count - %s", name, sync_OSIF_CodeToString(status));
    Failed(SYNC_ERR_PIM);
    return BTSMLS_STATE_COMPLETE;
  }
  const UINT16 info = sync_OpenInfoLog(kSmlsEngine, static_cast<UINT16>(cb.store_kind), count, nullptr, nullptr,
                                       cb.data_folder);
  if (!info) {
    btsml_TraceError("       Could not open information log");
    Failed(SYNC_ERR_INFO_LOG);
    return BTSMLS_STATE_COMPLETE;
  }
  sync_CloseStore(info);
  btsmls_ReadAnchorLog();
  if (btsmls_IsAuthUIRequired()) {
    // The step put off here is sending package 0. AuthResponse does it when the state it restores
    // is INIT.
    cb.state = BTSMLS_STATE_INIT;
    return btsmls_RequestAuth();
  }
  btsmls_SendServerAlertedSync();
  if (cb.abort) {
    // Package 0 could not even be queued.
    Failed(cb.result ? cb.result : SYNC_ERR_NO_RESOURCES);
    // PACKAGE_1 rather than PACKAGE_0, because DISCONNECTED in PACKAGE_0 runs PutFailPackage0,
    // which may retry with another version or encoding. In PACKAGE_1 it just disconnects.
    return BTSMLS_STATE_PACKAGE_1;
  }
  return BTSMLS_STATE_PACKAGE_0;
}

UINT16 ConnectedPackage0(UINT32 parameter) {
  btsml_Trace("BTSML: btsmls_ConnectedPackage0(0x%08x)", static_cast<unsigned>(parameter));
  return SynchronizeStore(parameter);
}

// The temp file has to be open before the GET is asked for, since the client's message is
// collected there. ResponseClient later closes it and opens it again for reading.
UINT16 GetClientResponse() {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_GetClientResponse");
  Close(&cb.temp_file);
  cb.temp_file = sync_OpenStore(kSmlsEngine, cb.temp_path, 1, local_InitStore);
  // A GET that could not be asked for gets no answer: the session ends instead of waiting.
  if (!btsmls_GOEPGetReq()) Failed(SYNC_ERR_OBEX);
  return kKeep;
}

UINT16 ResponsePackage0(UINT32 rsp) {
  btsml_Trace("BTSML: btsmls_ResponsePackage0(0x%08x)", static_cast<unsigned>(rsp));
  // Only 0x20 counts as success, here and in the other response actions.
  if (rsp == 0x20) {
    GetClientResponse();
    return BTSMLS_STATE_PACKAGE_1;
  }
  btsml_TraceError("BTSML: Package 0 not delivered (0x%02x)", static_cast<unsigned>(rsp));
  Failed(SYNC_ERR_OBEX);
  return BTSMLS_STATE_PACKAGE_1;
}

// The client's message has arrived in "temp.txt": processed from the current receive buffer.
UINT16 ResponseClient(const char* name, UINT32 rsp) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_%s(0x%08x)", name, static_cast<unsigned>(rsp));
  if (rsp != 0x20) return Failed(SYNC_ERR_OBEX);
  Close(&cb.temp_file);
  const UINT16 file = sync_OpenStore(kSmlsEngine, cb.temp_path, 0, local_InitStore);
  UINT32 length = 0;
  // Stays false when the file cannot be opened, so that case is refused below as well.
  bool whole = false;
  if (file) {
    length = sync_ReadStore(file, cb.rx_current, BTSMLS_RX_SIZE);
    BYTE more = 0;
    // Tries to read one byte past the buffer's capacity. A message of exactly BTSMLS_RX_SIZE bytes
    // leaves nothing and passes; one byte more makes this read return 1 and the message is
    // refused.
    whole = sync_ReadStore(file, &more, 1) == 0;
    sync_CloseStore(file);
  }
  if (!whole) {
    // A message longer than the buffer is refused whole: nothing of it is decoded cut.
    btsml_TraceError("BTSML: Client message longer than %d bytes refused", static_cast<int>(BTSMLS_RX_SIZE));
    cb.rx_current_len = 0;
    return Failed(SYNC_ERR_NO_RESOURCES);
  }
  cb.rx_current_len = length;
  btsml_Trace("BTSML: Read %d bytes from client", static_cast<int>(length));
  // The result of the processing becomes the next state; kKeep falls back to the table, for
  // example PACKAGE_2 after ResponsePackage1.
  return btsmls_OnReceivedData(cb.rx_current, length, true);
}

UINT16 ResponsePackage1(UINT32 rsp) { return ResponseClient("ResponsePackage1", rsp); }
UINT16 ResponsePackage3(UINT32 rsp) { return ResponseClient("ResponsePackage3", rsp); }
UINT16 ResponsePackage5(UINT32 rsp) { return ResponseClient("ResponsePackage5", rsp); }

UINT16 ResponseServer(const char* name, UINT32 rsp) {
  btsml_Trace("BTSML: btsmls_%s(0x%08x)", name, static_cast<unsigned>(rsp));
  if (rsp != 0x20) return Failed(SYNC_ERR_OBEX);
  return GetClientResponse();
}

UINT16 ResponsePackage2(UINT32 rsp) {
  const UINT16 next = ResponseServer("ResponsePackage2", rsp);
  // The GET is already under way. Returning PACKAGE_1 instead of the table's PACKAGE_3 has the
  // client's answer handled as a reply to package 0 again, so the initialization is repeated with
  // credentials.
  if (rsp == 0x20 && btsmls_IsClientAuthRequired()) return BTSMLS_STATE_PACKAGE_1;
  return next;
}
UINT16 ResponsePackage4(UINT32 rsp) { return ResponseServer("ResponsePackage4", rsp); }

// Leads to one DISCONNECTED event: from the close callback if OBEX accepts the request, otherwise
// posted here. Callers must not post another.
UINT16 Disconnect(UINT32) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_Disconnect");
  CloseFiles();
  if (cb.store_kind < BTSMLS_KINDS) ClosePim();
  if (cb.obex_session != 0) {
    const tOBEX_STATUS status = OBEX_CloseReq(cb.obex_client, cb.obex_session, nullptr);
    if (status == OBEX_SUCCESS) {
      btsml_Trace("BTSML: Close Request obtains session %#lx", static_cast<unsigned long>(cb.obex_session));
      return kKeep;  // the close callback posts DISCONNECTED
    }
    btsml_TraceError("BTSML: Close Request returns %d - %s", static_cast<int>(status), OBEX_ErrText(status));
    cb.result = SYNC_ERR_OBEX;
    // Forgets the session after a refused close, so that a later call does not try to close it
    // again.
    cb.obex_session = 0;
  }
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  return kKeep;
}

UINT16 ResponsePackage6(UINT32 rsp) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_ResponsePackage6(0x%08x)", static_cast<unsigned>(rsp));
  if (rsp != 0x20) {
    Failed(SYNC_ERR_OBEX);
    return BTSMLS_STATE_COMPLETE;
  }
  // Repeats the same store: the decrement cancels the increment further down. With store_index 2
  // of 3 stores it goes to 1 and back to 2, so even the last store is run again instead of
  // completing. device_next is emptied before the anchor log is written.
  if (cb.force_slow_sync) {
    btsml_Trace("BTSML: btsmls_SynchronizeStore() Force Slow Sync Required");
    cb.force_slow_sync = 0;
    cb.device_next[0] = 0;
    --cb.store_index;
  }
  btsmls_WriteAnchorLog();
  btsmls_WriteClientInfo(true);
  ClosePim();
  btsmls_PurgeSyncTable();
  CloseFiles();
  ++cb.store_index;
  if (cb.store_index >= cb.store_count) {
    sync_SendMessage(SYNC_SRVR_EVENT_SYNC_COMPLETE, 0);
    return BTSMLS_STATE_COMPLETE;
  }
  // Each store has its own OBEX session. DISCONNECTED in PACKAGE_6 then runs DisconnectPackage6,
  // which starts the timer for the next connect.
  Disconnect(0);
  return BTSMLS_STATE_PACKAGE_6;
}

// Only posts an event, so that the reconnect runs as an action of the state table and not inside
// the timer callback.
void TimerExpired(GKI_TIMER_ENTRY* p_tle) {
  btsml_Trace("BTSML: btsmls_TimerExpired");
  BTU_StopAppTimer(p_tle);
  sync_SendMessage(SYNC_SRVR_EVENT_TIMEOUT, 0);
}

UINT16 DisconnectPackage6(UINT32 parameter) {
  btsml_Trace("BTSML: btsmls_DisconnectPackage6(0x%08x)", static_cast<unsigned>(parameter));
  if (parameter == 1) {
    // A stop asked for between two stores ends the session here.
    Disconnect(0);
    return BTSMLS_STATE_STOP;
  }
  if (BTU_StartAppTimer(&g_timer, 70, 4, TimerExpired) == BTU_APP_TIMER_NO_SLOT) {
    // Without the timer the next store would never start.
    btsml_TraceError("BTSML: No timer for the next store");
    Cb().result = SYNC_ERR_NO_RESOURCES;
    // STOP answers this event with StopServer, which hands the result to the application.
    sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    return BTSMLS_STATE_STOP;
  }
  return kKeep;
}

// In PACKAGE_0 the CONNECTED event runs ConnectedPackage0 for the store now at store_index; for
// the first store the INIT row does the same.
UINT16 Timeout(UINT32) {
  btsml_Trace("BTSML: btsmls_Timeout");
  Connect();
  return BTSMLS_STATE_PACKAGE_0;
}

// Falls back step by step when package 0 gets no answer: first the other protocol version, once
// and only if none is confirmed, then another encoding if WBXML is in use. Starting with an
// unconfirmed 1.2 in WBXML, the first failure switches to 1.1 and the second changes the encoding.
// With nothing left to try, the session stops.
UINT16 PutFailPackage0(UINT32 parameter) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_PutFailPackage0(0x%08x)", static_cast<unsigned>(parameter));
  if (parameter == 1) {
    Disconnect(0);
    return BTSMLS_STATE_STOP;
  }
  const bool version_left = !cb.version_confirmed && !cb.version_tried;
  if (version_left || cb.wbxml) {
    // An open session is closed first. The state stays PACKAGE_0, so the resulting DISCONNECTED
    // comes back here and the retry is made once obex_session is 0.
    if (cb.obex_session != 0) {
      Disconnect(0);
      return kKeep;
    }
    if (version_left) {
      btsmls_SetVersion(cb.version == BTSML_VERSION_1_1 ? BTSML_VERSION_1_2 : BTSML_VERSION_1_1);
      cb.version_tried = 1;
      btsmls_WriteClientInfo(false);
    } else {
      btsmls_SetEncoding(true);
    }
    CloseFiles();
    ClosePim();
    // The returned state is ignored on purpose of staying in PACKAGE_0, where the next CONNECTED
    // is handled by ConnectedPackage0.
    Initialize(0);
    return kKeep;
  }
  Disconnect(0);
  return BTSMLS_STATE_STOP;
}

UINT16 StopServer(UINT32) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_StopServer(%d)", static_cast<int>(cb.result));
  BTU_StopAppTimer(&g_timer);
  CloseFiles();
  ClosePim();
  // Temporary ids are purged only if a store had been selected and its anchors were not written,
  // that is, when its sync did not run to the end.
  if (cb.store_kind < BTSMLS_KINDS && !cb.anchors_written) btsmls_PurgeTempGUIDs();
  // Result and callback are copied before btsmls_Terminate and the rest of the teardown. The
  // callback is called last, when the client is unregistered and the server marked as not started.
  const UINT32 result = cb.result;
  const tSYNC_CLOSE_CBACK on_close = cb.app.OnClose;
  btsml_SendQClear(&cb.send_queue);
  btsmls_Terminate();
  cb.state = BTSMLS_STATE_INIT;
  if (cb.obex_client) OBEX_ClientUnregister(cb.obex_client);
  cb.obex_client = cb.obex_session = 0;
  BTU_DeregisterEventHandler(SYNC_SRVR_EVENT_CLASS);
  if (cb.client_sn) GKI_freebuf(cb.client_sn);
  if (cb.client_did) GKI_freebuf(cb.client_did);
  cb.client_sn = cb.client_did = nullptr;
  btsmls_SetStarted(false);
  if (on_close != nullptr)
    on_close(static_cast<tSYNC_ERROR>(result));
  else
    btsml_Trace("BTSML: No registered callback for OnClose()");
  return BTSMLS_STATE_INIT;
}

// A decision of the user: cancel ends the session with 1; any other is carried out and the
// message's processing goes on.
UINT16 Decision(UINT32 parameter, bool conflict) {
  tBTSMLS_CONTEXT& cb = Cb();
  const tSYNC_DECISION_RECORD record = sync_DecisionOf(parameter);
  btsml_Trace(conflict ? "BTSML: Received a Conflict Decision" : "BTSML: Received a Delete Decision");
  if (record.decision == SYNC_DECISION_CANCEL) {
    cb.result = SYNC_ERR_CANCELLED;
    cb.waiting_ui = 0;
    Disconnect(0);
    return BTSMLS_STATE_STOP;
  }
  (conflict ? cb.conflict_decision : cb.delete_decision) = {record.decision, record.apply_to_all};
  cb.waiting_ui = 0;
  // The state must be restored before processing goes on: btsmls_CompleteStateProcessing switches
  // on cb.state and would set abort for WAIT_UI.
  cb.state = cb.saved_state;
  if (conflict)
    btsmls_ProcessConflictDecision(record.decision);
  else
    btsmls_ProcessDeleteDecision(record.decision);
  if (cb.abort) {
    cb.result = SYNC_ERR_NO_RESOURCES;
    return BTSMLS_STATE_COMPLETE;
  }
  return btsmls_OnReceivedDataContinue(true);
}
UINT16 ConflictDecision(UINT32 parameter) { return Decision(parameter, true); }
UINT16 DeleteDecision(UINT32 parameter) { return Decision(parameter, false); }

UINT16 AuthResponse(UINT32 cancelled) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: Received Auth Response");
  // Missing credentials are treated like a cancel. After a cancel btsmls_TakeAuthData is not
  // called at all.
  if (cancelled || !btsmls_TakeAuthData()) {
    cb.result = SYNC_ERR_CANCELLED;
    cb.waiting_ui = 0;
    Disconnect(0);
    return BTSMLS_STATE_STOP;
  }
  cb.waiting_ui = 0;
  cb.auth_retry = 0;
  cb.state = cb.saved_state;
  // The restored state tells what was interrupted: before package 0 was answered, that package is
  // sent; in PACKAGE_1 or PACKAGE_3 a client message was being processed and is continued.
  switch (cb.state) {
    case BTSMLS_STATE_INIT:
    case BTSMLS_STATE_PACKAGE_0:
      btsmls_SendServerAlertedSync();
      return BTSMLS_STATE_PACKAGE_0;
    case BTSMLS_STATE_PACKAGE_1:
    case BTSMLS_STATE_PACKAGE_3:
      return btsmls_OnReceivedDataContinue(true);
    default:
      btsml_TraceWarning("BTSML: WARNING: btsmls_AuthResponse in unexpected state %s", btsmls_StateName(cb.state));
      return kKeep;
  }
}

// Rows: states; columns: events 0x3100 to 0x310A.
constexpr Entry kNone = {nullptr, kKeep};
// Indexed directly by state value and event offset, so the order of rows and columns is fixed.
// DISCONNECTED differs by row: PACKAGE_0 may retry, PACKAGE_6 moves on to the next store, STOP
// shuts the server down, and the other package states disconnect.
const Entry kTable[kStates][kEvents] = {
    // INIT
    {{Initialize, BTSMLS_STATE_INIT}, {SynchronizeStore, kKeep}, kNone, kNone, kNone, kNone,
     {StopServer, BTSMLS_STATE_INIT}, kNone, kNone, kNone, kNone},
    // COMPLETE
    {kNone, kNone, kNone, kNone, kNone, {Disconnect, BTSMLS_STATE_STOP}, {Disconnect, BTSMLS_STATE_STOP}, kNone, kNone,
     kNone, kNone},
    // STOP
    {kNone, kNone, kNone, kNone, kNone, kNone, {StopServer, BTSMLS_STATE_INIT}, kNone, kNone, kNone, kNone},
    // PACKAGE_0
    {kNone, {ConnectedPackage0, kKeep}, kNone, {ResponsePackage0, BTSMLS_STATE_PACKAGE_1}, kNone, kNone,
     {PutFailPackage0, kKeep}, kNone, kNone, kNone, kNone},
    // PACKAGE_1
    {kNone, kNone, kNone, {ResponsePackage1, BTSMLS_STATE_PACKAGE_2}, kNone, kNone, {Disconnect, BTSMLS_STATE_STOP},
     kNone, kNone, kNone, kNone},
    // PACKAGE_2
    {kNone, kNone, kNone, {ResponsePackage2, BTSMLS_STATE_PACKAGE_3}, kNone, kNone, {Disconnect, BTSMLS_STATE_STOP},
     kNone, kNone, kNone, kNone},
    // PACKAGE_3
    {kNone, kNone, kNone, {ResponsePackage3, BTSMLS_STATE_PACKAGE_4}, kNone, kNone, {Disconnect, BTSMLS_STATE_STOP},
     kNone, kNone, kNone, kNone},
    // PACKAGE_4
    {kNone, kNone, kNone, {ResponsePackage4, BTSMLS_STATE_PACKAGE_5}, kNone, kNone, {Disconnect, BTSMLS_STATE_STOP},
     kNone, kNone, kNone, kNone},
    // PACKAGE_5
    {kNone, kNone, kNone, {ResponsePackage5, BTSMLS_STATE_PACKAGE_6}, kNone, kNone, {Disconnect, BTSMLS_STATE_STOP},
     kNone, kNone, kNone, kNone},
    // PACKAGE_6
    {kNone, kNone, kNone, {ResponsePackage6, kKeep}, kNone, kNone, {DisconnectPackage6, kKeep}, {Timeout, kKeep},
     kNone, kNone, kNone},
    // WAIT_UI
    {kNone, kNone, kNone, kNone, kNone, kNone, {Disconnect, BTSMLS_STATE_STOP}, kNone, {ConflictDecision, kKeep},
     {DeleteDecision, kKeep}, {AuthResponse, kKeep}},
};

}  // namespace

const char* btsmls_StateName(UINT16 state) {
  static const char* const kNames[] = {"BTSMLS_STATE_INIT",      "BTSMLS_STATE_COMPLETE",  "BTSMLS_STATE_STOP",
                                       "BTSMLS_STATE_PACKAGE_0", "BTSMLS_STATE_PACKAGE_1", "BTSMLS_STATE_PACKAGE_2",
                                       "BTSMLS_STATE_PACKAGE_3", "BTSMLS_STATE_PACKAGE_4", "BTSMLS_STATE_PACKAGE_5",
                                       "BTSMLS_STATE_PACKAGE_6", "BTSMLS_STATE_WAIT_UI"};
  if (state < kStates) return kNames[state];
  // One buffer per thread, overwritten by the next unknown state, so callers should not keep the
  // pointer.
  static thread_local char unknown[40];
  std::snprintf(unknown, sizeof unknown, "UNKNOWN SYNC STATE! (%#x)", state);
  return unknown;
}

// Takes ownership of p_msg and frees it on every path, including events that have no action.
void btsmls_HandleEvent(BT_HDR* p_msg) {
  tBTSMLS_CONTEXT& cb = Cb();
  UINT32 parameter = 0;
  // The parameter lies directly behind the header, so a sender must allocate at least four bytes
  // there.
  std::memcpy(&parameter, p_msg + 1, sizeof parameter);
  // Offset of the event in its class: 0x3103 gives column 3. Anything outside the table is
  // ignored.
  const int index = p_msg->event - SYNC_SRVR_EVENT_CLASS;
  btsml_Trace("BTSML: State: %s", btsmls_StateName(cb.state));
  btsml_Trace("       Event: %s", sync_ServerEventName(p_msg->event));
  if (index >= 0 && index < kEvents && cb.state < kStates) {
    const Entry& entry = kTable[cb.state][index];
    if (entry.action != nullptr) {
      UINT16 next = entry.action(parameter);
      // Example: ResponsePackage4 returns kKeep, so PACKAGE_4 moves to the table's PACKAGE_5. If
      // both are kKeep, a state set by the action itself stands.
      if (next == kKeep) next = entry.next;
      if (next != kKeep) cb.state = next;
      btsml_Trace("BTSML: Next State: %s", btsmls_StateName(cb.state));
    }
  }
  GKI_freebuf(p_msg);
}

UINT16 btsmls_CompleteStateProcessing() {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_CompleteStateProcessing(%s)", btsmls_StateName(cb.state));
  // Swapping the buffers keeps this message as the previous one for btsmls_ReplayMessage, while
  // the next is read into the other buffer.
  if (cb.keep_received) btsmls_SwitchBuffers();
  switch (cb.state) {
    case BTSMLS_STATE_PACKAGE_1:
      if (cb.waiting_credentials) {
        btsmls_SendServerAlertedSync();
        return BTSMLS_STATE_PACKAGE_0;
      }
      if (cb.session_active && !btsmls_HaveClientCapabilities()) btsmls_BuildGetClientCapabilities();
      btsmls_SendServerInitPackage();
      return BTSMLS_STATE_PACKAGE_2;
    case BTSMLS_STATE_PACKAGE_3:
      if (cb.waiting_credentials) {
        // The kept message is replayed as an answer to package 0, so the state has to go back
        // before btsmls_ReplayMessage processes it.
        cb.state = BTSMLS_STATE_PACKAGE_1;
        return btsmls_ReplayMessage();
      }
      // Local changes follow once the client has sent its final message or the change log has been
      // started. Otherwise only a status goes out, and PACKAGE_2 fetches the client's next
      // message.
      if (cb.log_started || cb.received_final) return btsmls_ProcessLocalChangeLog(false);
      btsmls_SendServerStatusSyncPackage(false);
      return BTSMLS_STATE_PACKAGE_2;
    case BTSMLS_STATE_PACKAGE_5:
      if (cb.final_sync_sent) {
        UINT32 length = 0;
        // Messages still queued go first: the reply being built is dropped and PACKAGE_4 awaits
        // the response. Only with an empty queue are the client's maps acknowledged, and
        // received_final decides whether another round follows.
        if (btsml_SendQPeek(&cb.send_queue, &length)) {
          btsmls_DiscardMessage();
          btsmls_SendData();
          return BTSMLS_STATE_PACKAGE_4;
        }
        btsmls_SendMapAckPackage();
        return cb.received_final ? BTSMLS_STATE_PACKAGE_6 : BTSMLS_STATE_PACKAGE_4;
      }
      // The change log is not finished, so its processing is taken up again under PACKAGE_3, the
      // state it started in.
      cb.state = BTSMLS_STATE_PACKAGE_3;
      return btsmls_ProcessLocalChangeLog(true);
    default:
      cb.abort = 1;
      return kKeep;
  }
}

// The reply begun so far is discarded, and the swap makes the kept message current again. The
// length traced before the swap is therefore the one processed after it.
UINT16 btsmls_ReplayMessage() {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_ReplayMessage(%d)", static_cast<int>(cb.rx_previous_len));
  btsmls_DiscardMessage();
  btsmls_SwitchBuffers();
  return btsmls_OnReceivedData(cb.rx_current, cb.rx_current_len, true);
}

}  // namespace tarnwell
