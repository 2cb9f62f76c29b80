// The OBEX client API: argument checks on the caller's thread and request messages to the BTU
// task.
#include <cstring>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

tOBEX_STATUS Refuse(tOBEX_STATUS status, int line) {
  obex_trace_error(__FILE__, line, status);
  return status;
}

tOBEX_STATUS FindClient(tOBEX_HANDLE handle, tOBEX_CLIENT** pp_client) {
  if (obex_client_cb.magic != OBEX_MAGIC) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client:  not initialized");
    return OBEX_ERR_NA;
  }
  const UINT16 index = obex_handle_index(handle);
  if (index >= OBEX_MAX_CLIENTS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client: bad client index %d", index);
    return OBEX_ERR_UNK_APP;
  }
  tOBEX_CLIENT* p_client = &obex_client_cb.clients[index];
  if (!p_client->in_use || p_client->handle != handle) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client: bad client handle 0x%08X", handle);
    return OBEX_ERR_UNK_APP;
  }
  *pp_client = p_client;
  return OBEX_SUCCESS;
}

tOBEX_STATUS FindSession(tOBEX_CLIENT* p_client, tOBEX_HANDLE handle, tOBEX_CLIENT_SESSION** pp_session) {
  const UINT16 index = obex_handle_index(handle);
  if (index >= OBEX_MAX_CLIENT_SESSIONS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client: bad session index %d", index);
    return OBEX_ERR_CLOSED;
  }
  tOBEX_CLIENT_SESSION* p_session = &p_client->sessions[index];
  if (!p_session->in_use || p_session->handle != handle) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client: bad session handle 0x%08X", handle);
    return OBEX_ERR_CLOSED;
  }
  *pp_session = p_session;
  return OBEX_SUCCESS;
}

// The client and its session named by the handles.
tOBEX_STATUS FindBoth(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_CLIENT** pp_client,
                      tOBEX_CLIENT_SESSION** pp_session) {
  const tOBEX_STATUS status = FindClient(client, pp_client);
  return status == OBEX_SUCCESS ? FindSession(*pp_client, session, pp_session) : status;
}

// Frees what a refused call was given: a set of a client that is not well behaved stays its own;
// an unknown client's set is taken as from the pools, as every profile of the system gives.
void DropGiven(const tOBEX_CLIENT* p_client, tOBEX_HEADERS* p_hdrs) {
  if (p_client == nullptr || p_client->well_behaved) OBEX_FreeHeaders(p_hdrs);
}

void ReleaseNewSession(tOBEX_CLIENT* p_client, tOBEX_CLIENT_SESSION* p_session) {
  GkiLockGuard lock;
  *p_session = tOBEX_CLIENT_SESSION{};
  if (p_client->session_count > 0) --p_client->session_count;
}

tOBEX_STATUS NewSession(tOBEX_CLIENT* p_client, UINT8 scn, const BYTE* p_bd_addr, UINT16 mtu,
                        tOBEX_CLIENT_SESSION** pp_session) {
  GkiLockGuard lock;
  if (p_client->session_count >= OBEX_MAX_CLIENT_SESSIONS) return OBEX_ERR_RESOURCES;
  for (UINT16 i = 0; i < OBEX_MAX_CLIENT_SESSIONS; ++i) {
    tOBEX_CLIENT_SESSION* s = &p_client->sessions[i];
    if (s->in_use) continue;
    *s = tOBEX_CLIENT_SESSION{};
    GKI_init_timer_entry(&s->timer);
    s->in_use = 1;
    s->seq = obex_next_seq(p_client->session_seq);
    s->handle = obex_make_handle(s->seq, i);
    s->scn = scn;
    std::memcpy(s->bd_addr, p_bd_addr, 6);
    s->write_timeout = OBEX_DEFAULT_WRITE_TIMEOUT;
    s->conn.in_use = 1;
    s->conn.tx_limit = OBEX_MIN_PACKET_LEN;
    s->conn.local_mtu = mtu;
    s->ready = 1;
    ++p_client->session_count;
    *pp_session = s;
    return OBEX_SUCCESS;
  }
  return OBEX_ERROR;
}

BOOLEAN HasCallback(const tOBEX_CLIENT* p_client, UINT8 opcode) {
  switch (opcode) {
    case OBEX_REQ_PUT:
      return p_client->cbs.put_rsp_cb != nullptr;
    case OBEX_REQ_GET:
      return p_client->cbs.get_rsp_cb != nullptr;
    case OBEX_REQ_SETPATH:
      return p_client->cbs.setpath_rsp_cb != nullptr;
    case OBEX_REQ_ABORT:
      return p_client->cbs.abort_rsp_cb != nullptr;
    default:
      return TRUE;
  }
}

// Steps common to every request on a session that exists: header check and copy, callback and
// readiness, the MTU cap of PUT, then the message.
tOBEX_STATUS Post(tOBEX_CLIENT* p_client, tOBEX_CLIENT_SESSION* p_session, UINT8 opcode, BOOLEAN final, UINT8 backup,
                  UINT8 create, tOBEX_HEADERS* p_hdrs) {
  tOBEX_STATUS status = obex_check_app_headers(p_hdrs);
  if (status != OBEX_SUCCESS) {
    DropGiven(p_client, p_hdrs);
    return status;
  }
  if (p_hdrs != nullptr && !p_client->well_behaved) {
    p_hdrs = obex_copy_headers(p_hdrs);
    if (p_hdrs == nullptr) return OBEX_ERR_RESOURCES;
  }
  if (!HasCallback(p_client, opcode)) status = OBEX_ERR_NO_CB;
  const bool needs_ready = opcode == OBEX_REQ_PUT || opcode == OBEX_REQ_GET || opcode == OBEX_REQ_SETPATH;
  if (status == OBEX_SUCCESS && needs_ready && !p_session->ready) status = OBEX_ERR_NA;
  auto* p_msg = status == OBEX_SUCCESS ? static_cast<tOBEX_CLIENT_MSG*>(GKI_getbuf(sizeof(tOBEX_CLIENT_MSG)))
                                       : nullptr;
  if (status == OBEX_SUCCESS && p_msg == nullptr) status = OBEX_ERR_RESOURCES;
  if (status != OBEX_SUCCESS) {
    OBEX_FreeHeaders(p_hdrs);  // the engine's own now: the given set or its copy
    return status;
  }
  if (opcode == OBEX_REQ_PUT) {
    GkiLockGuard lock;
    if (obex_mtu_limit != 0 && obex_mtu_limit < p_session->conn.tx_limit) {
      if (p_session->saved_tx_limit == 0) p_session->saved_tx_limit = p_session->conn.tx_limit;
      p_session->conn.tx_limit = static_cast<UINT16>(obex_mtu_limit);
    } else if (obex_mtu_limit == 0 && p_session->saved_tx_limit != 0) {
      p_session->conn.tx_limit = p_session->saved_tx_limit;
      p_session->saved_tx_limit = 0;
    }
  }
  p_msg->hdr = BT_HDR{0x1700, static_cast<UINT16>(sizeof(tOBEX_CLIENT_MSG) - sizeof(BT_HDR)), 0, 0};
  p_msg->client = p_client->handle;
  p_msg->session = p_session->handle;
  p_msg->opcode = opcode;
  p_msg->final = final ? 1 : 0;
  p_msg->backup = backup;
  p_msg->create = create;
  p_msg->p_hdrs = p_hdrs;
  if (opcode != OBEX_REQ_CONNECT && opcode != OBEX_REQ_DISCONNECT && opcode != OBEX_REQ_ABORT) p_session->ready = 0;
  GKI_send_msg(BTU_TASK, 0, p_msg);
  return OBEX_SUCCESS;
}

tOBEX_STATUS Request(tOBEX_HANDLE client, tOBEX_HANDLE session, UINT8 opcode, BOOLEAN final, UINT8 backup,
                     UINT8 create, tOBEX_HEADERS* p_hdrs, int line) {
  tOBEX_CLIENT* p_client = nullptr;
  tOBEX_CLIENT_SESSION* p_session = nullptr;
  tOBEX_STATUS status = FindBoth(client, session, &p_client, &p_session);
  if (status != OBEX_SUCCESS) {
    DropGiven(p_client, p_hdrs);
    return Refuse(status, line);
  }
  status = Post(p_client, p_session, opcode, final, backup, create, p_hdrs);
  if (status != OBEX_SUCCESS) return Refuse(status, line);
  return OBEX_SUCCESS;
}

UINT16 CapMtu(UINT16 mtu) {
  if (mtu <= OBEX_MAX_PACKET_LEN) return mtu;
  obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX: Changing MTU on open request from %d to %d", mtu, OBEX_MAX_PACKET_LEN);
  return OBEX_MAX_PACKET_LEN;
}

}  // namespace

tOBEX_STATUS OBEX_ClientRegister(BOOLEAN well_behaved, const tOBEX_CLIENT_CALLBACKS* p_cbs, tOBEX_HANDLE* p_client) {
  obex_trace_block(ObexBlock::kClientRegister,
                   {.p_out = p_client, .well_behaved = well_behaved, .p_client_cbs = p_cbs});
  if (obex_client_cb.magic != OBEX_MAGIC) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client:  not initialized");
    return Refuse(OBEX_ERR_NA, __LINE__);
  }
  if (p_cbs == nullptr || p_cbs->open_rsp_cb == nullptr || p_cbs->close_rsp_cb == nullptr || p_client == nullptr)
    return Refuse(OBEX_ERR_PARAM, __LINE__);
  GkiLockGuard lock;
  if (obex_client_cb.client_count >= OBEX_MAX_CLIENTS) return Refuse(OBEX_ERR_RESOURCES, __LINE__);
  for (UINT16 i = 0; i < OBEX_MAX_CLIENTS; ++i) {
    tOBEX_CLIENT* c = &obex_client_cb.clients[i];
    if (c->in_use) continue;
    *c = tOBEX_CLIENT{};
    c->in_use = 1;
    c->well_behaved = well_behaved ? 1 : 0;
    c->seq = obex_next_seq(obex_client_cb.client_seq);
    c->handle = obex_make_handle(c->seq, i);
    c->cbs = *p_cbs;
    ++obex_client_cb.client_count;
    *p_client = c->handle;
    return OBEX_SUCCESS;
  }
  return Refuse(OBEX_ERR_RESOURCES, __LINE__);
}

tOBEX_STATUS OBEX_ClientUnregister(tOBEX_HANDLE client) {
  obex_trace_block(ObexBlock::kClientUnregister, {.owner = client});
  tOBEX_CLIENT* p_client = nullptr;
  const tOBEX_STATUS status = FindClient(client, &p_client);
  if (status != OBEX_SUCCESS) return Refuse(status, __LINE__);
  auto* p_msg = static_cast<tOBEX_CLIENT_MSG*>(GKI_getbuf(sizeof(tOBEX_CLIENT_MSG)));
  if (p_msg == nullptr) return Refuse(OBEX_ERR_RESOURCES, __LINE__);
  *p_msg = tOBEX_CLIENT_MSG{};
  p_msg->hdr = BT_HDR{0x1700, static_cast<UINT16>(sizeof(tOBEX_CLIENT_MSG) - sizeof(BT_HDR)), 0, 0};
  p_msg->client = client;
  p_msg->opcode = OBEX_REQ_UNREGISTER;
  p_client->unregistering = 1;
  GKI_send_msg(BTU_TASK, 0, p_msg);
  return OBEX_SUCCESS;
}

tOBEX_STATUS OBEX_OpenReq(tOBEX_HANDLE client, UINT8 scn, const BYTE* p_bd_addr, UINT16 mtu, tOBEX_HEADERS* p_hdrs,
                          tOBEX_HANDLE* p_session_out) {
  obex_trace_block(
      ObexBlock::kOpenReq,
      {.owner = client, .p_out = p_session_out, .mtu = mtu, .scn = scn, .p_bd_addr = p_bd_addr, .p_hdrs = p_hdrs});
  tOBEX_CLIENT* p_client = nullptr;
  tOBEX_STATUS status = FindClient(client, &p_client);
  if (status == OBEX_SUCCESS && (p_bd_addr == nullptr || p_session_out == nullptr)) status = OBEX_ERR_PARAM;
  tOBEX_CLIENT_SESSION* p_session = nullptr;
  if (status == OBEX_SUCCESS) status = NewSession(p_client, scn, p_bd_addr, CapMtu(mtu), &p_session);
  if (status != OBEX_SUCCESS) {
    DropGiven(p_client, p_hdrs);
    return Refuse(status, __LINE__);
  }
  status = Post(p_client, p_session, OBEX_REQ_CONNECT, TRUE, 0, 0, p_hdrs);
  if (status != OBEX_SUCCESS) {
    ReleaseNewSession(p_client, p_session);
    return Refuse(status, __LINE__);
  }
  *p_session_out = p_session->handle;
  return OBEX_SUCCESS;
}

tOBEX_STATUS OBEX_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, UINT8 scn, const BYTE* p_bd_addr, UINT16 mtu,
                            tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(
      ObexBlock::kReOpenReq,
      {.owner = client, .session = session, .mtu = mtu, .scn = scn, .p_bd_addr = p_bd_addr, .p_hdrs = p_hdrs});
  tOBEX_CLIENT* p_client = nullptr;
  tOBEX_CLIENT_SESSION* p_session = nullptr;
  tOBEX_STATUS status = FindBoth(client, session, &p_client, &p_session);
  if (status != OBEX_SUCCESS) {
    DropGiven(p_client, p_hdrs);
    return Refuse(status, __LINE__);
  }
  {
    GkiLockGuard lock;
    p_session->scn = scn;
    if (p_bd_addr != nullptr) std::memcpy(p_session->bd_addr, p_bd_addr, 6);
    p_session->conn.local_mtu = CapMtu(mtu);
    p_session->conn.use_conn_id = 0;
    p_session->conn.conn_id = 0;
    if (p_session->conn.tx_limit == 0) p_session->conn.tx_limit = OBEX_MIN_PACKET_LEN;
  }
  status = Post(p_client, p_session, OBEX_REQ_CONNECT, TRUE, 0, 0, p_hdrs);
  return status == OBEX_SUCCESS ? status : Refuse(status, __LINE__);
}

tOBEX_STATUS OBEX_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN final, tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kPutReq, {.owner = client, .session = session, .final = final, .p_hdrs = p_hdrs});
  return Request(client, session, OBEX_REQ_PUT, final, 0, 0, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN final, tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kGetReq, {.owner = client, .session = session, .final = final, .p_hdrs = p_hdrs});
  return Request(client, session, OBEX_REQ_GET, final, 0, 0, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_SetpathReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN backup, BOOLEAN create,
                             tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kSetpathReq,
                   {.owner = client, .session = session, .backup = backup, .create = create, .p_hdrs = p_hdrs});
  return Request(client, session, OBEX_REQ_SETPATH, TRUE, backup ? 1 : 0, create ? 1 : 0, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_AbortReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kAbortReq, {.owner = client, .session = session, .p_hdrs = p_hdrs});
  return Request(client, session, OBEX_REQ_ABORT, TRUE, 0, 0, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_CloseReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kCloseReq, {.owner = client, .session = session, .p_hdrs = p_hdrs});
  return Request(client, session, OBEX_REQ_DISCONNECT, TRUE, 0, 0, p_hdrs, __LINE__);
}

PORT_HANDLE OBEX_GetClientPortHandle(tOBEX_HANDLE client, tOBEX_HANDLE session) {
  tOBEX_CLIENT* p_client = nullptr;
  tOBEX_CLIENT_SESSION* p_session = nullptr;
  if (FindBoth(client, session, &p_client, &p_session) != OBEX_SUCCESS) return 0;
  if (!p_session->port_attached) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client:  port not assigned for client index %d session index %d",
               obex_handle_index(client), obex_handle_index(session));
    return 0;
  }
  return p_session->port_handle;
}

tOBEX_STATUS OBEX_SetClientWriteTimeout(tOBEX_HANDLE client, tOBEX_HANDLE session, UINT16 seconds) {
  tOBEX_CLIENT* p_client = nullptr;
  tOBEX_CLIENT_SESSION* p_session = nullptr;
  tOBEX_STATUS status = FindBoth(client, session, &p_client, &p_session);
  if (status == OBEX_SUCCESS && seconds > 3600) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "obex client:  bad client write timeout %d", seconds);
    status = OBEX_ERR_PARAM;
  }
  if (status != OBEX_SUCCESS) return Refuse(status, __LINE__);
  p_session->write_timeout = seconds == 0 ? OBEX_DEFAULT_WRITE_TIMEOUT : seconds;
  return OBEX_SUCCESS;
}

}  // namespace tarnwell
