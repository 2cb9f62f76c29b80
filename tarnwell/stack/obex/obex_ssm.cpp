// The OBEX server state machine on the BTU task: requests from the transport become indications,
// the application's confirms become responses.
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_server_names.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

using Server = tOBEX_SERVER;
using Session = tOBEX_SERVER_SESSION;

void SetState(Session* s, UINT8 event, UINT8 state) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Server %d:  old state %s, event %s, new state %s\n", s->conn.conn_id,
             obex_server_state_name(s->state), obex_server_event_name(event), obex_server_state_name(state));
  s->state = state;
}

void ForceClose(Server* sv, Session* s) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Forcing session closed for server 0x%08X and session 0x%08X", sv->handle,
             s->handle);
  if (sv->unregistering) {
    OBEX_FreeHeaders(s->conn.rx.p_hdrs);
    s->conn.rx.p_hdrs = nullptr;
    return;
  }
  const tOBEX_HANDLE session = s->handle;
  const bool was_in_use = s->conn.in_use != 0;
  obex_server_reset_session(sv, s);
  if (!was_in_use) return;
  obex_trace_block(ObexBlock::kCloseInd, {.owner = sv->handle, .session = session});
  sv->cbs.close_ind_cb(sv->handle, session, nullptr);
}

// Encodes the session's response into a new packet, which is written from its start.
tOBEX_STATUS EncodeResponse(Session* s) {
  const tOBEX_STATUS status = obex_encode_response(&s->conn);
  s->tx_offset = 0;
  return status;
}

// Session freed once a response towards NOT_CONNECTED is out.
void FreeIfDone(Server* sv, Session* s, int rc, UINT8 target) {
  if (rc == 0 && target == OBEX_SS_NOT_CONNECTED && s->conn.in_use) obex_server_reset_session(sv, s);
}

// Encodes the session's response and writes it towards the state; headers left stay unless
// drop_rest.
void Respond(Server* sv, Session* s, UINT8 target, UINT8 event, bool drop_rest) {
  const tOBEX_STATUS status = EncodeResponse(s);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex_encode_response failure: %d", status);
    ForceClose(sv, s);
    return;
  }
  if (drop_rest) {
    OBEX_FreeHeaders(s->conn.tx.p_hdrs);
    s->conn.tx.p_hdrs = nullptr;
  }
  const int rc = obex_server_write(sv, s, target, event);
  FreeIfDone(sv, s, rc, target);
}

// The state after a GET answer: more to come while CONTINUE or headers are left.
UINT8 AfterGet(const Session* s) {
  const BYTE first = s->conn.tx.p_packet != nullptr ? obex_packet_data(s->conn.tx.p_packet)[0] : 0;
  const bool more = s->conn.tx.rsp_code == OBEX_RSP_CONTINUE || s->conn.tx.p_hdrs != nullptr ||
                    (first & 0x7F) == OBEX_RSP_CONTINUE;
  return more ? OBEX_SS_GET_TRANSACTION : OBEX_SS_SESSION_CONNECTED;
}

void SendRsp(Server* sv, Session* s, tOBEX_RSP_CODE rsp, UINT8 target, UINT8 event) {
  if (!s->conn.in_use) return;
  OBEX_FreeHeaders(s->conn.tx.p_hdrs);
  s->conn.tx.p_hdrs = nullptr;
  s->conn.tx.final = 1;
  s->conn.tx.rsp_class = 1;
  s->conn.tx.rsp_code = rsp;
  const tOBEX_STATUS status = EncodeResponse(s);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex_encode_response failure: %d", status);
    return;
  }
  if (obex_server_write(sv, s, target, event) == 1) obex_trace(BT_TRACE_LEVEL_ERROR, "obex_server_write failed");
}

void BadStateEvent(Server* sv, Session* s, UINT8 event) {
  obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX bad state/event: %d/%d", s->state, event);
  OBEX_FreeHeaders(s->conn.rx.p_hdrs);
  s->conn.rx.p_hdrs = nullptr;
  SendRsp(sv, s, OBEX_RSP_BAD_REQUEST, OBEX_SS_NOT_CONNECTED, event);
  ForceClose(sv, s);
}

enum class Ind { Open, Setpath, Put, Create, Delete, Get, Abort, Close };

// Moves to the state and hands the request's headers to the application.
void Indicate(Server* sv, Session* s, UINT8 state, UINT8 event, Ind kind) {
  SetState(s, event, state);
  s->ind_outstanding = 1;
  tOBEX_HEADERS* h = s->conn.rx.p_hdrs;
  s->conn.rx.p_hdrs = nullptr;
  if (sv->unregistering) {
    OBEX_FreeHeaders(h);
    return;
  }
  const tOBEX_SERVER_CALLBACKS& cb = sv->cbs;
  const tOBEX_HANDLE server = sv->handle;
  const tOBEX_HANDLE session = s->handle;
  UINT32 result = 0;
  const char* name = "";
  bool called = true;
  obex_trace_indication(state, {.owner = server,
                                .session = session,
                                .mtu = s->conn.tx_limit,
                                .final = s->conn.rx.final,
                                .backup = s->conn.rx.setpath_backup,
                                .create = static_cast<BOOLEAN>(!s->conn.rx.setpath_no_create),
                                .p_server_cbs = &cb,
                                .p_hdrs = h});
  switch (kind) {
    case Ind::Open:
      name = "open_ind_cb";
      // The application learns the peer's maximum packet length, which bounds what it sends.
      result = cb.open_ind_cb(server, session, s->conn.tx_limit, h);
      break;
    case Ind::Setpath:
      name = "setpath_ind_cb";
      if ((called = cb.setpath_ind_cb != nullptr))
        result = cb.setpath_ind_cb(server, session, s->conn.rx.setpath_backup, s->conn.rx.setpath_no_create ? 0 : 1, h);
      break;
    case Ind::Put:
      name = "put_ind_cb";
      if ((called = cb.put_ind_cb != nullptr)) result = cb.put_ind_cb(server, session, s->conn.rx.final, h);
      break;
    case Ind::Create:
      name = "create_ind_cb";
      if ((called = cb.create_ind_cb != nullptr)) result = cb.create_ind_cb(server, session, h);
      break;
    case Ind::Delete:
      name = "delete_ind_cb";
      if ((called = cb.delete_ind_cb != nullptr)) result = cb.delete_ind_cb(server, session, h);
      break;
    case Ind::Get:
      name = "get_ind_cb";
      if ((called = cb.get_ind_cb != nullptr)) result = cb.get_ind_cb(server, session, s->conn.rx.final, h);
      break;
    case Ind::Abort:
      name = "abort_ind_cb";
      if ((called = cb.abort_ind_cb != nullptr)) result = cb.abort_ind_cb(server, session, h);
      break;
    case Ind::Close:
      name = "close_ind_cb";
      result = cb.close_ind_cb(server, session, h);
      break;
  }
  if (!called) {
    // No callback for this request: the engine refuses it itself.
    OBEX_FreeHeaders(h);
    s->ind_outstanding = 0;
    s->conn.tx.rsp_code = OBEX_RSP_NOT_IMPLEMENTED;
    s->conn.tx.rsp_class = 1;
    s->conn.tx.final = 1;
    Respond(sv, s, kind == Ind::Abort ? OBEX_SS_SESSION_CONNECTED : OBEX_SS_SESSION_CONNECTED, event, true);
    return;
  }
  if (result != 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "%s failure: %d", name, static_cast<int>(result));
    if (!sv->well_behaved) OBEX_FreeHeaders(h);
    obex_server_release(sv);
    return;
  }
  if (!sv->well_behaved) OBEX_FreeHeaders(h);
}

UINT8 RequestEvent(UINT8 opcode) {
  switch (opcode) {
    case OBEX_REQ_CONNECT:
      return OBEX_SE_SESSION_OPEN_REQ;
    case OBEX_REQ_DISCONNECT:
      return OBEX_SE_SESSION_CLOSE_REQ;
    case OBEX_REQ_PUT:
      return OBEX_SE_PUT_REQ;
    case OBEX_REQ_GET:
      return OBEX_SE_GET_REQ;
    case OBEX_REQ_SETPATH:
      return OBEX_SE_SETPATH_REQ;
    case OBEX_REQ_ABORT:
      return OBEX_SE_ABORT_REQ;
    default:
      return OBEX_SE_UNDEFINED;
  }
}

void OnTransportRequest(Server* sv, Session* s);

// Takes up what came while the last response was partly written, now that its rest is out: the
// application's confirm first, then the peer's request. Only ABORT and DISCONNECT may come before
// a response is whole; any other request breaks the protocol.
void TakeUpHeld(Server* sv, Session* s) {
  if (tOBEX_SERVER_MSG* p_msg = s->p_held_cnf) {
    s->p_held_cnf = nullptr;
    obex_server_take_confirm(sv, s, p_msg);
  }
  if (!s->conn.in_use || !s->req_held || s->state == OBEX_SS_PARTIAL_SENT) return;
  s->req_held = 0;
  const UINT8 event = RequestEvent(s->conn.rx.opcode);
  if (event == OBEX_SE_ABORT_REQ || event == OBEX_SE_SESSION_CLOSE_REQ) return OnTransportRequest(sv, s);
  BadStateEvent(sv, s, event);
}

bool HasBody(const tOBEX_HEADERS* h) { return h != nullptr && (h->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)); }

void Switch(Server* sv, Session* s, UINT8 event) {
  switch (s->state) {
    case OBEX_SS_NOT_CONNECTED:
      if (event == OBEX_SE_SESSION_OPEN_REQ) return Indicate(sv, s, OBEX_SS_OPEN_INDICATED, event, Ind::Open);
      break;
    case OBEX_SS_SESSION_CONNECTED: {
      const tOBEX_HEADERS* h = s->conn.rx.p_hdrs;
      if (event == OBEX_SE_PUT_REQ) {
        if (s->conn.rx.final && !HasBody(h))
          return Indicate(sv, s, OBEX_SS_DELETE_INDICATED, event, Ind::Delete);
        if (s->conn.rx.final && (h->flags & OBEX_HF_END_OF_BODY) && !(h->flags & OBEX_HF_BODY) && h->body_len == 0)
          return Indicate(sv, s, OBEX_SS_CREATE_INDICATED, event, Ind::Create);
        return Indicate(sv, s, OBEX_SS_PUT_INDICATED, event, Ind::Put);
      }
      if (event == OBEX_SE_GET_REQ) return Indicate(sv, s, OBEX_SS_GET_INDICATED, event, Ind::Get);
      if (event == OBEX_SE_SETPATH_REQ) return Indicate(sv, s, OBEX_SS_SETPATH_INDICATED, event, Ind::Setpath);
      if (event == OBEX_SE_SESSION_CLOSE_REQ) return Indicate(sv, s, OBEX_SS_CLOSE_INDICATED, event, Ind::Close);
      break;
    }
    case OBEX_SS_PUT_TRANSACTION:
      if (event == OBEX_SE_PUT_REQ) return Indicate(sv, s, OBEX_SS_PUT_INDICATED, event, Ind::Put);
      break;
    case OBEX_SS_GET_TRANSACTION:
      if (event != OBEX_SE_GET_REQ) break;
      if (s->conn.tx.p_hdrs != nullptr) {
        OBEX_FreeHeaders(s->conn.rx.p_hdrs);
        s->conn.rx.p_hdrs = nullptr;
        const tOBEX_STATUS status = EncodeResponse(s);
        if (status != OBEX_SUCCESS) {
          obex_trace(BT_TRACE_LEVEL_ERROR, "obex_encode_response failure: %d", status);
          return ForceClose(sv, s);
        }
        obex_server_write(sv, s, AfterGet(s), event);
        return;
      }
      return Indicate(sv, s, OBEX_SS_GET_INDICATED, event, Ind::Get);
    case OBEX_SS_PUT_INDICATED:
      if (event == OBEX_SE_PUT_CONFIRM)
        return Respond(sv, s,
                       s->conn.tx.rsp_code == OBEX_RSP_CONTINUE ? OBEX_SS_PUT_TRANSACTION : OBEX_SS_SESSION_CONNECTED,
                       event, true);
      break;
    case OBEX_SS_GET_INDICATED:
      if (event == OBEX_SE_GET_CONFIRM) {
        const tOBEX_STATUS status = EncodeResponse(s);
        if (status != OBEX_SUCCESS) {
          obex_trace(BT_TRACE_LEVEL_ERROR, "obex_encode_response failure: %d", status);
          return ForceClose(sv, s);
        }
        obex_server_write(sv, s, s->conn.tx.rsp_class ? OBEX_SS_SESSION_CONNECTED : AfterGet(s), event);
        return;
      }
      break;
    case OBEX_SS_SETPATH_INDICATED:
      if (event == OBEX_SE_SETPATH_CONFIRM) return Respond(sv, s, OBEX_SS_SESSION_CONNECTED, event, true);
      break;
    case OBEX_SS_CREATE_INDICATED:
    case OBEX_SS_DELETE_INDICATED:
      if (event == OBEX_SE_CREATE_CONFIRM || event == OBEX_SE_DELETE_CONFIRM)
        return Respond(sv, s, OBEX_SS_SESSION_CONNECTED, event, true);
      break;
    case OBEX_SS_OPEN_INDICATED:
      if (event == OBEX_SE_OPEN_CONFIRM)
        return Respond(sv, s, s->conn.tx.rsp_class ? OBEX_SS_NOT_CONNECTED : OBEX_SS_SESSION_CONNECTED, event, true);
      break;
    case OBEX_SS_CLOSE_INDICATED:
      if (event == OBEX_SE_CLOSE_CONFIRM) return Respond(sv, s, OBEX_SS_NOT_CONNECTED, event, true);
      break;
    case OBEX_SS_ABORT_INDICATED:
      if (event == OBEX_SE_ABORT_CONFIRM)
        return Respond(sv, s, s->conn.tx.rsp_class ? OBEX_SS_NOT_CONNECTED : OBEX_SS_SESSION_CONNECTED, event, true);
      obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Server: Ignoring %s event from app while waiting for ABORT confirm",
                 obex_server_event_name(event));
      if (event >= OBEX_SE_PUT_CONFIRM && event <= OBEX_SE_ABORT_CONFIRM) {
        OBEX_FreeHeaders(s->conn.tx.p_hdrs);
        s->conn.tx.p_hdrs = nullptr;
      }
      return;
    case OBEX_SS_PARTIAL_SENT: {
      obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX_SS_PARTIAL_SENT !!! event:%s, next state: %s",
                 obex_server_event_name(event), obex_server_state_name(s->next_state));
      const UINT8 target = s->next_state;
      const int rc = obex_server_write(sv, s, target, event);
      FreeIfDone(sv, s, rc, target);
      if (rc == 0 && s->conn.in_use) TakeUpHeld(sv, s);
      return;
    }
    default:
      obex_trace(BT_TRACE_LEVEL_ERROR, "unknown/illegal state: %d", s->state);
      return;
  }
  BadStateEvent(sv, s, event);
}

void OnTransportRequest(Server* sv, Session* s) {
  const UINT8 event = RequestEvent(s->conn.rx.opcode);
  if (event == OBEX_SE_UNDEFINED) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "bad request code from transport: %d", s->conn.rx.opcode);
    OBEX_FreeHeaders(s->conn.rx.p_hdrs);
    s->conn.rx.p_hdrs = nullptr;
    return;
  }
  if (s->state == OBEX_SS_PARTIAL_SENT) {
    // Our response is still being written: the peer's parser takes nothing else before its rest.
    // The request waits in the receive record (a later one takes its place) and is taken up once
    // the rest is out; the session's timer bounds a peer that never lets it go.
    s->req_held = 1;
    return Switch(sv, s, event);
  }
  if (event == OBEX_SE_ABORT_REQ) {
    // The aborted operation's response headers go.
    obex_reset_packet(&s->conn.tx);
    return Indicate(sv, s, OBEX_SS_ABORT_INDICATED, event, Ind::Abort);
  }
  if (event == OBEX_SE_SESSION_CLOSE_REQ && s->state != OBEX_SS_SESSION_CONNECTED) {
    if (s->state == OBEX_SS_NOT_CONNECTED) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "received close req for non-connected session");
      obex_reset_packet(&s->conn.rx);
      return;
    }
    if (sv->unregistering) return obex_server_reset_session(sv, s);
    obex_reset_packet(&s->conn.tx);
    tOBEX_HEADERS* h = s->conn.rx.p_hdrs;
    s->conn.rx.p_hdrs = nullptr;
    s->ind_outstanding = 1;
    obex_trace_block(ObexBlock::kCloseInd, {.owner = sv->handle, .session = s->handle, .p_hdrs = h});
    const UINT32 result = sv->cbs.close_ind_cb(sv->handle, s->handle, h);
    if (!sv->well_behaved) OBEX_FreeHeaders(h);
    if (result != 0) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "close_ind_cb failure: %d", static_cast<int>(result));
      obex_server_reset_session(sv, s);
    }
    return;
  }
  Switch(sv, s, event);
}

}  // namespace

int obex_server_write(tOBEX_SERVER* sv, tOBEX_SERVER_SESSION* s, UINT8 target, UINT8 event) {
  obex_stop_timer(&s->timer, &s->timer_active);
  tOBEX_SERVER_PORT* p = obex_server_port_of(s);
  const UINT32 len = s->conn.tx.p_packet != nullptr ? s->conn.tx.p_packet->len - s->tx_offset : 0;
  const int rc = p == nullptr ? 1 : obex_port_write(p->port_handle, &s->conn.tx, &s->tx_offset);
  if (rc == 1) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Server Write of %d failed with %d", static_cast<int>(len), rc);
    obex_reset_packet(&s->conn.tx);
    s->tx_offset = 0;
    return 1;
  }
  if (rc == 0) {
    if (s->state != target) SetState(s, event, target);
    if (target == OBEX_SS_SESSION_CONNECTED) {
      OBEX_FreeHeaders(s->conn.tx.p_hdrs);
      s->conn.tx.p_hdrs = nullptr;
    }
  } else {
    obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Server %d:  old state %s, event %s, new state PARTIAL_SENT/%s\n",
               s->conn.conn_id, obex_server_state_name(s->state), obex_server_event_name(event),
               obex_server_state_name(target));
    s->next_state = target;
    s->state = OBEX_SS_PARTIAL_SENT;
  }
  (void)sv;
  if (!s->conn.in_use) {
    obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX Server session not in use after write");
  } else if (!(rc == 0 && target == OBEX_SS_NOT_CONNECTED)) {
    const UINT16 seconds = s->conn.tx.rsp_code == OBEX_RSP_CONTINUE ? s->write_timeout : s->idle_timeout;
    obex_start_timer(&s->timer, &s->timer_active, BTU_TTYPE_OBEX_SERVER, seconds);
  }
  return rc;
}

void obex_ssm_execute(tOBEX_SERVER* sv, tOBEX_SERVER_SESSION* s, UINT8 input) {
  switch (input) {
    case OBEX_ET_TRAN_REQ:
      return OnTransportRequest(sv, s);
    case OBEX_ET_APP_CONF:
      if (s->confirm == OBEX_SE_CLOSE_CONFIRM && s->state != OBEX_SS_CLOSE_INDICATED && s->state != OBEX_SS_PARTIAL_SENT)
        SetState(s, s->confirm, OBEX_SS_CLOSE_INDICATED);
      return Switch(sv, s, s->confirm);
    case OBEX_ET_TRAN_NOTICE:
    case OBEX_ET_TIMEOUT: {
      if (s->state == OBEX_SS_NOT_CONNECTED && !s->conn.in_use) return;
      tOBEX_HEADERS* h = s->conn.rx.p_hdrs;
      s->conn.rx.p_hdrs = nullptr;
      const tOBEX_HANDLE session = s->handle;
      tOBEX_SERVER_PORT* p = obex_server_port_of(s);
      obex_server_reset_session(sv, s);
      if (input == OBEX_ET_TIMEOUT && p != nullptr && p->in_use) obex_server_reset_port(p);
      if (sv->unregistering) {
        OBEX_FreeHeaders(h);
        return;
      }
      obex_trace_block(ObexBlock::kCloseInd, {.owner = sv->handle, .session = session, .p_hdrs = h});
      const UINT32 result = sv->cbs.close_ind_cb(sv->handle, session, h);
      if (!sv->well_behaved) OBEX_FreeHeaders(h);
      if (result != 0) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "close_ind_cb failure: %d", static_cast<int>(result));
        obex_server_release(sv);
      }
      return;
    }
    case OBEX_LS_ET_DATA_ENABLE:
      obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX_LS_ET_DATA_ENABLE !!! state:%s request code:%d",
                 obex_server_state_name(s->state), s->conn.rx.opcode);
      if (s->state == OBEX_SS_PARTIAL_SENT) Switch(sv, s, OBEX_SE_TX_LEFTOVER);
      return;
    default:
      obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX unknown or unexpected event type: %d", input);
      return;
  }
}

}  // namespace tarnwell
