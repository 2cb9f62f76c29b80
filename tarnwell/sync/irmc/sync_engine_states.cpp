// The sync engine's state machine, its OBEX client session with the phone's IrMC server, and the
// per-store sequence: open the PIM store, ask for the phone's change log, and at the end of each
// store write the anchors and purge the sync table.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

namespace {

using Action = UINT16 (*)(UINT32 data);

// One transition of the state machine. A null action means the event is ignored in that state.
// Otherwise the action runs and its return value becomes the next state; when it returns kKeep,
// the cell's own next is used, and if that is kKeep too the state stays as it is.
struct Cell {
  Action action;
  UINT16 next;  // the default next state (SYNC_STATE_KEEP: no change)
};

constexpr UINT16 kKeep = SYNC_STATE_KEEP;
// The width of a table row. A cell's index is the event minus SYNC_SRVR_EVENT_INITIALIZE, so an
// event beyond DELETE_CONFIRMATION has no column and must be turned away before the table is
// indexed.
constexpr int kEvents = 10;  // 0x3100 .. 0x3109

std::string Narrow(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

// ---- Actions of this file ---------------------------------------------------------------------

UINT16 sync_Connect(UINT32);
UINT16 sync_StartSync(UINT32);
UINT16 sync_StopServerAction(UINT32);
UINT16 sync_Disconnect(UINT32);
// A timeout is traced and changes nothing: both this result and the cell's next are kKeep.
UINT16 sync_Timeout(UINT32) {
  SYNC_TRACE("SYNC:  sync_Timeout");
  return kKeep;
}
// These forwarders hand the event's data on and return the handler's result, which
// sync_ServerEventHandler takes as the next state unless it is kKeep.
UINT16 ResponseData(UINT32 data) { return sync_ResponseData(data); }
UINT16 ConflictDecision(UINT32 data) { return sync_ConflictDecision(data); }
UINT16 DeleteDecision(UINT32 data) { return sync_DeleteDecision(data); }
UINT16 FastResponse(UINT32 data) { return sync_FastResponse(data); }
UINT16 SlowResponse(UINT32 data) { return sync_SlowResponse(data); }
UINT16 DeviceResponse(UINT32 data) { return sync_DeviceResponse(data); }

// Rows by state, cells by event (INITIALIZE .. DELETE_CONFIRMATION).
struct Row {
  Cell cells[kEvents];
};
constexpr Cell kNone{nullptr, kKeep};

// Starts a row with the two events that nearly every state treats alike. Index 6 is DISCONNECTED
// (0x3106) and 7 is TIMEOUT (0x3107); the other eight cells stay empty until WithCell fills them.
constexpr Row MakeRow(Cell disconnected, Cell timeout) {
  Row row{{kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}};
  row.cells[6] = disconnected;
  row.cells[7] = timeout;
  return row;
}
// Works on a copy of the row and returns it, so calls can be nested inside the constant table. An
// event index outside 0 to 9 would then fail to compile rather than write past the row.
constexpr Row WithCell(Row row, int event, Cell cell) {
  row.cells[event] = cell;
  return row;
}

// Ending a running session takes two DISCONNECTED events. The first runs sync_Disconnect and moves
// to STOP; the second, sent once the session is gone, finds the STOP row, runs
// sync_StopServerAction and returns the engine to INIT.
constexpr Cell kDisconnect{sync_Disconnect, SYNC_STATE_STOP};
constexpr Cell kTimeout{sync_Timeout, kKeep};

// Indexed by cb.state, so the rows must stand in the order of the SYNC_STATE_ values. A normal run
// goes from INIT (0 connects, 1 starts the first store) through PROCESS and the sync states to
// COMPLETE, where event 5 closes the session, then STOP and INIT again. In INIT a DISCONNECTED
// goes straight to sync_StopServerAction, because no store has been opened yet.
constexpr Row kTable[SYNC_STATE_COUNT] = {
    // INIT
    WithCell(WithCell(MakeRow({sync_StopServerAction, SYNC_STATE_INIT}, kTimeout), 0, {sync_Connect, SYNC_STATE_INIT}),
             1, {sync_StartSync, kKeep}),
    // PROCESS
    WithCell(MakeRow(kDisconnect, kTimeout), 3, {ResponseData, kKeep}),
    // CONFLICT
    WithCell(WithCell(MakeRow(kDisconnect, kTimeout), 8, {ConflictDecision, kKeep}), 9, {DeleteDecision, kKeep}),
    // FAST_SYNC
    WithCell(MakeRow(kDisconnect, kTimeout), 3, {FastResponse, kKeep}),
    // SLOW_SYNC
    WithCell(MakeRow(kDisconnect, kTimeout), 3, {SlowResponse, kKeep}),
    // DEVICE_SYNC
    WithCell(MakeRow(kDisconnect, kTimeout), 3, {DeviceResponse, kKeep}),
    // COMPLETE
    WithCell(MakeRow(kDisconnect, kTimeout), 5, {sync_Disconnect, SYNC_STATE_STOP}),
    // STOP
    MakeRow({sync_StopServerAction, SYNC_STATE_INIT}, kNone),
};

// ---- The OBEX client's callbacks (BTU task) --------------------------------------------------

bool Ours(tOBEX_HANDLE client, tOBEX_HANDLE session) {
  // Filters callbacks by both handles. sync_StopServerAction clears the client and CloseCb clears
  // the session, so an answer arriving late for a finished session no longer matches and cannot
  // disturb the next one.
  const tSYNC_SERVER_CB& cb = sync_cb();
  return cb.client != 0 && client == cb.client && session == cb.session;
}

// Reports the outcome of the connect. The port is the live one on success and 0 on failure;
// without a registered callback the outcome is just traced.
void CallOpen(tSYNC_ERROR error, PORT_HANDLE port) {
  if (const tSYNC_OPEN_CBACK open = sync_cb().p_open)
    open(error, port);
  else
    SYNC_TRACE_ERROR("SYNC Client:  No registered callback for OnOpen()");
}

void CallClose(tSYNC_ERROR error) {
  if (const tSYNC_CLOSE_CBACK close = sync_cb().p_close)
    close(error);
  else
    SYNC_TRACE_ERROR("SYNC Client:  No registered callback for OnClose()");
}

// A CONNECT the phone refused: the error of its answer, reported through on open.
void OpenRefused(tOBEX_RSP_CODE rsp) {
  tSYNC_SERVER_CB& cb = sync_cb();
  // Two answers keep an error code of their own and the rest become SYNC_ERR_REFUSED. A phone
  // answering OBEX_RSP_FORBIDDEN, for example, is reported as refused.
  if (rsp == OBEX_RSP_UNAUTHORIZED) {
    cb.error = SYNC_ERR_UNAUTHORIZED;
    SYNC_TRACE_ERROR("SYNC:  Server requires authorization.  Disconnecting...");
  } else if (rsp == OBEX_RSP_SERVICE_UNAVAILABLE) {
    cb.error = SYNC_ERR_SERVICE_UNAVAILABLE;
    SYNC_TRACE_ERROR("SYNC:  Open failed because service is unavailable");
  } else {
    cb.error = SYNC_ERR_REFUSED;
    SYNC_TRACE_ERROR("SYNC:  Open failed, OBEX response=%s", OBEX_RspText(rsp));
  }
  // The engine is still in INIT here, so this event runs sync_StopServerAction directly and there
  // is no on close call: a refused open is reported through on open alone.
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  CallOpen(cb.error, 0);
}

UINT32 OpenCb(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE rsp, UINT16,
              tOBEX_HEADERS* p_hdrs) {
  // The callback owns the headers and must free them on every path, also when the session turns
  // out not to be ours.
  OBEX_FreeHeaders(p_hdrs);
  if (!Ours(client, session)) {
    SYNC_TRACE("SYNC Client:  Ignoring Open Callback for unknown client/session");
    return 0;
  }
  tSYNC_SERVER_CB& cb = sync_cb();
  if (rsp == OBEX_RSP_OK) {
    // CloseCb reads this flag to tell a refused connect from the end of a session that was open.
    // CLIENT_FOUND then makes the INIT row run sync_StartSync.
    cb.opened = true;
    const PORT_HANDLE port = OBEX_GetClientPortHandle(client, session);
    sync_SendMessage(SYNC_SRVR_EVENT_CLIENT_FOUND, 0);
    CallOpen(cb.error, port);
    return 0;
  }
  OpenRefused(rsp);
  return 0;
}

UINT32 GetCb(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE rsp, UINT8,
             tOBEX_HEADERS* p_hdrs) {
  // Collects one object over as many packets as it takes. Each CONTINUE appends its body to
  // cb.temp and asks for the next packet; the final OK sends RESPONSE_DATA, and the handler of the
  // current state then reads the finished file. The temp file must therefore be open before the
  // GET is sent.
  SYNC_TRACE("SYNC:  OBEXClientGet CB");
  if (!Ours(client, session)) {
    OBEX_FreeHeaders(p_hdrs);
    return 0;
  }
  tSYNC_SERVER_CB& cb = sync_cb();
  if (rsp == OBEX_RSP_CONTINUE || rsp == OBEX_RSP_OK) {
    // An END_OF_BODY header may come without bytes, as for an empty phone book. It is a valid last
    // packet and simply adds nothing to the file.
    if (p_hdrs && (p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && p_hdrs->p_body != nullptr &&
        p_hdrs->body_len > 0) {
      if (cb.temp)
        sync_WriteStore(cb.temp, p_hdrs->p_body.get(), p_hdrs->body_len);
      else
        SYNC_TRACE_ERROR("SYNC:  OBEX temp file is not open.");
    }
    if (rsp == OBEX_RSP_CONTINUE) {
      // The follow-up request carries no headers, since the phone already knows the name of the
      // object it is sending. If it cannot be sent no further answer will arrive, so the session
      // has to be failed here.
      const tOBEX_STATUS status = OBEX_GetReq(client, session, TRUE, nullptr);
      if (status != OBEX_SUCCESS) {
        SYNC_TRACE_ERROR("SYNC:  Get Request returns %s", OBEX_ErrText(status));
        sync_Fail(SYNC_ERR_OBEX);
      }
    } else {
      sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0);
    }
  } else if (rsp == OBEX_RSP_NOT_FOUND) {
    // A missing object is an answer, not a failure: the same event is sent with the response code
    // as its data, where a complete object has 0, so the state's handler can tell the two apart
    // and go on.
    sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, OBEX_RSP_NOT_FOUND);
  } else if (rsp == OBEX_RSP_INTERNAL_SERVER_ERROR) {
    SYNC_TRACE_ERROR("SYNC:  Get failed - IrMC Server Error");
    sync_Fail(SYNC_ERR_DEVICE_ERROR);
  } else if (rsp == OBEX_RSP_SERVICE_UNAVAILABLE) {
    SYNC_TRACE_ERROR("SYNC:  Get failed because service is unavailable");
    sync_Fail(SYNC_ERR_SERVICE_UNAVAILABLE);
  } else {
    SYNC_TRACE_ERROR("SYNC:  Get failed %s", OBEX_RspText(rsp));
    sync_Fail(SYNC_ERR_OBEX);
  }
  // Takes back the write timeout set by sync_GOEPGetReq once the transfer has ended, well or
  // badly; between CONTINUE packets it stays in force. RESPONSE_DATA is sent before this point, so
  // it must not be handled inside the send, or the timeout of a following GET would be cleared.
  if (rsp != OBEX_RSP_CONTINUE && OBEX_SetClientWriteTimeout(client, session, 0) != OBEX_SUCCESS)
    SYNC_TRACE_ERROR("SYNC:  OBEX_SetClientWriteTimeout(0) failed, returned %s", "OBEX_FAIL");
  OBEX_FreeHeaders(p_hdrs);
  return 0;
}

// A text application parameter of the answer, cut at its first zero.
bool AppText(tOBEX_HEADERS* p_hdrs, BYTE tag, std::string* text) {
  // Walks the parameters by index until the list ends and takes the first one with the wanted tag.
  // When there is none it returns false and leaves the text untouched.
  for (UINT32 n = 0;; ++n) {
    const tOBEX_TRIPLET* p = OBEX_GetAppParam(p_hdrs, n);
    if (!p) return false;
    if (p->tag != tag) continue;
    const BYTE* value = p->p_value.get();
    *text = value ? std::string(reinterpret_cast<const char*>(value), p->len) : std::string();
    // The sender may count a terminating zero in the length: the three bytes "42" and zero become
    // the two characters "42".
    const std::size_t zero = text->find('\0');
    if (zero != std::string::npos) text->resize(zero);
    return true;
  }
}

UINT32 PutCb(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  PUT response received");
  if (!Ours(client, session)) {
    OBEX_FreeHeaders(p_hdrs);
    return 0;
  }
  tSYNC_SERVER_CB& cb = sync_cb();
  if (rsp == OBEX_RSP_CONTINUE) {
    SYNC_TRACE("       Will continue to PUT");
    // A null name means "continue": the next piece of the still open temp file is sent, without
    // repeating the name or the change counter.
    sync_GOEPPutReq(nullptr);
  } else if (rsp == OBEX_RSP_OK) {
    // Cleared for each accepted PUT, so that a LUID rejected for one object does not make the next
    // one be skipped as well.
    cb.skip_answer = false;
    std::string text;
    // The LUID goes into the sync table: one it cannot hold is not taken (the object stays unpaired).
    if (p_hdrs && AppText(p_hdrs, 1, &text)) {
      // The table is text with one "id:luid" line per pair. A LUID such as "7", line break, "8"
      // would split its line in two, so cb.luid is left as it was and skip_answer tells the rest
      // of the engine not to use it.
      if (sync_IsStorableLuid(text) && sync_IsLineSafe(text.c_str())) {
        cb.luid = text;
      } else {
        SYNC_TRACE_ERROR("SYNC:  PUT response with a LUID no table can hold (%u characters); object skipped",
                         static_cast<unsigned>(text.size()));
        cb.skip_answer = true;
      }
    }
    if (p_hdrs && AppText(p_hdrs, 2, &text)) {
      UINT32 cc = 0;
      // Reads leading digits and stops at the first other character: "42x" gives 42, and an empty
      // or non-numeric text gives 0. The value becomes the phone's new anchor, from which the next
      // session asks for changes.
      for (char c : text) {
        if (c < '0' || c > '9') break;
        cc = cc * 10 + static_cast<UINT32>(c - '0');
      }
      cb.device_anchor.changeCounter = cc;
    }
    if (p_hdrs && AppText(p_hdrs, 3, &text)) {
      // The copy is bounded by the field, so a longer time stamp is cut and still ends in a zero.
      std::snprintf(cb.device_anchor.timeStamp, sizeof cb.device_anchor.timeStamp, "%s", text.c_str());
    }
    SYNC_TRACE("       LUID      - %s", cb.luid.c_str());
    SYNC_TRACE("       CC        - %d", static_cast<int>(cb.device_anchor.changeCounter));
    SYNC_TRACE("       Timestamp - %s", cb.device_anchor.timeStamp);
    sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0);
  } else if (rsp == OBEX_RSP_NOT_FOUND) {
    SYNC_TRACE_WARNING("SYNC:  PUT response with Object Not Found (must already be deleted)");
    // Deleting what is already gone reaches the wanted result, so the session continues. The data
    // is 0 here, not the response code as in GetCb. An internal server error below is likewise
    // passed over for this one object, whereas other refusals end the session.
    sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0);
  } else if (rsp == OBEX_RSP_INTERNAL_SERVER_ERROR) {
    SYNC_TRACE_WARNING("SYNC:  PUT response with Internal Server Error");
    sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0);
  } else {
    SYNC_TRACE_ERROR("SYNC:  PUT failed, OBEX response=%s", OBEX_RspText(rsp));
    sync_Fail(SYNC_ERR_REFUSED);
  }
  OBEX_FreeHeaders(p_hdrs);
  return 0;
}

UINT32 AbortCb(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXClientAbort CB");
  OBEX_FreeHeaders(p_hdrs);
  // The usual closing path follows: in a running state this event leads to sync_Disconnect, which
  // closes the session that the abort left open.
  if (Ours(client, session)) sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  return 0;
}

UINT32 SetpathCb(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS, tOBEX_RSP_CODE, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXClientSetPath CB");
  // No SETPATH is sent from here, as objects are named by their full path; an answer to one is
  // freed and declined.
  OBEX_FreeHeaders(p_hdrs);
  return OBEX_RSP_BAD_REQUEST;
}

UINT32 CloseCb(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
               tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXClientClose CB");
  OBEX_FreeHeaders(p_hdrs);
  if (!Ours(client, session)) return 0;
  tSYNC_SERVER_CB& cb = sync_cb();
  // Cleared before DISCONNECTED is sent. When the link drops during a sync state, sync_Disconnect
  // then finds no session to close and sends the second DISCONNECTED itself, which brings the
  // engine through STOP back to INIT.
  cb.session = 0;
  // The OBEX engine ends a CONNECT that the phone refused here: that refusal is the open's answer.
  if (!cb.opened) {
    // The response code counts only when the status is OBEX_FAIL and the code lies in the error
    // range; in other cases, such as a link lost during the connect, a default code stands in for
    // it.
    OpenRefused(status == OBEX_FAIL && rsp >= OBEX_RSP_FIRST_ERROR ? rsp : OBEX_RSP_DEFAULT);
    return 0;
  }
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  // A clean close leaves cb.error alone, so an error recorded earlier in the session is what on
  // close reports. After a GET answered with an internal server error the close itself succeeds,
  // yet the caller sees the device error.
  if (status == OBEX_ERR_CLOSED)
    cb.error = SYNC_ERR_CLOSED;
  else if (status == OBEX_ERR_ABORTED)
    cb.error = SYNC_ERR_ABORTED;
  else if (status != OBEX_SUCCESS)
    cb.error = SYNC_ERR_OBEX;
  CallClose(cb.error);
  return 0;
}

const tOBEX_CLIENT_CALLBACKS kCallbacks = {OpenCb, SetpathCb, PutCb, GetCb, AbortCb, CloseCb};

// ---- State actions ------------------------------------------------------------------------------

// The session could not even be asked for: nobody else would end it, so the open fails and the
// engine goes idle.
UINT16 ConnectFailed(const char* what, tOBEX_STATUS status) {
  // The callback table will not be called for this attempt, so on open is called from here. The
  // client may still be registered; sync_StopServerAction releases it.
  SYNC_TRACE_ERROR("SYNC:  %s returns %s", what, OBEX_ErrText(status));
  sync_cb().session = 0;
  sync_Fail(SYNC_ERR_OBEX);
  CallOpen(SYNC_ERR_OBEX, 0);
  return kKeep;
}

UINT16 sync_Connect(UINT32) {
  SYNC_TRACE("SYNC:   Auto Sync starting synchronization...");
  tSYNC_SERVER_CB& cb = sync_cb();
  // Registration comes first because the open needs the client handle, and the callbacks compare
  // against cb.client and cb.session, both of which are filled in place.
  const tOBEX_STATUS registered = OBEX_ClientRegister(TRUE, &kCallbacks, &cb.client);
  if (registered != OBEX_SUCCESS) {
    cb.client = 0;
    return ConnectFailed("OBEX_ClientRegister", registered);
  }
  tOBEX_HEADERS* p_hdrs = OBEX_AllocHeaders();
  auto* target = static_cast<BYTE*>(OBEX_AllocBuf(9));
  // Preset so that a failed allocation leaves through the same error path as a refused open
  // request.
  tOBEX_STATUS status = OBEX_ERR_RESOURCES;
  if (p_hdrs && target) {
    // The Target header names the service by exactly these nine bytes, without a terminating zero.
    std::memcpy(target, "IRMC-SYNC", 9);
    p_hdrs->flags |= OBEX_HF_TARGET;
    p_hdrs->target_count = 1;
    p_hdrs->target[0].len = 9;
    p_hdrs->target[0].p_value = target;
    status = GOEP_OpenReq(cb.client, &cb.session, cb.scn, cb.bd_addr, p_hdrs);
  } else {
    // Either allocation may be the one that failed, so the other is given back here. Once
    // GOEP_OpenReq has been called the headers are no longer touched, whatever it returns.
    OBEX_FreeBuf(target);
    OBEX_FreeHeaders(p_hdrs);
  }
  if (status != OBEX_SUCCESS) return ConnectFailed("Open Request", status);
  SYNC_TRACE("SYNC:  Open Request obtains session %#lx", static_cast<unsigned long>(cb.session));
  return kKeep;
}

UINT16 sync_StartSync(UINT32) {
  SYNC_TRACE("SYNC:  sync_StartSync");
  sync_InitStores(kSyncEngine);
  // Minus one says that no store has been worked on: sync_SynchronizeStore then skips the wrap-up
  // of a previous store and advances to index 0.
  sync_cb().store_index = -1;
  return sync_SynchronizeStore();
}

UINT16 sync_Disconnect(UINT32) {
  SYNC_TRACE("SYNC:  sync_Disconnect");
  tSYNC_SERVER_CB& cb = sync_cb();
  sync_CloseStores();
  // Reached with the PIM still open when a session ends in the middle of a store or after a failed
  // start of one. No anchors are written on this path, so the next session asks for the same
  // changes again. The flag keeps the handle from being closed twice.
  if (cb.pim_open) {
    sync_OSIF_CL_Close(cb.pim);
    sync_OSIF_Close(cb.pim);
    cb.pim_open = false;
    cb.pim = 0;
  }
  // With no session there will be no CloseCb, so the event that leads out of STOP has to be sent
  // here.
  if (cb.session == 0) {
    sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    return kKeep;
  }
  const tOBEX_STATUS status = OBEX_CloseReq(cb.client, cb.session, nullptr);
  // On success CloseCb sends the next DISCONNECTED and calls on close; nothing more may be done
  // here, or the end would be reported twice.
  if (status == OBEX_SUCCESS) {
    SYNC_TRACE("SYNC:  Close Request obtains session %#lx", static_cast<unsigned long>(cb.session));
    return kKeep;
  }
  SYNC_TRACE_ERROR("SYNC:  Close Request returns %d - %s", status, OBEX_ErrText(status));
  // The request failed, so this path does CloseCb's work itself: report the error, forget the
  // session and send the event that STOP waits for.
  cb.error = SYNC_ERR_OBEX;
  CallClose(SYNC_ERR_OBEX);
  cb.session = 0;
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  return kKeep;
}

UINT16 sync_StopServerAction(UINT32) {
  SYNC_TRACE("SYNC:  sync_StopServer");
  tSYNC_SERVER_CB& cb = sync_cb();
  // The last step of every session, whether it was refused, stopped or completed. The handles are
  // cleared so that Ours rejects anything still on its way, and the event class is deregistered
  // before the engine is marked as not started.
  sync_CloseStores();
  if (cb.client != 0) OBEX_ClientUnregister(cb.client);
  cb.client = 0;
  cb.session = 0;
  cb.opened = false;
  BTU_DeregisterEventHandler(SYNC_SRVR_EVENT_CLASS);
  cb.started = false;
  return kKeep;
}

}  // namespace

const char* sync_ServerStateName(UINT16 state) {
  static const char* const kNames[] = {"SYNC_STATE_INIT",       "SYNC_STATE_PROCESS",   "SYNC_STATE_CONFLICT",
                                       "SYNC_STATE_FAST_SYNC",  "SYNC_STATE_SLOW_SYNC", "SYNC_STATE_DEVICE_SYNC",
                                       "SYNC_STATE_COMPLETE",   "SYNC_STATE_STOP"};
  if (state < SYNC_STATE_COUNT) return kNames[state];
  // The buffer belongs to the thread and is reused: the text for one unknown state is overwritten
  // by the next such call on the same thread, so it must be used at once and not stored.
  static thread_local char text[48];
  std::snprintf(text, sizeof text, "UNKNOWN SYNC STATE! (%#x)", state);
  return text;
}

const char* sync_ServerEventName(UINT16 event) {
  static const char* const kNames[] = {
      "SYNC_SRVR_EVENT_INITIALIZE",      "SYNC_SRVR_EVENT_CLIENT_FOUND",    "SYNC_SRVR_EVENT_REQUEST_DATA",
      "SYNC_SRVR_EVENT_RESPONSE_DATA",   "SYNC_SRVR_EVENT_UPDATE_COMPLETE", "SYNC_SRVR_EVENT_SYNC_COMPLETE",
      "SYNC_SRVR_EVENT_DISCONNECTED",    "SYNC_SRVR_EVENT_TIMEOUT",         "SYNC_SRVR_EVENT_RESOLVE_CONFLICT",
      "SYNC_SRVR_EVENT_DELETE_CONFIRMATION", "SYNC_SRVR_EVENT_AUTH_DATA"};
  // AUTH_DATA (0x310A) has a name for the trace although it has no column in the table;
  // sync_ServerEventHandler drops it.
  if (event >= SYNC_SRVR_EVENT_INITIALIZE && event <= SYNC_SRVR_EVENT_AUTH_DATA)
    return kNames[event - SYNC_SRVR_EVENT_INITIALIZE];
  static thread_local char text[48];
  std::snprintf(text, sizeof text, "UNKNOWN SYNC EVENT! (%#x)", event);
  return text;
}

void sync_ServerEventHandler(BT_HDR* p_msg) {
  tSYNC_SERVER_CB& cb = sync_cb();
  const UINT16 event = p_msg->event;
  // The data word follows the message header in the same buffer. Both values are copied out before
  // the buffer is freed, because the action may run long and send messages of its own.
  UINT32 data = 0;
  std::memcpy(&data, p_msg + 1, sizeof data);
  GKI_freebuf(p_msg);
  SYNC_TRACE("SYNC:  State: %s", sync_ServerStateName(cb.state));
  SYNC_TRACE("       Event: %s", sync_ServerEventName(event));
  // Both table indexes are checked before use; an event or state outside the table is traced and
  // dropped.
  if (event < SYNC_SRVR_EVENT_INITIALIZE || event > SYNC_SRVR_EVENT_DELETE_CONFIRMATION ||
      cb.state >= SYNC_STATE_COUNT)
    return;
  // A stop meant for an earlier session (it found the engine idle) leaves this one alone.
  if (event == SYNC_SRVR_EVENT_DISCONNECTED && sync_StopIsStale(data, cb.run)) return;
  const Cell& cell = kTable[cb.state].cells[event - SYNC_SRVR_EVENT_INITIALIZE];
  if (!cell.action) return;
  // The action's choice wins over the cell's default. CLIENT_FOUND in INIT has kKeep as default,
  // but sync_StartSync returns PROCESS or COMPLETE and that is taken; SYNC_COMPLETE in COMPLETE
  // returns kKeep, so the cell's STOP applies. The new state is stored after the action has
  // returned.
  UINT16 next = cell.action(data);
  if (next == kKeep) next = cell.next;
  if (next != kKeep && next < SYNC_STATE_COUNT) cb.state = next;
  SYNC_TRACE("SYNC:  Next State: %s", sync_ServerStateName(cb.state));
}

// ---- Requests -------------------------------------------------------------------------------------

void sync_GOEPGetReq(const std::u16string& name, UINT32 seconds) {
  SYNC_TRACE("SYNC:  sync_GOEPGetReq");
  tSYNC_SERVER_CB& cb = sync_cb();
  // Limits how long the transfer may stall; GetCb switches it off after the last packet. Failing
  // to set it is traced, and the request is sent all the same.
  const tOBEX_STATUS timeout = OBEX_SetClientWriteTimeout(cb.client, cb.session, static_cast<UINT16>(seconds));
  if (timeout != OBEX_SUCCESS)
    SYNC_TRACE_ERROR("SYNC:  OBEX_SetClientWriteTimeout(MAX_WRITE_TIMEOUT) failed, returned %s", OBEX_ErrText(timeout));
  // The terminating zero is part of the name: "telecom/pb.vcf" has 14 characters and takes 15
  // units.
  const std::size_t units = name.size() + 1;
  auto* p_name = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(units * sizeof(WCHAR))));
  if (!p_name) {
    sync_NoBuffer("sync_GOEPGetReq");
    return;
  }
  std::memcpy(p_name, name.c_str(), units * sizeof(WCHAR));
  SYNC_TRACE("       name %s", Narrow(name).c_str());
  const tOBEX_STATUS status = GOEP_GetReq(cb.client, cb.session, p_name, nullptr, TRUE, OBEX_AllocHeaders());
  if (status != OBEX_SUCCESS) {
    // No answer will come: the session ends.
    SYNC_TRACE_ERROR("SYNC:  Get Request returns %s", OBEX_ErrText(status));
    sync_Fail(SYNC_ERR_OBEX);
    return;
  }
  SYNC_TRACE("SYNC:  Get Request obtains session %#lx", static_cast<unsigned long>(cb.session));
}

void sync_GOEPPutReq(const std::u16string* name) {
  tSYNC_SERVER_CB& cb = sync_cb();
  // Sends one packet of a PUT. With a name it is the first packet, with null a continuation asked
  // for by PutCb. An open cb.temp supplies the body; a name without an open temp file makes a PUT
  // with no body at all, which deletes the object on the phone.
  SYNC_TRACE("SYNC:  sync_GOEPPutReq('%S') called", name ? name->c_str() : u"");
  BYTE* body = nullptr;
  UINT32 length = 0;
  bool final = true;
  if (cb.temp) {
    body = static_cast<BYTE*>(GKI_getpoolbuf(3));
    if (!body) {
      sync_NoBuffer("sync_GOEPPutReq");
      return;
    }
    const UINT32 capacity = GKI_get_buf_size(body);
    length = sync_ReadStore(cb.temp, body, capacity);
    // A read that does not fill the buffer marks the end. With a buffer of 1000 bytes, an object
    // of 2500 goes out as 1000, 1000 and a final 500; one of exactly 2000 needs a third, empty
    // final packet, since the second read was still full.
    final = length < capacity;
    if (final) sync_CloseHandle(&cb.temp);
  }
  tOBEX_HEADERS* p_hdrs = OBEX_AllocHeaders();
  if (!p_hdrs) {
    OBEX_FreeBuf(body);
    sync_NoBuffer("sync_GOEPPutReq");
    return;
  }
  if (name) {
    const std::size_t units = name->size() + 1;
    auto* p_name = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(units * sizeof(WCHAR))));
    const std::string cc = std::to_string(cb.device_anchor.changeCounter);
    auto* p_cc = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(cc.size() + 1)));
    // The parameter is added only once both buffers exist. If anything is missing, everything
    // gathered so far is given back, as none of it belongs to the headers yet.
    tOBEX_TRIPLET* param = (p_name && p_cc) ? OBEX_AddAppParam(p_hdrs) : nullptr;
    if (!param) {
      OBEX_FreeBuf(p_name);
      OBEX_FreeBuf(p_cc);
      OBEX_FreeBuf(body);
      OBEX_FreeHeaders(p_hdrs);
      sync_NoBuffer("sync_GOEPPutReq");
      return;
    }
    std::memcpy(p_name, name->c_str(), units * sizeof(WCHAR));
    p_hdrs->flags |= OBEX_HF_NAME;
    p_hdrs->p_name = p_name;
    p_hdrs->name_len = static_cast<UINT32>(units);
    // The counter goes out as decimal text with its zero counted: 42 is sent as three bytes. It
    // tells the phone the highest change counter this side knows of.
    std::memcpy(p_cc, cc.c_str(), cc.size() + 1);
    param->tag = 0x11;
    param->len = static_cast<UINT8>(cc.size() + 1);
    param->p_value = p_cc;
    SYNC_TRACE("                      max. expected CC %d", static_cast<int>(cb.device_anchor.changeCounter));
  }
  if (body) {
    // An empty last piece still gets its END_OF_BODY header; without it the phone could not tell
    // an empty object from a deletion.
    p_hdrs->flags |= final ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY;
    p_hdrs->p_body = body;
    p_hdrs->body_len = length;
  }
  SYNC_TRACE("SYNC:  SEND Put Req:  cli    %#lx", static_cast<unsigned long>(cb.client));
  SYNC_TRACE("                      ses    %#lx", static_cast<unsigned long>(cb.session));
  SYNC_TRACE("                      name   %s", name ? Narrow(*name).c_str() : "NULL");
  SYNC_TRACE("                      final  %s", final ? "TRUE" : "FALSE");
  SYNC_TRACE("                      body len  %d", static_cast<int>(length));
  const tOBEX_STATUS status = OBEX_PutReq(cb.client, cb.session, final ? TRUE : FALSE, p_hdrs);
  if (status != OBEX_SUCCESS) {
    // No answer will come: the session ends.
    SYNC_TRACE_ERROR("SYNC:  Put Req returned error %d", status);
    sync_Fail(SYNC_ERR_OBEX);
  }
}

// ---- The per-store sequence -----------------------------------------------------------------------

UINT16 sync_SynchronizeStore() {
  tSYNC_SERVER_CB& cb = sync_cb();
  // Called once per store and once more after the last. From the second call on it first finishes
  // the previous store, which cb.store and cb.folder still describe. The anchors are written here
  // and nowhere earlier, so an interrupted store keeps its old ones.
  if (cb.store_index >= 0) {
    sync_WriteAnchorLog(kSyncEngine, cb.folder, cb.store, cb.local_anchor, cb.device_anchor, cb.local_did);
    if (cb.pim_open) {
      sync_OSIF_CL_Close(cb.pim);
      sync_OSIF_Close(cb.pim);
    }
    cb.pim_open = false;
    cb.pim = 0;
    sync_CloseStores();
    sync_PurgeSyncTable(kSyncEngine, cb.folder, cb.store);
  }
  sync_CloseStores();
  ++cb.store_index;
  // No store is left. The COMPLETE row handles the event sent here, so it must be handled after
  // this return value has been stored as the state.
  if (cb.store_index >= cb.store_count) {
    sync_SendMessage(SYNC_SRVR_EVENT_SYNC_COMPLETE, 0);
    return SYNC_STATE_COMPLETE;
  }
  cb.done = cb.total = 0;
  cb.store = cb.stores[cb.store_index];
  SYNC_TRACE("SYNC:  Synchronizing Store (%s)", sync_StoreName(cb.store));
  if (const tSYNC_PROGRESS_CBACK progress = cb.p_progress) progress(cb.store, 0, 0, 0);

  DWORD status = sync_OSIF_Open(cb.store, &cb.pim);
  if (status == 0) {
    // Set as soon as the first open has worked, so that sync_Disconnect closes the PIM even if the
    // change log or a later step fails.
    cb.pim_open = true;
    WCHAR folder[261] = {};
    DWORD changed = 0;
    // The folder is optional: if none can be read, the store is used as it was opened. The buffer
    // has one unit more than the call is told, so a zero remains at its end.
    if (sync_OSIF_GetCfgFolder(cb.store, folder, 260, &changed) == 0) {
      sync_OSIF_SetFolder(cb.pim, folder);
      cb.config_changed = changed != 0;
    }
    // Shares the status with the open above; either failure ends in the same error branch.
    status = sync_OSIF_CL_Open(cb.pim, 255, cb.config_folder.c_str());
  }
  if (status != 0) {
    SYNC_TRACE_ERROR("SYNC:  Error opening %s object store - %s", sync_StoreName(cb.store),
                     sync_OSIF_CodeToString(status));
    sync_Fail(SYNC_ERR_PIM);
    return SYNC_STATE_COMPLETE;
  }
  DWORD count = 0;
  status = sync_OSIF_GetObjectCount(cb.pim, 255, &count);
  if (status != 0) {
    SYNC_TRACE_ERROR("SYNC:  Error getting %s object count - %s", sync_StoreName(cb.store),
                     sync_OSIF_CodeToString(status));
    sync_Fail(SYNC_ERR_PIM);
    return SYNC_STATE_COMPLETE;
  }
  BYTE changed = 0;
  const UINT16 info = sync_OpenInfoLog(kSyncEngine, cb.store, count, nullptr, &changed, cb.folder);
  if (!info) {
    SYNC_TRACE_ERROR("       Could not open information log");
    sync_Fail(SYNC_ERR_INFO_LOG);
    return SYNC_STATE_COMPLETE;
  }
  // Emptied first, so a log without a SAT line leaves no value of the previous store behind and
  // the change counter is used below.
  cb.sat[0] = 0;
  sync_FindProp(info, "SAT", cb.sat, sizeof cb.sat);
  sync_CloseStore(info);
  sync_ReadAnchorLog(kSyncEngine, cb.folder, cb.store, &cb.local_anchor, &cb.device_anchor, cb.local_did);

  // The file that GetCb will append the answer to; it has to be open before the request goes out.
  if (!sync_OpenTemp(sync_StoreFile("_change.log"), 1)) {
    sync_Fail(SYNC_ERR_NO_RESOURCES);
    return SYNC_STATE_COMPLETE;
  }
  // Tells the handler of the PROCESS state what the coming answer contains.
  cb.request = SYNC_REQ_CHANGE_LOG;
  SYNC_TRACE("SYNC:  Requesting Change Log from Client");
  SYNC_TRACE("       SAT       - %s", cb.sat);
  // The anchor type picks what the log is asked by: "TS" contains a T and takes the time stamp,
  // "CC" takes the counter. With counter 4 the request is for "telecom/pb/luid/4.log", meaning all
  // changes after the fourth; without a stored anchor it is "0.log".
  const std::string anchor = std::strchr(cb.sat, 'T')
                                 ? std::string(cb.device_anchor.timeStamp,
                                               strnlen(cb.device_anchor.timeStamp, sizeof cb.device_anchor.timeStamp))
                                 : std::to_string(cb.device_anchor.changeCounter);
  sync_GOEPGetReq(sync_LogName((anchor + ".log").c_str()), SYNC_GET_SECONDS);
  return SYNC_STATE_PROCESS;
}

}  // namespace tarnwell
