// The OBEX client on the BTU task: request dispatch, the client state machine, the client ports
// and the client timer.
#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_client_names.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

using Client = tOBEX_CLIENT;
using Session = tOBEX_CLIENT_SESSION;

tOBEX_CLIENT_PORT* PortOf(const Session* s) {
  return s->port_attached ? &obex_client_cb.ports[s->port_index] : nullptr;
}

void SetState(Session* s, UINT8 event, UINT8 state) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Client %d:  old state %s, event %s, new state %s\n", s->conn.conn_id,
             obex_client_state_name(s->state), obex_client_event_name(event), obex_client_state_name(state));
  s->state = state;
}

void StopTimer(Session* s) { obex_stop_timer(&s->timer, &s->timer_active); }

void StartTimer(Client* c, Session* s, UINT16 seconds) {
  s->timer_param = tOBEX_TIMER_PARAM{c->handle, c, s->handle, s};
  s->timer.param = reinterpret_cast<UINT_PTR>(&s->timer_param);
  obex_start_timer(&s->timer, &s->timer_active, BTU_TTYPE_OBEX_CLIENT, seconds);
}

void ClosePort(tOBEX_CLIENT_PORT* p) {
  PORT_SetEventMask(p->port_handle, 0);
  PORT_SetEventCallback(p->port_handle, nullptr);
  RFCOMM_RemoveConnection(p->port_handle);
  obex_reset_packet(&p->rx);
  *p = tOBEX_CLIENT_PORT{};
  if (obex_client_cb.port_count > 0) --obex_client_cb.port_count;
}

void Detach(Session* s) {
  tOBEX_CLIENT_PORT* p = PortOf(s);
  StopTimer(s);
  if (p != nullptr) {
    if (p->session_count > 0) --p->session_count;
    if (p->p_active_session == s) {
      p->p_active_session = nullptr;
      p->p_active_client = nullptr;
    }
    if (p->session_count == 0 && p->in_use) ClosePort(p);
  }
  s->port_attached = 0;
  s->port_handle = 0;
  s->port_index = 0;
}

// Clears the slot of an ended session.
void ClearSlot(Client* c, Session* s) {
  obex_reset_packet(&s->conn.tx);
  obex_reset_packet(&s->conn.rx);
  if (s->p_deferred != nullptr) {
    OBEX_FreeHeaders(s->p_deferred->p_hdrs);
    GKI_freebuf(s->p_deferred);
  }
  GkiLockGuard lock;
  *s = tOBEX_CLIENT_SESSION{};
  if (c->session_count > 0) --c->session_count;
}

// Calls a callback's result check: a non-zero result releases the client. FALSE when released.
bool Checked(Client* c, UINT32 result, const char* name) {
  if (result == 0) return true;
  obex_trace(BT_TRACE_LEVEL_ERROR, "%s failure: %d", name, static_cast<int>(result));
  obex_client_release(c);
  return false;
}

void ForceClose(Client* c, Session* s, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT8 event) {
  obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX forcing client session close due to error");
  obex_trace(BT_TRACE_LEVEL_ERROR, "          Client Handle : 0x%08X", c->handle);
  obex_trace(BT_TRACE_LEVEL_ERROR, "         Session Handle : 0x%08X", s->handle);
  obex_trace(BT_TRACE_LEVEL_ERROR, "        OBEX Error Code : %s", OBEX_ErrText(status));
  obex_trace(BT_TRACE_LEVEL_ERROR, "     OBEX Response Code : %s", OBEX_RspText(rsp));
  const tOBEX_HANDLE session = s->handle;
  Detach(s);
  SetState(s, event, 0);
  ClearSlot(c, s);
  if (c->unregistering) return;
  obex_trace_block(ObexBlock::kCloseRsp, {.owner = c->handle, .session = session, .status = status, .rsp = rsp});
  Checked(c, c->cbs.close_rsp_cb(c->handle, session, status, rsp, nullptr), "close_rsp_cb");
}

// Hands the received header set to a callback with the session ready; the set goes to a
// well-behaved client, else it is freed after the call.
tOBEX_HEADERS* TakeRx(Session* s) {
  tOBEX_HEADERS* h = s->conn.rx.p_hdrs;
  s->conn.rx.p_hdrs = nullptr;
  s->ready = 1;
  return h;
}

void AfterCallback(Client* c, tOBEX_HEADERS* h) {
  if (!c->well_behaved) OBEX_FreeHeaders(h);
}

void DropUnsent(Session* s) {
  OBEX_FreeHeaders(s->conn.tx.p_hdrs);
  s->conn.tx.p_hdrs = nullptr;
}

void RunDeferred(Session* s) {
  if (s->p_deferred == nullptr || s->conn.tx.p_hdrs != nullptr || s->conn.tx.p_packet != nullptr) return;
  tOBEX_CLIENT_MSG* p_msg = s->p_deferred;
  s->p_deferred = nullptr;
  obex_next_req(&p_msg->hdr);
}

// Writes the session's transmit packet (or its rest) towards the next state.
void Send(Client* c, Session* s, UINT8 next_state, UINT8 event) {
  StopTimer(s);
  tOBEX_CLIENT_PORT* p = PortOf(s);
  const UINT32 len = s->conn.tx.p_packet != nullptr ? s->conn.tx.p_packet->len - s->tx_offset : 0;
  const int rc = p == nullptr ? 1 : obex_port_write(p->port_handle, &s->conn.tx, &s->tx_offset);
  if (rc == 1) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX Client Write of %d failed with %d", static_cast<int>(len), rc);
    ForceClose(c, s, OBEX_ERROR, OBEX_RSP_DEFAULT, event);
    return;
  }
  if (rc == 0) {
    SetState(s, event, next_state);
  } else {
    obex_trace(BT_TRACE_LEVEL_EVENT, "*** csm *** OBEX Client %d: old state %s, event %s, new state PARTIAL_SENT/%s\n",
               s->conn.conn_id, obex_client_state_name(s->state), obex_client_event_name(event),
               obex_client_state_name(next_state));
    s->next_state = next_state;
    s->state = OBEX_CS_PARTIAL_SENT;
  }
  StartTimer(c, s, s->write_timeout);
  p->p_active_client = c;
  p->p_active_session = s;
  if (rc == 0) RunDeferred(s);
}

// Encodes the request in the session's transmit record; one that must fit a packet and does not
// ends the session. FALSE when the session was closed.
bool Encode(Client* c, Session* s, bool must_fit, const char* too_big, UINT8 event) {
  const tOBEX_STATUS status = obex_encode_request(&s->conn);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex_encode_request failure: %d", status);
    ForceClose(c, s, status, OBEX_RSP_DEFAULT, event);
    return false;
  }
  if (must_fit && s->conn.tx.p_hdrs != nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "%s", too_big);
    obex_reset_packet(&s->conn.tx);
    ForceClose(c, s, OBEX_ERR_TOO_BIG, OBEX_RSP_BAD_REQUEST, event);
    return false;
  }
  return true;
}

void EncodeAndSend(Client* c, Session* s, UINT8 next_state, UINT8 event, bool must_fit, const char* too_big) {
  if (Encode(c, s, must_fit, too_big, event)) Send(c, s, next_state, event);
}

// Opens or shares a port for a CONNECT and sends it.
void OpenAndConnect(Client* c, Session* s, UINT8 event) {
  const bool uses_id = s->conn.tx.p_hdrs != nullptr && (s->conn.tx.p_hdrs->flags & OBEX_HF_TARGET);
  obex_trace(BT_TRACE_LEVEL_EVENT, uses_id ? "OBEX:  Using CONN ID" : "OBEX:  Not using CONN ID");
  s->conn.use_conn_id = 0;  // a CONNECT carries none; the response may give one
  if (!Encode(c, s, true, "packet too big, illegal for OPEN_REQ", event)) return;
  int candidate = -1;
  int free_port = -1;
  for (int i = 0; i < OBEX_MAX_CLIENT_PORTS; ++i) {
    const tOBEX_CLIENT_PORT& p = obex_client_cb.ports[i];
    if (p.in_use && p.scn == s->scn && obex_bda_equal(p.bd_addr, s->bd_addr)) {
      candidate = i;
      break;
    }
    if (!p.in_use && free_port < 0) free_port = i;
  }
  tOBEX_CLIENT_PORT* p = nullptr;
  if (candidate >= 0) {
    tOBEX_CLIENT_PORT& shared = obex_client_cb.ports[candidate];
    if (!shared.connect_pending && shared.use_conn_id && uses_id) {
      p = &shared;
      ++p->session_count;
    } else {
      obex_trace(BT_TRACE_LEVEL_ERROR, "Cannot multiplex on existing port");
    }
  } else if (free_port >= 0) {
    PORT_HANDLE handle = 0;
    const int rc = RFCOMM_CreateConnection(UUID_PROTOCOL_OBEX, s->scn, FALSE, 0, s->bd_addr, &handle, nullptr);
    if (rc != 0) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "RFCOMM_CreateConnection failed, cause: %d", rc);
      obex_reset_packet(&s->conn.tx);
      ForceClose(c, s, OBEX_ERROR, OBEX_RSP_DEFAULT, event);
      return;
    }
    obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX: Created RFCOMM connection");
    obex_trace(BT_TRACE_LEVEL_EVENT, "                 SCN : %d", s->scn);
    obex_trace(BT_TRACE_LEVEL_EVENT, "         Port Handle : %d", handle);
    obex_trace(BT_TRACE_LEVEL_EVENT, "       Client Handle : 0x%08X", c->handle);
    obex_trace(BT_TRACE_LEVEL_EVENT, "      Session Handle : 0x%08X", s->handle);
    p = &obex_client_cb.ports[free_port];
    *p = tOBEX_CLIENT_PORT{};
    p->in_use = 1;
    std::memcpy(p->bd_addr, s->bd_addr, 6);
    p->scn = s->scn;
    p->port_handle = handle;
    p->use_conn_id = uses_id ? 1 : 0;
    p->session_count = 1;
    ++obex_client_cb.port_count;
    PORT_SetEventCallback(handle, obex_client_port_cback);
    PORT_SetEventMask(handle, OBEX_PORT_EVENT_MASK);
  } else {
    obex_trace(BT_TRACE_LEVEL_ERROR, "No ports available");
  }
  if (p == nullptr) {
    obex_reset_packet(&s->conn.tx);
    ForceClose(c, s, OBEX_ERR_RESOURCES, OBEX_RSP_DEFAULT, event);
    return;
  }
  s->port_attached = 1;
  s->port_handle = p->port_handle;
  s->port_index = static_cast<UINT8>(p - obex_client_cb.ports);
  p->connect_pending = 1;
  s->connect_sent = 1;
  Send(c, s, OBEX_CS_CONNECT_REQ_SENT, event);
}

void BadStateEvent(Client* c, Session* s, UINT8 event) {
  obex_trace(BT_TRACE_LEVEL_ERROR, "bad state/event: %d/%d", s->state, event);
  obex_client_release(c);
}

// Ends the session with the received answer handed to the close callback.
void EndWithAnswer(Client* c, Session* s, UINT8 event, tOBEX_STATUS status) {
  const tOBEX_HANDLE session = s->handle;
  const tOBEX_RSP_CODE rsp = s->conn.rx.rsp_code;
  tOBEX_HEADERS* h = TakeRx(s);
  Detach(s);
  SetState(s, event, OBEX_CS_NOT_CONNECTED);
  ClearSlot(c, s);
  obex_trace_block(ObexBlock::kCloseRsp,
                   {.owner = c->handle, .session = session, .status = status, .rsp = rsp, .p_hdrs = h});
  const UINT32 r = c->cbs.close_rsp_cb(c->handle, session, status, rsp, h);
  AfterCallback(c, h);
  Checked(c, r, "close_rsp_cb");
}

// A response with success, continue or failure in a state that waits for one.
void OnResponse(Client* c, Session* s, UINT8 event) {
  const tOBEX_RSP_CODE rsp = s->conn.rx.rsp_code;
  const UINT8 final = s->conn.rx.final;
  const tOBEX_STATUS status = event == OBEX_CE_FAIL_RESPONSE ? OBEX_FAIL : OBEX_SUCCESS;
  const tOBEX_HANDLE session = s->handle;
  switch (s->state) {
    case OBEX_CS_PUT_REQ_SENT:
    case OBEX_CS_GET_REQ_SENT: {
      const bool put = s->state == OBEX_CS_PUT_REQ_SENT;
      if (event == OBEX_CE_CONTINUE_RESPONSE && s->conn.tx.p_hdrs != nullptr) {
        OBEX_FreeHeaders(s->conn.rx.p_hdrs);
        s->conn.rx.p_hdrs = nullptr;
        EncodeAndSend(c, s, s->state, event, false, nullptr);
        return;
      }
      if (event == OBEX_CE_SUCCESS_RESPONSE && !s->conn.tx.final) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "Req not Final, rev'd success resp");
        ForceClose(c, s, OBEX_ERROR, rsp, event);
        return;
      }
      if (event == OBEX_CE_CONTINUE_RESPONSE && put && s->conn.tx.final) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "Req Final, rev'd Continue resp");
        ForceClose(c, s, OBEX_ERROR, rsp, event);
        return;
      }
      if (event == OBEX_CE_FAIL_RESPONSE) DropUnsent(s);
      const UINT8 next = event == OBEX_CE_CONTINUE_RESPONSE ? (put ? OBEX_CS_PUT_TRANSACTION : OBEX_CS_GET_TRANSACTION)
                                                            : OBEX_CS_SESSION_CONNECTED;
      SetState(s, event, next);
      tOBEX_HEADERS* h = TakeRx(s);
      obex_trace_block(
          put ? ObexBlock::kPutRsp : ObexBlock::kGetRsp,
          {.owner = c->handle, .session = session, .status = status, .rsp = rsp, .final = final, .p_hdrs = h});
      const UINT32 r = put ? c->cbs.put_rsp_cb(c->handle, session, status, rsp, h)
                           : c->cbs.get_rsp_cb(c->handle, session, status, rsp, final, h);
      AfterCallback(c, h);
      Checked(c, r, put ? "put_rsp_cb" : "get_rsp_cb");
      return;
    }
    case OBEX_CS_SETPATH_REQ_SENT: {
      if (event == OBEX_CE_CONTINUE_RESPONSE) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "bad state/event: %d/%d", s->state, event);
        return;
      }
      SetState(s, event, OBEX_CS_SESSION_CONNECTED);
      tOBEX_HEADERS* h = TakeRx(s);
      obex_trace_block(ObexBlock::kSetpathRsp,
                       {.owner = c->handle, .session = session, .status = status, .rsp = rsp, .p_hdrs = h});
      const UINT32 r = c->cbs.setpath_rsp_cb(c->handle, session, status, rsp, h);
      AfterCallback(c, h);
      Checked(c, r, "setpath_rsp_cb");
      return;
    }
    case OBEX_CS_CONNECT_REQ_SENT: {
      if (event == OBEX_CE_SUCCESS_RESPONSE) {
        SetState(s, event, OBEX_CS_SESSION_CONNECTED);
        tOBEX_HEADERS* h = TakeRx(s);
        obex_trace_block(ObexBlock::kOpenRsp, {.owner = c->handle,
                                               .session = session,
                                               .status = OBEX_SUCCESS,
                                               .rsp = rsp,
                                               .mtu = s->conn.tx_limit,
                                               .p_hdrs = h});
        const UINT32 r = c->cbs.open_rsp_cb(c->handle, session, OBEX_SUCCESS, rsp, s->conn.tx_limit, h);
        AfterCallback(c, h);
        Checked(c, r, "open_rsp_cb");
        return;
      }
      if (event == OBEX_CE_FAIL_RESPONSE && rsp == OBEX_RSP_UNAUTHORIZED && s->conn.rx.p_hdrs != nullptr &&
          (s->conn.rx.p_hdrs->flags & OBEX_HF_AUTH_CHALLENGE) && !c->unregistering) {
        StopTimer(s);
        StartTimer(c, s, OBEX_RSP_TIMEOUT);
        if (tOBEX_CLIENT_PORT* p = PortOf(s)) {
          p->p_active_client = c;
          p->p_active_session = s;
        }
        SetState(s, event, OBEX_CS_AUTHORIZING);
        tOBEX_HEADERS* h = TakeRx(s);
        obex_trace_block(ObexBlock::kOpenRsp, {.owner = c->handle,
                                               .session = session,
                                               .status = OBEX_FAIL,
                                               .rsp = rsp,
                                               .mtu = s->conn.tx_limit,
                                               .p_hdrs = h});
        const UINT32 r = c->cbs.open_rsp_cb(c->handle, session, OBEX_FAIL, rsp, s->conn.tx_limit, h);
        AfterCallback(c, h);
        Checked(c, r, "open_rsp_cb");
        return;
      }
      if (event == OBEX_CE_FAIL_RESPONSE) return EndWithAnswer(c, s, event, OBEX_FAIL);
      break;
    }
    case OBEX_CS_CLOSE_REQ_SENT:
      if (event != OBEX_CE_SUCCESS_RESPONSE) break;
      return EndWithAnswer(c, s, event, OBEX_SUCCESS);
    case OBEX_CS_ABORT_REQ_SENT: {
      if (event == OBEX_CE_CONTINUE_RESPONSE) {
        obex_trace(BT_TRACE_LEVEL_EVENT,
                   "OBEX Client:  Ignoring 'Continue' response while waiting for response to ABORT");
        OBEX_FreeHeaders(s->conn.rx.p_hdrs);
        s->conn.rx.p_hdrs = nullptr;
        StopTimer(s);
        StartTimer(c, s, OBEX_ABORT_TIMEOUT);
        return;
      }
      DropUnsent(s);
      SetState(s, event, OBEX_CS_SESSION_CONNECTED);
      tOBEX_HEADERS* h = TakeRx(s);
      const tOBEX_RSP_CODE answer = event == OBEX_CE_FAIL_RESPONSE ? rsp : OBEX_RSP_OK;
      obex_trace_block(ObexBlock::kAbortRsp,
                       {.owner = c->handle, .session = session, .status = status, .rsp = answer, .p_hdrs = h});
      const UINT32 r = c->cbs.abort_rsp_cb(c->handle, session, status, answer, h);
      AfterCallback(c, h);
      Checked(c, r, "abort_rsp_cb");
      return;
    }
    default:
      break;
  }
  BadStateEvent(c, s, event);
}

void OnCloseRequest(Client* c, Session* s, UINT8 event) {
  switch (s->state) {
    case OBEX_CS_CONNECT_REQ_SENT:
      DropUnsent(s);
      ForceClose(c, s, OBEX_SUCCESS, OBEX_RSP_OK, event);
      return;
    case OBEX_CS_SESSION_CONNECTED:
    case OBEX_CS_AUTHORIZING:
      EncodeAndSend(c, s, OBEX_CS_CLOSE_REQ_SENT, event, true, "packet too big, excess discarded for CLOSE_REQ");
      return;
    case OBEX_CS_NOT_CONNECTED: {
      DropUnsent(s);
      obex_trace_block(ObexBlock::kCloseRsp, {.owner = c->handle, .status = OBEX_SUCCESS, .rsp = OBEX_RSP_OK});
      const UINT32 r = c->cbs.close_rsp_cb(c->handle, 0, OBEX_SUCCESS, OBEX_RSP_OK, nullptr);
      Checked(c, r, "close_rsp_cb");
      return;
    }
    default:
      s->ready = 0;
      s->write_complete_pend = 1;
      EncodeAndSend(c, s, OBEX_CS_WAIT_TRAN_CLOSE, event, true, "packet too big, excess discarded for CLOSE_REQ");
      return;
  }
}

void OnAbortRequest(Client* c, Session* s, UINT8 event) {
  switch (s->state) {
    case OBEX_CS_NOT_CONNECTED:
    case OBEX_CS_AUTHORIZING:
      DropUnsent(s);
      BadStateEvent(c, s, event);
      return;
    case OBEX_CS_SESSION_CONNECTED: {
      DropUnsent(s);
      s->ready = 1;
      obex_trace_block(ObexBlock::kAbortRsp,
                       {.owner = c->handle, .session = s->handle, .status = OBEX_SUCCESS, .rsp = OBEX_RSP_OK});
      const UINT32 r = c->cbs.abort_rsp_cb(c->handle, s->handle, OBEX_SUCCESS, OBEX_RSP_OK, nullptr);
      Checked(c, r, "abort_rsp_cb");
      return;
    }
    case OBEX_CS_PUT_TRANSACTION:
    case OBEX_CS_GET_TRANSACTION:
      EncodeAndSend(c, s, OBEX_CS_ABORT_REQ_SENT, event, true, "packet too big, excess discarded for ABORT_REQ");
      return;
    default:
      // A request is outstanding: the session ends at once.
      DropUnsent(s);
      obex_reset_packet(&s->conn.tx);
      ForceClose(c, s, OBEX_ERR_CLOSED, OBEX_RSP_OK, event);
      return;
  }
}

void OnApiRequest(Client* c, Session* s, UINT8 event) {
  if (event == OBEX_CE_SESSION_CLOSE_REQ) return OnCloseRequest(c, s, event);
  if (event == OBEX_CE_ABORT_REQ) return OnAbortRequest(c, s, event);
  switch (s->state) {
    case OBEX_CS_NOT_CONNECTED:
      if (event == OBEX_CE_SESSION_OPEN_REQ) return OpenAndConnect(c, s, event);
      break;
    case OBEX_CS_AUTHORIZING:
      if (event == OBEX_CE_SESSION_OPEN_REQ) {
        s->connect_sent = 1;
        if (tOBEX_CLIENT_PORT* p = PortOf(s)) p->connect_pending = 1;
        return EncodeAndSend(c, s, OBEX_CS_CONNECT_REQ_SENT, event, true, "packet too big, illegal for OPEN_REQ");
      }
      break;
    case OBEX_CS_SESSION_CONNECTED:
      if (event == OBEX_CE_PUT_REQ) return EncodeAndSend(c, s, OBEX_CS_PUT_REQ_SENT, event, false, nullptr);
      if (event == OBEX_CE_GET_REQ) return EncodeAndSend(c, s, OBEX_CS_GET_REQ_SENT, event, false, nullptr);
      if (event == OBEX_CE_SETPATH_REQ)
        return EncodeAndSend(c, s, OBEX_CS_SETPATH_REQ_SENT, event, true, "packet too big, setpath transaction discarded");
      break;
    case OBEX_CS_PUT_TRANSACTION:
      if (event == OBEX_CE_PUT_REQ) return EncodeAndSend(c, s, OBEX_CS_PUT_REQ_SENT, event, false, nullptr);
      break;
    case OBEX_CS_GET_TRANSACTION:
      if (event == OBEX_CE_GET_REQ) return EncodeAndSend(c, s, OBEX_CS_GET_REQ_SENT, event, false, nullptr);
      break;
    case OBEX_CS_WAIT_TRAN_CLOSE:
      obex_trace(BT_TRACE_LEVEL_EVENT, "State OBEX_CS_WAIT_TRAN_CLOSE, ignoring event %d\n", event);
      DropUnsent(s);
      return;
    default:
      break;
  }
  DropUnsent(s);
  if (s->state == OBEX_CS_SETPATH_REQ_SENT) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "bad state/event: %d/%d", s->state, event);
    return;
  }
  BadStateEvent(c, s, event);
}

UINT8 ApiEvent(UINT8 opcode) {
  switch (opcode) {
    case OBEX_REQ_CONNECT:
      return OBEX_CE_SESSION_OPEN_REQ;
    case OBEX_REQ_DISCONNECT:
      return OBEX_CE_SESSION_CLOSE_REQ;
    case OBEX_REQ_PUT:
      return OBEX_CE_PUT_REQ;
    case OBEX_REQ_GET:
      return OBEX_CE_GET_REQ;
    case OBEX_REQ_SETPATH:
      return OBEX_CE_SETPATH_REQ;
    case OBEX_REQ_ABORT:
      return OBEX_CE_ABORT_REQ;
    default:
      return OBEX_CE_UNDEFINED;
  }
}

void DropMessage(tOBEX_CLIENT_MSG* p_msg) {
  OBEX_FreeHeaders(p_msg->p_hdrs);
  GKI_freebuf(p_msg);
}

}  // namespace

void obex_client_release(tOBEX_CLIENT* c) {
  if (!c->in_use) return;
  c->unregistering = 1;  // no callbacks while the sessions are closed
  for (auto& s : c->sessions)
    if (s.in_use) ForceClose(c, &s, OBEX_ERROR, OBEX_RSP_DEFAULT, OBEX_CE_UNDEFINED);
  GkiLockGuard lock;
  *c = tOBEX_CLIENT{};
  if (obex_client_cb.client_count > 0) --obex_client_cb.client_count;
}

BOOLEAN obex_client_uses_conn_id(UINT32 conn_id) {
  for (const auto& c : obex_client_cb.clients) {
    if (!c.in_use) continue;
    for (const auto& s : c.sessions)
      if (s.in_use && s.conn.use_conn_id && s.conn.conn_id == conn_id) return TRUE;
  }
  return FALSE;
}

void obex_next_req(BT_HDR* p_hdr) {
  auto* p_msg = reinterpret_cast<tOBEX_CLIENT_MSG*>(p_hdr);
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Client Core:  Received msg from API w/ len %d", p_hdr->len);
  const UINT16 ci = obex_handle_index(p_msg->client);
  Client* c = ci < OBEX_MAX_CLIENTS ? &obex_client_cb.clients[ci] : nullptr;
  if (c == nullptr || !c->in_use || c->handle != p_msg->client) {
    obex_trace_ignored(TRUE, p_msg->opcode, "Client not found", p_msg->client, p_msg->session);
    return DropMessage(p_msg);
  }
  if (c->unregistering) {
    if (p_msg->opcode != OBEX_REQ_UNREGISTER)
      obex_trace_ignored(TRUE, p_msg->opcode, "Client is unregistering", p_msg->client, p_msg->session);
    DropMessage(p_msg);
    obex_trace_client_unregistering(c->handle);
    obex_client_release(c);
    return;
  }
  const UINT16 si = obex_handle_index(p_msg->session);
  Session* s = si < OBEX_MAX_CLIENT_SESSIONS ? &c->sessions[si] : nullptr;
  if (s == nullptr || !s->in_use || s->handle != p_msg->session) {
    obex_trace_ignored(TRUE, p_msg->opcode, "Session not found", p_msg->client, p_msg->session);
    return DropMessage(p_msg);
  }
  if (s->conn.tx.p_packet != nullptr) {
    // A request is being written: this one waits for it; a newer one replaces it.
    if (s->p_deferred != nullptr) DropMessage(s->p_deferred);
    obex_trace(BT_TRACE_LEVEL_DEBUG, "next_req: x%x,p_iobuf: x%x", p_msg->opcode, s->conn.tx.p_packet);
    s->p_deferred = p_msg;
    return;
  }
  tOBEX_PACKET& tx = s->conn.tx;
  tx.opcode = p_msg->opcode;
  tx.final = p_msg->final;
  OBEX_FreeHeaders(tx.p_hdrs);
  tx.p_hdrs = p_msg->p_hdrs;
  if (p_msg->opcode == OBEX_REQ_SETPATH) {
    tx.setpath_backup = p_msg->backup;
    tx.setpath_no_create = p_msg->create ? 0 : 1;
  }
  obex_trace_client_request(p_msg->opcode, p_msg->client, p_msg->session);
  s->connect_sent = 0;
  GKI_freebuf(p_msg);
  obex_client_sm(c, s, OBEX_ET_API_REQ);
}

void obex_client_sm(tOBEX_CLIENT* c, tOBEX_CLIENT_SESSION* s, UINT8 event_type) {
  if (s->state == OBEX_CS_CONNECT_REQ_SENT)
    if (tOBEX_CLIENT_PORT* p = PortOf(s)) p->connect_pending = 0;
  switch (event_type) {
    case OBEX_ET_API_REQ: {
      const UINT8 event = ApiEvent(s->conn.tx.opcode);
      if (event == OBEX_CE_UNDEFINED) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "unknown API request: %d", s->conn.tx.opcode);
        obex_client_release(c);
        return;
      }
      if (s->state == OBEX_CS_PARTIAL_SENT) {
        // Cannot happen: next_req defers while a packet is being written.
        DropUnsent(s);
        return;
      }
      return OnApiRequest(c, s, event);
    }
    case OBEX_ET_TRAN_RSP: {
      const UINT8 event = s->conn.rx.rsp_class ? OBEX_CE_FAIL_RESPONSE
                          : s->conn.rx.rsp_code == OBEX_RSP_CONTINUE ? OBEX_CE_CONTINUE_RESPONSE
                                                                     : OBEX_CE_SUCCESS_RESPONSE;
      if (s->state == OBEX_CS_WAIT_TRAN_CLOSE) {
        obex_trace(BT_TRACE_LEVEL_EVENT, "State OBEX_CS_WAIT_TRAN_CLOSE, ignoring event %d\n", event);
        OBEX_FreeHeaders(s->conn.rx.p_hdrs);
        s->conn.rx.p_hdrs = nullptr;
        return;
      }
      if (s->state == OBEX_CS_PARTIAL_SENT) {
        // A response before our packet is out: the peer breaks the protocol.
        obex_trace(BT_TRACE_LEVEL_ERROR, "bad state/event: %d/%d", s->state, event);
        ForceClose(c, s, OBEX_ERROR, s->conn.rx.rsp_code, event);
        return;
      }
      return OnResponse(c, s, event);
    }
    case OBEX_ET_TRAN_NOTICE:
      if (s->state == OBEX_CS_CLOSE_REQ_SENT) {
        s->conn.rx.rsp_code = OBEX_RSP_OK;
        return OnResponse(c, s, OBEX_CE_SUCCESS_RESPONSE);
      }
      return ForceClose(c, s, OBEX_ERR_CLOSED, OBEX_RSP_DEFAULT, OBEX_CE_TRANSPORT_CLOSED);
    case OBEX_ET_TX_COMPLETE:
      if (s->state == OBEX_CS_PARTIAL_SENT) return;
      return ForceClose(c, s, OBEX_SUCCESS, OBEX_RSP_OK, OBEX_CE_TRANSMIT_COMPLETE);
    case OBEX_ET_TIMEOUT:
      if (s->state == OBEX_CS_ABORT_REQ_SENT) {
        s->conn.rx.rsp_code = OBEX_RSP_OK;
        return OnResponse(c, s, OBEX_CE_SUCCESS_RESPONSE);
      }
      if (s->state == OBEX_CS_WAIT_TRAN_CLOSE) {
        obex_trace(BT_TRACE_LEVEL_EVENT, "State OBEX_CS_WAIT_TRAN_CLOSE, ignoring event %d\n", OBEX_CE_ABORT_REQ);
        return;
      }
      return ForceClose(c, s, OBEX_ERR_TIMEOUT, OBEX_RSP_DEFAULT, OBEX_CE_TIMEOUT);
    case OBEX_LS_ET_DATA_ENABLE:
      obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX_LS_ET_DATA_ENABLE !!!:%d", s->state);
      if (s->state == OBEX_CS_PARTIAL_SENT) {
        obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX_CS_PARTIAL_SENT !!! event:%d, next state: %d", OBEX_CE_TX_LEFTOVER,
                   s->next_state);
        Send(c, s, s->next_state, OBEX_CE_TX_LEFTOVER);
      }
      return;
    case OBEX_ET_TRAN_REQ:
    case OBEX_ET_APP_CONF:
      obex_trace(BT_TRACE_LEVEL_ERROR, "illegal event type: %d", event_type);
      obex_client_release(c);
      return;
    default:
      obex_trace(BT_TRACE_LEVEL_ERROR, "unknown event type: %d", event_type);
      obex_client_release(c);
      return;
  }
}

}  // namespace tarnwell
