// Client ports on the BTU task: port events (loss, transmit empty, received responses, flow
// control) and the client timer.
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_client_names.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

tOBEX_CLIENT_PORT* FindPort(PORT_HANDLE handle) {
  for (auto& p : obex_client_cb.ports)
    if (p.in_use && p.port_handle == handle) return &p;
  return nullptr;
}

int PortIndex(const tOBEX_CLIENT_PORT* p) { return static_cast<int>(p - obex_client_cb.ports); }

// Every session attached to the port, with its client.
template <typename F>
void ForEachSession(const tOBEX_CLIENT_PORT* p, F f) {
  for (auto& c : obex_client_cb.clients) {
    if (!c.in_use) continue;
    for (auto& s : c.sessions)
      if (s.in_use && s.port_attached && s.port_index == PortIndex(p))
        if (!f(&c, &s)) return;
  }
}

void OnLoss(tOBEX_CLIENT_PORT* p, PORT_HANDLE handle) {
  obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Connect Error for port handle %d", handle);
  UINT16 errors = 0;
  tPORT_STATUS status{};
  PORT_ClearError(handle, &errors, &status);
  // The port record goes first, so that the sessions' detaching leaves the connection alone.
  p->in_use = 0;
  obex_reset_packet(&p->rx);
  for (;;) {
    tOBEX_CLIENT* p_client = nullptr;
    tOBEX_CLIENT_SESSION* p_session = nullptr;
    ForEachSession(p, [&](tOBEX_CLIENT* c, tOBEX_CLIENT_SESSION* s) {
      p_client = c;
      p_session = s;
      return false;
    });
    if (p_session == nullptr) break;
    obex_client_sm(p_client, p_session, OBEX_ET_TRAN_NOTICE);
    // A session that survived the notice (it cannot) must not be found again.
    if (p_session->in_use && p_session->port_attached && p_session->port_index == PortIndex(p)) {
      p_session->port_attached = 0;
    }
  }
  *p = tOBEX_CLIENT_PORT{};
  if (obex_client_cb.port_count > 0) --obex_client_cb.port_count;
  PORT_SetEventMask(handle, 0);
  PORT_SetEventCallback(handle, nullptr);
  RFCOMM_RemoveConnection(handle);
}

void OnTxEmpty(tOBEX_CLIENT_PORT* p) {
  obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX:  obex_rcv_client_port_evt - Port Tx Empty");
  tOBEX_CLIENT_SESSION* s = p->p_active_session;
  tOBEX_CLIENT* c = p->p_active_client;
  if (s == nullptr || c == nullptr) return;
  obex_trace(BT_TRACE_LEVEL_DEBUG, "write_complete_pend: %d, state: %d", s->write_complete_pend, s->state);
  UINT8 event_type = 0;
  if (s->write_complete_pend && s->state != OBEX_CS_PARTIAL_SENT) {
    s->write_complete_pend = 0;
    obex_trace(BT_TRACE_LEVEL_DEBUG, "TX Empty");
    obex_trace(BT_TRACE_LEVEL_DEBUG, "Port Tx Empty tx_mtu:%d", s->conn.tx_limit);
    event_type = OBEX_ET_TX_COMPLETE;
  } else if (s->state == OBEX_CS_PARTIAL_SENT) {
    event_type = OBEX_LS_ET_DATA_ENABLE;
  } else {
    obex_trace(BT_TRACE_LEVEL_DEBUG, "--------- clear active ---------- !!!");
    p->p_active_client = nullptr;
    p->p_active_session = nullptr;
    return;
  }
  obex_client_sm(c, s, event_type);
}

// The session a decoded response belongs to, or null.
tOBEX_CLIENT_SESSION* Route(tOBEX_CLIENT_PORT* p, const tOBEX_HEADERS* h, BOOLEAN answers_connect,
                            tOBEX_CLIENT** pp_client) {
  tOBEX_CLIENT_SESSION* found = nullptr;
  if (h != nullptr && (h->flags & OBEX_HF_CONNECTION_ID)) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX:  Received packet with Connection ID %d", h->connection_id);
    ForEachSession(p, [&](tOBEX_CLIENT* c, tOBEX_CLIENT_SESSION* s) {
      const bool match = answers_connect ? s->state == OBEX_CS_CONNECT_REQ_SENT
                                         : (s->conn.use_conn_id && s->conn.conn_id == h->connection_id);
      if (!match) return true;
      found = s;
      *pp_client = c;
      return false;
    });
    return found;
  }
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX:  Received packet without Connection ID");
  int count = 0;
  ForEachSession(p, [&](tOBEX_CLIENT* c, tOBEX_CLIENT_SESSION* s) {
    if (++count == 1) {
      found = s;
      *pp_client = c;
    }
    return true;
  });
  if (count > 1) {
    // On a shared port only a CONNECT's answer may come without the id: it goes to the session
    // that waits for it.
    found = nullptr;
    if (answers_connect)
      ForEachSession(p, [&](tOBEX_CLIENT* c, tOBEX_CLIENT_SESSION* s) {
        if (s->state != OBEX_CS_CONNECT_REQ_SENT) return true;
        found = s;
        *pp_client = c;
        return false;
      });
    if (found == nullptr)
      obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Dropping packet without Connection ID on multisession port with handle %d",
                 p->port_handle);
  }
  return found;
}

// Decodes and delivers the whole responses the port has; stops when the port is gone.
void OnData(tOBEX_CLIENT_PORT* p, PORT_HANDLE handle) {
  bool complete = obex_read_packet(handle, &p->rx, TRUE);
  while (complete) {
    // The request in flight tells whether this answers a CONNECT.
    const BOOLEAN answers_connect = p->connect_pending || (p->p_active_session != nullptr &&
                                                           p->p_active_session->connect_sent)
                                        ? TRUE
                                        : FALSE;
    BT_HDR* p_tail = obex_take_tail(&p->rx);
    UINT16 peer_mtu = 0;
    BOOLEAN is_connect = FALSE;
    const tOBEX_STATUS status = obex_decode_response(&p->rx, answers_connect, &peer_mtu, &is_connect);
    if (status == OBEX_ERR_HEADER) {
      if (p_tail != nullptr) GKI_freebuf(p_tail);
      complete = obex_resync_packet(&p->rx, TRUE);
      continue;
    }
    tOBEX_CLIENT* c = nullptr;
    tOBEX_CLIENT_SESSION* s = status == OBEX_SUCCESS ? Route(p, p->rx.p_hdrs, answers_connect, &c) : nullptr;
    if (status == OBEX_SUCCESS && s == nullptr)
      obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Cannot find session for response received on port %d - Dropping packet",
                 handle);
    if (s == nullptr) {
      obex_reset_packet(&p->rx);
    } else {
      if (is_connect) {
        s->conn.tx_limit = peer_mtu < OBEX_MIN_PACKET_LEN ? OBEX_MIN_PACKET_LEN : peer_mtu;
        if (p->rx.p_hdrs != nullptr && (p->rx.p_hdrs->flags & OBEX_HF_CONNECTION_ID)) {
          s->conn.use_conn_id = 1;
          s->conn.conn_id = p->rx.p_hdrs->connection_id;
          obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX:  Client saving connection ID %d", s->conn.conn_id);
        }
      }
      s->connect_sent = 0;
      obex_reset_packet(&s->conn.rx);
      s->conn.rx = p->rx;
      s->conn.rx.opcode = s->conn.tx.opcode;
      GKI_freebuf(s->conn.rx.p_packet);
      s->conn.rx.p_packet = nullptr;
      p->rx = tOBEX_PACKET{};
      if (s->conn.rx.p_hdrs != nullptr) s->conn.rx.p_hdrs->flags &= ~(OBEX_HF_CONNECTION_ID | OBEX_HF_TIME4);
      if (s->timer_active) {
        obex_stop_timer(&s->timer, &s->timer_active);
        obex_start_timer(&s->timer, &s->timer_active, BTU_TTYPE_OBEX_CLIENT, OBEX_RSP_TIMEOUT);
      }
      obex_client_sm(c, s, OBEX_ET_TRAN_RSP);
    }
    if (!p->in_use || p->port_handle != handle) {
      if (p_tail != nullptr) GKI_freebuf(p_tail);
      return;
    }
    obex_reset_packet(&p->rx);
    p->rx.p_packet = p_tail;
    complete = obex_read_packet(handle, &p->rx, TRUE);
  }
}

}  // namespace

void obex_rcv_client_port_evt(UINT32 code, PORT_HANDLE handle) {
  tOBEX_CLIENT_PORT* p = FindPort(handle);
  if (p == nullptr) {
    obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  PORT event %#x for closed port handle %d ignored", code, handle);
    return;
  }
  obex_trace_transport_event(code, handle, TRUE, p->p_active_client != nullptr ? p->p_active_client->handle : 0,
                             p->p_active_session != nullptr ? p->p_active_session->handle : 0);
  if (code & PORT_EV_CONNECT_ERR) return OnLoss(p, handle);
  if (code & PORT_EV_TXEMPTY) OnTxEmpty(p);
  if ((code & PORT_EV_RXCHAR) && p->in_use && p->port_handle == handle) OnData(p, handle);
  if ((code & PORT_EV_FC) && p->in_use && p->port_handle == handle) {
    if (code & PORT_EV_FCS) {
      obex_trace(BT_TRACE_LEVEL_DEBUG, "!!! flow control event - FCS SET ----");
      if (p->p_active_session != nullptr) obex_client_sm(p->p_active_client, p->p_active_session, OBEX_LS_ET_DATA_ENABLE);
    } else {
      obex_trace(BT_TRACE_LEVEL_DEBUG, "!!! flow control event - FCS not SET!!!!!!!");
    }
  }
}

void obex_client_tmo(GKI_TIMER_ENTRY* p_tle) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Client:  Timeout occurred for TLE @0x%p", static_cast<void*>(p_tle));
  const auto* prm = reinterpret_cast<const tOBEX_TIMER_PARAM*>(p_tle->param);
  auto* c = prm != nullptr ? static_cast<tOBEX_CLIENT*>(prm->p_owner) : nullptr;
  auto* s = prm != nullptr ? static_cast<tOBEX_CLIENT_SESSION*>(prm->p_session) : nullptr;
  if (c == nullptr || s == nullptr || !c->in_use || c->handle != prm->owner || !s->in_use || s->handle != prm->session ||
      !s->timer_active) {
    obex_trace(BT_TRACE_LEVEL_DEBUG, "Ignoring Client Timeout");
    return;
  }
  s->timer_active = 0;
  obex_trace_timeout(TRUE, c->handle, s->handle);
  obex_client_sm(c, s, OBEX_ET_TIMEOUT);
}

}  // namespace tarnwell
