// The server side of the engine core on the BTU task: listening ports, the routing of requests
// to sessions by Target and connection id, answers that no session can take, confirm messages
// from the API and the server timer.
#include <cstring>
#include <utility>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_server_names.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

constexpr BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

tOBEX_SERVER_PORT* FindPort(PORT_HANDLE handle) {
  for (auto& p : obex_server_cb.ports)
    if (p.in_use && p.port_handle == handle) return &p;
  return nullptr;
}

UINT32 PortIndex(const tOBEX_SERVER_PORT* p) { return static_cast<UINT32>(p - obex_server_cb.ports); }

void TracePort(const char* what, const tOBEX_SERVER_PORT* p) {
  obex_trace(BT_TRACE_LEVEL_EVENT,
             "OBEX transport manipulation: %s Port Handle = %d, scn = %d, Server Ix = %d, Session Ix = %d", what,
             p->port_handle, p->scn, p->server_index, p->session_index);
}

void OpenPort(tOBEX_SERVER* sv) {
  if (sv->port_count >= OBEX_MAX_SERVER_SESSIONS) return;
  for (UINT16 i = 0; i < OBEX_MAX_SERVER_SESSIONS; ++i) {
    tOBEX_SERVER_PORT* p = &obex_server_cb.ports[sv->first_port + i];
    if (p->in_use) continue;
    PORT_HANDLE handle = 0;
    const int rc = RFCOMM_CreateConnection(UUID_PROTOCOL_OBEX, sv->scn, TRUE, 0, kAnyPeer, &handle, nullptr);
    if (rc != 0) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "RFCOMM_CreateConnection failed, cause: %d", rc);
      return;
    }
    ++sv->port_count;
    *p = tOBEX_SERVER_PORT{1, sv->scn, handle, sv->index, i, tOBEX_PACKET{}};
    tOBEX_SERVER_SESSION* s = &sv->sessions[i];
    s->has_port = 1;
    s->port_index = PortIndex(p);
    s->port_handle = handle;
    obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX: Created RFCOMM connection");
    obex_trace(BT_TRACE_LEVEL_EVENT, "                SCN : %d", sv->scn);
    obex_trace(BT_TRACE_LEVEL_EVENT, "        Port Handle : %d", handle);
    obex_trace(BT_TRACE_LEVEL_EVENT, "      Server Handle : 0x%08X", sv->handle);
    obex_trace(BT_TRACE_LEVEL_EVENT, "     Session Index  : 0x%04X", i);
    PORT_SetEventCallback(handle, obex_server_port_cback);
    PORT_SetEventMask(handle, OBEX_PORT_EVENT_MASK);
    TracePort("Assigned:", p);
    return;
  }
}

void ClosePort(tOBEX_SERVER_PORT* p) {
  TracePort("Closing:", p);
  PORT_SetEventMask(p->port_handle, 0);
  PORT_SetEventCallback(p->port_handle, nullptr);
  RFCOMM_RemoveConnection(p->port_handle);
  tOBEX_SERVER* sv = &obex_server_cb.servers[p->server_index];
  tOBEX_SERVER_SESSION* s = &sv->sessions[p->session_index];
  if (s->has_port && s->port_index == PortIndex(p)) {
    s->has_port = 0;
    s->port_handle = 0;
  }
  if (sv->port_count > 0) --sv->port_count;
  obex_reset_packet(&p->rx);
  *p = tOBEX_SERVER_PORT{};
}

// Whether a port still waits for a peer: one whose peer has connected, or sent bytes, is taken
// even before its CONNECT makes a session of it.
bool IsListening(const tOBEX_SERVER_PORT* p) {
  return p->rx.p_packet == nullptr && PORT_CheckConnection(p->port_handle, nullptr, nullptr) != PORT_SUCCESS;
}

// Closes a port and gives every server that uses all its listening ports one more.
void ReassignPort(tOBEX_SERVER_PORT* p) {
  TracePort("Reassigning", p);
  ClosePort(p);
  for (auto& sv : obex_server_cb.servers)
    if (sv.in_use && !sv.reg_pending && !sv.unregistering && sv.port_count < OBEX_MAX_SERVER_SESSIONS &&
        sv.port_count == sv.session_count)
      OpenPort(&sv);
}

UINT32 NewConnId() {
  for (;;) {
    UINT32 id = ++obex_server_cb.next_conn_id;
    if (id == 0 || id == 0xFFFFFFFF) {
      obex_server_cb.next_conn_id = 1;
      id = 1;
    }
    if (!obex_client_uses_conn_id(id)) {
      obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX:  Server allocated new connection ID %d", id);
      return id;
    }
    obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX:  Skipping duplicate connection ID %d", id);
  }
}

bool SameBytes(UINT32 len_a, const BYTE* a, UINT32 len_b, const BYTE* b) {
  return len_a == len_b && (len_a == 0 || (a != nullptr && b != nullptr && std::memcmp(a, b, len_a) == 0));
}

// Picks a free session for a CONNECT on the port by Target; null when none fits.
tOBEX_SERVER_SESSION* ConnectSession(tOBEX_SERVER_PORT* p, const tOBEX_HEADERS* h, UINT16 peer_mtu,
                                     tOBEX_SERVER** pp_server) {
  const UINT32 targets = h != nullptr && (h->flags & OBEX_HF_TARGET) ? h->target_count : 0;
  tOBEX_SERVER_SESSION* best = nullptr;
  tOBEX_SERVER* best_server = nullptr;
  UINT32 best_pos = OBEX_MAX_TARGETS;
  tOBEX_SERVER_SESSION* fallback = nullptr;
  tOBEX_SERVER* fallback_server = nullptr;
  for (auto& sv : obex_server_cb.servers) {
    if (!sv.in_use || sv.unregistering || sv.session_count >= OBEX_MAX_SERVER_SESSIONS) continue;
    for (auto& s : sv.sessions) {
      if (s.conn.in_use || !s.has_port || s.port_index != PortIndex(p)) continue;
      if (!sv.target_present) {
        if (targets == 0) {
          best = &s;
          best_server = &sv;
          best_pos = 0;
        } else if (fallback == nullptr) {
          fallback = &s;
          fallback_server = &sv;
        }
      } else {
        for (UINT32 t = 0; t < targets && t < static_cast<UINT32>(OBEX_MAX_TARGETS) && t < best_pos; ++t) {
          if (sv.target_len != 0 && !SameBytes(sv.target_len, sv.p_target, h->target[t].len, h->target[t].p_value))
            continue;
          best = &s;
          best_server = &sv;
          best_pos = t;
        }
      }
      if (best != nullptr && best_pos == 0) break;
    }
    if (best != nullptr && best_pos == 0) break;
  }
  if (best == nullptr) {
    best = fallback;
    best_server = fallback_server;
  }
  if (best == nullptr) return nullptr;
  tOBEX_SERVER* sv = best_server;
  tOBEX_SERVER_SESSION* s = best;
  const UINT16 index = static_cast<UINT16>(s - sv->sessions);
  const UINT32 port_index = s->port_index;
  const PORT_HANDLE port_handle = s->port_handle;
  *s = tOBEX_SERVER_SESSION{};
  s->has_port = 1;
  s->port_index = port_index;
  s->port_handle = port_handle;
  s->index = index;
  s->seq = obex_next_seq(obex_server_cb.session_seq);
  s->handle = obex_make_handle(s->seq, index);
  ++sv->session_count;
  ++obex_server_cb.session_count;
  s->conn.tx_limit = peer_mtu < OBEX_MIN_PACKET_LEN ? OBEX_MIN_PACKET_LEN : peer_mtu;
  s->conn.local_mtu = OBEX_MAX_PACKET_LEN;
  if (targets > 0) {
    const UINT32 pos = best_pos < targets ? best_pos : 0;
    const BYTE* p_value = sv->target_len != 0 ? sv->p_target : h->target[pos].p_value.get();
    const UINT32 len = sv->target_len != 0 ? sv->target_len : h->target[pos].len;
    s->targeted = 1;
    if (len != 0 && len <= 0xFFFF) {
      s->p_who = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(len)));
      if (s->p_who != nullptr) {
        std::memcpy(s->p_who, p_value, len);
        s->who_len = len;
      }
    }
    s->conn.use_conn_id = 1;
    s->conn.conn_id = NewConnId();
  }
  s->conn.in_use = 1;
  GKI_init_timer_entry(&s->timer);
  s->timer_param = tOBEX_TIMER_PARAM{sv->handle, sv, s->handle, s};
  s->timer.param = reinterpret_cast<UINT_PTR>(&s->timer_param);
  UINT16 lcid = 0;
  PORT_CheckConnection(port_handle, s->bd_addr, &lcid);
  s->write_timeout = OBEX_DEFAULT_WRITE_TIMEOUT;
  s->idle_timeout = OBEX_DEFAULT_IDLE_TIMEOUT;
  OpenPort(sv);
  *pp_server = sv;
  return s;
}

bool OtherSessionOnPort(const tOBEX_SERVER_SESSION* self, UINT32 port_index) {
  for (const auto& sv : obex_server_cb.servers)
    for (const auto& s : sv.sessions)
      if (&s != self && s.conn.in_use && s.port_index == port_index) return true;
  return false;
}

tOBEX_SERVER_SESSION* FindSession(tOBEX_SERVER_PORT* p, const tOBEX_HEADERS* h, tOBEX_SERVER** pp_server) {
  const bool has_id = h != nullptr && (h->flags & OBEX_HF_CONNECTION_ID);
  for (auto& sv : obex_server_cb.servers) {
    if (!sv.in_use || sv.unregistering) continue;
    for (auto& s : sv.sessions) {
      if (!s.conn.in_use || !s.has_port || s.port_index != PortIndex(p)) continue;
      bool match = has_id ? (s.conn.use_conn_id && s.conn.conn_id == h->connection_id) : !s.conn.use_conn_id;
      if (!match && !has_id && s.conn.use_conn_id) {
        const UINT8 state = s.state == OBEX_SS_PARTIAL_SENT ? s.next_state : s.state;
        const bool in_transaction = state == OBEX_SS_PUT_TRANSACTION || state == OBEX_SS_GET_TRANSACTION;
        const bool unnamed = h == nullptr || !(h->flags & (OBEX_HF_NAME | OBEX_HF_TYPE));
        // A peer alone on its link that leaves out the Connection ID it was given still means its
        // own session: obexftp in its IrMC mode sends none on any request.
        const bool idle = state == OBEX_SS_SESSION_CONNECTED;
        match = ((in_transaction && unnamed) || idle) && !OtherSessionOnPort(&s, s.port_index);
      }
      if (match) {
        *pp_server = &sv;
        return &s;
      }
    }
  }
  return nullptr;
}

tOBEX_SERVER_SESSION* PortSession(tOBEX_SERVER_PORT* p, tOBEX_SERVER** pp_server) {
  tOBEX_SERVER* sv = &obex_server_cb.servers[p->server_index];
  tOBEX_SERVER_SESSION* s = &sv->sessions[p->session_index];
  *pp_server = sv;
  return sv->in_use && s->conn.in_use && s->port_index == PortIndex(p) ? s : nullptr;
}

// Answers a request that no session takes, right on the port.
void AnswerUnrouted(tOBEX_SERVER_PORT* p, tOBEX_RSP_CODE rsp) {
  tOBEX_CONN conn{};
  conn.tx_limit = OBEX_MAX_PACKET_LEN;
  conn.local_mtu = OBEX_MAX_PACKET_LEN;
  conn.rx.opcode = p->rx.opcode;
  conn.tx.rsp_code = rsp;
  const tOBEX_HEADERS* h = p->rx.p_hdrs;
  if (h != nullptr && (h->flags & OBEX_HF_CONNECTION_ID) && p->rx.opcode != OBEX_REQ_CONNECT) {
    conn.use_conn_id = 1;
    conn.conn_id = h->connection_id;
  }
  const tOBEX_STATUS status = obex_encode_response(&conn);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_DEBUG, "obex_encode_response failure: %d", status);
  } else {
    UINT32 offset = 0;
    obex_port_write(p->port_handle, &conn.tx, &offset);
  }
  obex_reset_packet(&conn.tx);
  obex_reset_packet(&p->rx);
}

void Deliver(tOBEX_SERVER_PORT* p, tOBEX_SERVER* sv, tOBEX_SERVER_SESSION* s) {
  obex_reset_packet(&s->conn.rx);
  s->conn.rx = p->rx;
  GKI_freebuf(s->conn.rx.p_packet);
  s->conn.rx.p_packet = nullptr;
  p->rx = tOBEX_PACKET{};
  if (s->timer_active) {
    obex_stop_timer(&s->timer, &s->timer_active);
    obex_start_timer(&s->timer, &s->timer_active, BTU_TTYPE_OBEX_SERVER, s->idle_timeout);
  }
  if (s->conn.rx.p_hdrs != nullptr) s->conn.rx.p_hdrs->flags &= ~(OBEX_HF_CONNECTION_ID | OBEX_HF_TIME4);
  obex_ssm_execute(sv, s, OBEX_ET_TRAN_REQ);
}

void OnRequest(tOBEX_SERVER_PORT* p, UINT16 peer_mtu) {
  const tOBEX_HEADERS* h = p->rx.p_hdrs;
  tOBEX_RSP_CODE refusal = OBEX_RSP_SERVICE_UNAVAILABLE;
  tOBEX_SERVER* sv = nullptr;
  tOBEX_SERVER_SESSION* s = nullptr;
  if (p->rx.opcode == OBEX_REQ_CONNECT) {
    // A CONNECT on a link whose session is connected finds no free slot: refused, the session
    // goes on.
    if (h != nullptr && (h->flags & OBEX_HF_CONNECTION_ID))
      refusal = OBEX_RSP_BAD_REQUEST;
    else
      s = ConnectSession(p, h, peer_mtu, &sv);
  } else {
    s = FindSession(p, h, &sv);
  }
  if (s != nullptr) return Deliver(p, sv, s);
  tOBEX_SERVER* owner = nullptr;
  const tOBEX_SERVER_SESSION* writing = PortSession(p, &owner);
  if (writing != nullptr && writing->state == OBEX_SS_PARTIAL_SENT) {
    // An answer now would cut into the response still being written on the port.
    obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  Dropping request while a response is being written on port %d",
               p->port_handle);
    obex_reset_packet(&p->rx);
    return;
  }
  AnswerUnrouted(p, refusal);
}

void OnData(tOBEX_SERVER_PORT* p, PORT_HANDLE handle) {
  bool complete = obex_read_packet(handle, &p->rx, FALSE);
  while (complete) {
    const BYTE code = obex_packet_data(p->rx.p_packet)[0];
    obex_trace(BT_TRACE_LEVEL_EVENT, (code & OBEX_FINAL_BIT) ? "OBEX received request code 0x%02X with FINAL = TRUE"
                                                             : "OBEX received request code 0x%02X with FINAL = FALSE",
               code);
    BT_HDR* p_tail = obex_take_tail(&p->rx);
    UINT16 peer_mtu = 0;
    const tOBEX_STATUS status = obex_decode_request(&p->rx, &peer_mtu);
    if (status == OBEX_ERR_HEADER) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Dropping byte %#x;  Request could not be decoded.", code);
      if (p_tail != nullptr) GKI_freebuf(p_tail);
      complete = obex_resync_packet(&p->rx, FALSE);
      continue;
    }
    if (status == OBEX_SUCCESS) {
      OnRequest(p, peer_mtu);
    } else {
      obex_trace(BT_TRACE_LEVEL_ERROR, status == OBEX_ERR_RESOURCES ? "OBEX:  Dropping request due to lack of resources"
                                                                    : "OBEX:  Dropping badly formed request");
      obex_reset_packet(&p->rx);
    }
    if (!p->in_use || p->port_handle != handle) {
      if (p_tail != nullptr) GKI_freebuf(p_tail);
      return;
    }
    obex_reset_packet(&p->rx);
    p->rx.p_packet = p_tail;
    complete = obex_read_packet(handle, &p->rx, FALSE);
  }
}

}  // namespace

tOBEX_SERVER_PORT* obex_server_port_of(const tOBEX_SERVER_SESSION* s) {
  return s->has_port ? &obex_server_cb.ports[s->port_index] : nullptr;
}

void obex_rcv_server_port_evt(UINT32 code, PORT_HANDLE handle) {
  obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX:  Port CB:  code %#0x, handle %#0x", code, handle);
  tOBEX_SERVER_PORT* p = FindPort(handle);
  if (p == nullptr) {
    obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  Cannot find port control block for handle %#0x", handle);
    return;
  }
  tOBEX_SERVER* sv = nullptr;
  const tOBEX_SERVER_SESSION* p_known = PortSession(p, &sv);
  obex_trace_transport_event(code, handle, FALSE, p_known != nullptr ? sv->handle : 0,
                             p_known != nullptr ? p_known->handle : 0);
  if (code & PORT_EV_CONNECT_ERR) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "Connect Error");
    UINT16 errors = 0;
    tPORT_STATUS status{};
    PORT_ClearError(handle, &errors, &status);
    if (tOBEX_SERVER_SESSION* s = PortSession(p, &sv)) obex_ssm_execute(sv, s, OBEX_ET_TRAN_NOTICE);
    if (p->in_use && p->port_handle == handle) obex_reset_packet(&p->rx);
    return;
  }
  if (code & PORT_EV_RXCHAR) OnData(p, handle);
  if (!p->in_use || p->port_handle != handle) return;
  if (code & PORT_EV_TXEMPTY)
    if (tOBEX_SERVER_SESSION* s = PortSession(p, &sv)) obex_ssm_execute(sv, s, OBEX_LS_ET_DATA_ENABLE);
  if (!p->in_use || p->port_handle != handle) return;
  if (code & PORT_EV_FC) {
    if (code & PORT_EV_FCS) {
      obex_trace(BT_TRACE_LEVEL_DEBUG, "!!! flow control event - FCS SET ----");
      if (tOBEX_SERVER_SESSION* s = PortSession(p, &sv)) obex_ssm_execute(sv, s, OBEX_LS_ET_DATA_ENABLE);
    } else {
      obex_trace(BT_TRACE_LEVEL_DEBUG, "!!! flow control event - FCS not SET!!!!!!!");
    }
  }
}

void obex_next_rsp(BT_HDR* p_hdr) {
  auto* p_msg = reinterpret_cast<tOBEX_SERVER_MSG*>(p_hdr);
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Server Core:  Received msg from API w/ len %d", p_hdr->len);
  const UINT16 index = obex_handle_index(p_msg->server);
  tOBEX_SERVER* sv = index < OBEX_MAX_SERVERS ? &obex_server_cb.servers[index] : nullptr;
  if (sv == nullptr || !sv->in_use || sv->handle != p_msg->server) {
    obex_trace_ignored(FALSE, p_msg->confirm, "Server not found", p_msg->server, p_msg->session);
    OBEX_FreeHeaders(p_msg->p_hdrs);
    GKI_freebuf(p_msg);
    return;
  }
  if (sv->unregistering) {
    if (p_msg->rsp != 0)
      obex_trace_ignored(FALSE, p_msg->confirm, "Server is unregistering", p_msg->server, p_msg->session);
    OBEX_FreeHeaders(p_msg->p_hdrs);
    GKI_freebuf(p_msg);
    obex_trace_server_unregistering(sv->handle);
    obex_server_release(sv);
    return;
  }
  const UINT16 si = obex_handle_index(p_msg->session);
  tOBEX_SERVER_SESSION* s = si < OBEX_MAX_SERVER_SESSIONS ? &sv->sessions[si] : nullptr;
  if (s != nullptr && s->conn.in_use && s->handle == p_msg->session && p_msg->session != 0) {
    if (s->state != OBEX_SS_PARTIAL_SENT) return obex_server_take_confirm(sv, s, p_msg);
    // The response being written stays as it is: the confirm waits for its rest. A close takes
    // the place of a confirm already waiting; any other gives way to it.
    tOBEX_SERVER_MSG* p_drop = p_msg;
    if (s->p_held_cnf == nullptr || p_msg->confirm == OBEX_SE_CLOSE_CONFIRM) std::swap(p_drop, s->p_held_cnf);
    if (p_drop != nullptr) {
      OBEX_FreeHeaders(p_drop->p_hdrs);
      GKI_freebuf(p_drop);
    }
    s->confirm = s->p_held_cnf->confirm;
    obex_ssm_execute(sv, s, OBEX_ET_APP_CONF);
    return;
  }
  if (p_msg->session == 0 && p_msg->rsp == 0 && p_msg->status == 0 && p_msg->p_hdrs == nullptr && sv->reg_pending) {
    obex_trace_server_registering(sv->handle);
    sv->reg_pending = 0;
    sv->first_port = static_cast<UINT16>(sv->index * OBEX_MAX_SERVER_SESSIONS);
    sv->port_count = 0;
    GKI_freebuf(p_msg);
    OpenPort(sv);
    return;
  }
  obex_trace_ignored(FALSE, p_msg->confirm, "Session not found", p_msg->server, p_msg->session);
  obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX received event for unknown server session");
  OBEX_FreeHeaders(p_msg->p_hdrs);
  GKI_freebuf(p_msg);
}

void obex_server_take_confirm(tOBEX_SERVER* sv, tOBEX_SERVER_SESSION* s, tOBEX_SERVER_MSG* p_msg) {
  tOBEX_PACKET& tx = s->conn.tx;
  s->confirm = p_msg->confirm;
  tx.rsp_code = p_msg->rsp & 0x7F;
  tx.rsp_class = 0;
  if (p_msg->status != 0) {
    tx.rsp_class = 1;
    if (tx.rsp_code == 0) tx.rsp_code = OBEX_RSP_SERVICE_UNAVAILABLE;
  }
  // A CONNECT answered with an error response is refused, whatever status came with it.
  if (p_msg->confirm == OBEX_SE_OPEN_CONFIRM && tx.rsp_code >= OBEX_RSP_FIRST_ERROR) tx.rsp_class = 1;
  tx.final = p_msg->final;
  OBEX_FreeHeaders(tx.p_hdrs);
  tx.p_hdrs = p_msg->p_hdrs;
  const BOOLEAN engine_chose = tx.rsp_code == 0 ? TRUE : FALSE;
  if (tx.rsp_code == 0) {
    if (p_msg->confirm == OBEX_SE_PUT_CONFIRM)
      tx.rsp_code = s->conn.rx.final ? OBEX_RSP_OK : OBEX_RSP_CONTINUE;
    else if (p_msg->confirm == OBEX_SE_GET_CONFIRM)
      tx.rsp_code = p_msg->final ? OBEX_RSP_OK : OBEX_RSP_CONTINUE;
    else
      tx.rsp_code = OBEX_RSP_OK;
  }
  obex_trace_server_confirm(p_msg->confirm, engine_chose, tx.rsp_code == OBEX_RSP_OK, tx.rsp_code, sv->handle,
                            s->handle);
  GKI_freebuf(p_msg);
  obex_ssm_execute(sv, s, OBEX_ET_APP_CONF);
}

void obex_server_tmo(GKI_TIMER_ENTRY* p_tle) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Server:  Timeout occurred for TLE @0x%p", static_cast<void*>(p_tle));
  const auto* prm = reinterpret_cast<const tOBEX_TIMER_PARAM*>(p_tle->param);
  auto* sv = prm != nullptr ? static_cast<tOBEX_SERVER*>(prm->p_owner) : nullptr;
  auto* s = prm != nullptr ? static_cast<tOBEX_SERVER_SESSION*>(prm->p_session) : nullptr;
  if (sv == nullptr || s == nullptr || !sv->in_use || sv->handle != prm->owner || !s->conn.in_use ||
      s->handle != prm->session || !s->timer_active) {
    obex_trace(BT_TRACE_LEVEL_DEBUG, "Ignoring Server Timeout");
    return;
  }
  obex_stop_timer(&s->timer, &s->timer_active);
  obex_trace_timeout(FALSE, sv->handle, s->handle);
  obex_ssm_execute(sv, s, OBEX_ET_TIMEOUT);
}

void obex_server_reset_port(tOBEX_SERVER_PORT* p) {
  TracePort("Resetting:", p);
  PORT_SetEventMask(p->port_handle, 0);
  PORT_SetEventCallback(p->port_handle, nullptr);
  RFCOMM_RemoveConnection(p->port_handle);
  obex_reset_packet(&p->rx);
  TracePort("Reopening", p);
  const PORT_HANDLE old_handle = p->port_handle;
  PORT_HANDLE handle = 0;
  const int rc = RFCOMM_CreateConnection(UUID_PROTOCOL_OBEX, p->scn, TRUE, 0, kAnyPeer, &handle, nullptr);
  if (rc != 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "RFCOMM_CreateConnection failed, cause: %d", rc);
    tOBEX_SERVER* sv = &obex_server_cb.servers[p->server_index];
    tOBEX_SERVER_SESSION* s = &sv->sessions[p->session_index];
    s->has_port = 0;
    s->port_handle = 0;
    if (sv->port_count > 0) --sv->port_count;
    *p = tOBEX_SERVER_PORT{};
    return;
  }
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX: Reopened RFCOMM connection");
  p->port_handle = handle;
  PORT_SetEventCallback(handle, obex_server_port_cback);
  PORT_SetEventMask(handle, OBEX_PORT_EVENT_MASK);
  for (auto& sv : obex_server_cb.servers)
    for (auto& s : sv.sessions)
      if (s.has_port && s.port_handle == old_handle) s.port_handle = handle;
}

void obex_server_reset_session(tOBEX_SERVER* sv, tOBEX_SERVER_SESSION* s) {
  obex_stop_timer(&s->timer, &s->timer_active);
  obex_reset_packet(&s->conn.tx);
  obex_reset_packet(&s->conn.rx);
  const bool was_in_use = s->conn.in_use != 0;
  const UINT16 index = s->index;
  const UINT16 seq = s->seq;
  const UINT8 has_port = s->has_port;
  const UINT32 port_index = s->port_index;
  const PORT_HANDLE port_handle = s->port_handle;
  BYTE* p_who = nullptr;
  tOBEX_SERVER_MSG* p_held = nullptr;
  {
    // A confirm reads the session, its Who value included, under the lock on the caller's thread.
    GkiLockGuard lock;
    p_who = s->p_who;
    p_held = s->p_held_cnf;
    *s = tOBEX_SERVER_SESSION{};
    s->index = index;
    s->seq = seq;
    s->has_port = has_port;
    s->port_index = port_index;
    s->port_handle = port_handle;
  }
  if (p_who != nullptr) GKI_freebuf(p_who);
  if (p_held != nullptr) {
    OBEX_FreeHeaders(p_held->p_hdrs);
    GKI_freebuf(p_held);
  }
  if (!was_in_use) return;
  if (obex_server_cb.session_count > 0) --obex_server_cb.session_count;
  if (sv->session_count > 0) --sv->session_count;
  if (sv->port_count > sv->session_count + 1u) {
    for (auto& other : sv->sessions) {
      if (&other == s || other.conn.in_use || !other.has_port) continue;
      tOBEX_SERVER_PORT* spare = &obex_server_cb.ports[other.port_index];
      if (!IsListening(spare)) continue;
      ReassignPort(spare);
      break;
    }
  }
}

void obex_server_release(tOBEX_SERVER* sv) {
  for (auto& s : sv->sessions) {
    if (s.conn.in_use) {
      const tOBEX_HANDLE session = s.handle;
      obex_server_reset_session(sv, &s);
      obex_trace_block(ObexBlock::kCloseInd, {.owner = sv->handle, .session = session});
      sv->cbs.close_ind_cb(sv->handle, session, nullptr);
    }
    if (s.has_port) {
      tOBEX_SERVER_PORT* p = &obex_server_cb.ports[s.port_index];
      if (p->in_use) {
        sv->reg_pending = 1;  // no new port for this server while it goes
        ReassignPort(p);
      }
    }
    s = tOBEX_SERVER_SESSION{};
  }
  if (sv->p_target != nullptr) GKI_freebuf(sv->p_target);
  GkiLockGuard lock;
  *sv = tOBEX_SERVER{};
  if (obex_server_cb.server_count > 0) --obex_server_cb.server_count;
}

}  // namespace tarnwell
