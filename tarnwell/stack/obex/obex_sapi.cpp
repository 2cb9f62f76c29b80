// The OBEX server API: argument checks on the caller's thread and messages to the BTU task.
#include <algorithm>
#include <cstring>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_server_names.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

tOBEX_STATUS Refuse(tOBEX_STATUS status, int line) {
  obex_trace_error(__FILE__, line, status);
  return status;
}

tOBEX_SERVER_MSG* NewMessage() {
  auto* p_msg = static_cast<tOBEX_SERVER_MSG*>(GKI_getbuf(sizeof(tOBEX_SERVER_MSG)));
  if (p_msg != nullptr) {
    *p_msg = tOBEX_SERVER_MSG{};
    p_msg->hdr = BT_HDR{0x1800, static_cast<UINT16>(sizeof(tOBEX_SERVER_MSG) - sizeof(BT_HDR)), 0, 0};
  }
  return p_msg;
}

// The server named by a handle; null when stale.
tOBEX_SERVER* LiveServer(tOBEX_HANDLE handle) {
  const UINT16 index = obex_handle_index(handle);
  if (index >= OBEX_MAX_SERVERS) return nullptr;
  tOBEX_SERVER* p = &obex_server_cb.servers[index];
  return p->in_use && p->handle == handle ? p : nullptr;
}

tOBEX_SERVER_SESSION* LiveSession(tOBEX_SERVER* p_server, tOBEX_HANDLE handle) {
  const UINT16 index = obex_handle_index(handle);
  if (p_server == nullptr || index >= OBEX_MAX_SERVER_SESSIONS) return nullptr;
  tOBEX_SERVER_SESSION* s = &p_server->sessions[index];
  return s->conn.in_use && s->handle == handle ? s : nullptr;
}

// Frees the header set of a refused confirm: the set of a server that is not well behaved stays
// its own; an unknown server's set is taken as from the pools, as every profile of the system gives.
void DropGiven(const tOBEX_SERVER* p_server, tOBEX_HEADERS* p_hdrs) {
  if (p_server == nullptr || p_server->well_behaved) OBEX_FreeHeaders(p_hdrs);
}

// What a confirm takes from its session. The BTU task may reset the session at any moment, so
// it is read under the lock, the Who value copied.
struct SessionView {
  UINT8 ind_outstanding = 0;
  UINT8 use_conn_id = 0;
  UINT32 conn_id = 0;
  BYTE* p_who = nullptr;  // the copy (a GKI buffer of its length plus one), null when none
  UINT32 who_len = 0;
  bool who_lost = false;  // the session has a Who value, but no buffer was free for the copy
};

// False when the session is stale.
bool ViewSession(tOBEX_SERVER* p_server, tOBEX_HANDLE session, bool copy_who, SessionView* p_view) {
  GkiLockGuard lock;
  const tOBEX_SERVER_SESSION* s = LiveSession(p_server, session);
  if (s == nullptr) return false;
  p_view->ind_outstanding = s->ind_outstanding;
  p_view->use_conn_id = s->conn.use_conn_id;
  p_view->conn_id = s->conn.conn_id;
  if (copy_who && s->targeted && s->p_who != nullptr) {
    p_view->p_who = s->who_len < 0xFFFF ? static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(s->who_len + 1)))
                                        : nullptr;
    p_view->who_lost = p_view->p_who == nullptr;
    if (p_view->p_who != nullptr) {
      std::memcpy(p_view->p_who, s->p_who, s->who_len);
      p_view->who_len = s->who_len;
    }
  }
  return true;
}

// The header check of a confirm; on a refusal the set taken over is freed.
tOBEX_STATUS CheckRspHeaders(const tOBEX_SERVER* p_server, const SessionView& view, tOBEX_HEADERS** pp_hdrs) {
  tOBEX_HEADERS* h = *pp_hdrs;
  if (h != nullptr && !p_server->well_behaved) {
    h = obex_copy_headers(h);
    if (h == nullptr) return OBEX_ERR_RESOURCES;
  }
  const tOBEX_STATUS status = obex_check_app_headers(h);
  if (status != OBEX_SUCCESS) {
    OBEX_FreeHeaders(h);
    *pp_hdrs = nullptr;
    return status;
  }
  if (view.use_conn_id) {
    if (h == nullptr) h = OBEX_AllocHeaders();
    if (h == nullptr) return OBEX_ERR_RESOURCES;
    h->flags |= OBEX_HF_CONNECTION_ID;
    h->connection_id = view.conn_id;
  }
  *pp_hdrs = h;
  return OBEX_SUCCESS;
}

// Every header set given to a confirm is the engine's from here on (for a well-behaved server),
// whether the confirm is refused or not.
tOBEX_STATUS Confirm(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 confirm, UINT32 status, tOBEX_RSP_CODE rsp,
                     UINT8 final, tOBEX_HEADERS* p_hdrs, int line) {
  if (obex_server_cb.magic != OBEX_MAGIC) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  not initialized");
    DropGiven(nullptr, p_hdrs);
    return Refuse(OBEX_ERR_NA, line);
  }
  if (obex_handle_index(server) >= OBEX_MAX_SERVERS) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  bad server index %d", obex_handle_index(server));
    DropGiven(nullptr, p_hdrs);
    return Refuse(OBEX_ERR_UNK_APP, line);
  }
  tOBEX_SERVER* p_server = LiveServer(server);
  if (p_server == nullptr) {
    DropGiven(nullptr, p_hdrs);
    if (confirm == OBEX_SE_CLOSE_CONFIRM) {
      if (p_hdrs != nullptr)
        obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX: Possible orphaned GKI buffer @ 0x%08X",
                   static_cast<unsigned>(reinterpret_cast<UINT_PTR>(p_hdrs)));
      return OBEX_SUCCESS;
    }
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  bad server_handle 0x%08X", server);
    return Refuse(OBEX_ERR_UNK_APP, line);
  }
  if (obex_handle_index(session) >= OBEX_MAX_SERVER_SESSIONS) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  bad session index %d", obex_handle_index(session));
    DropGiven(p_server, p_hdrs);
    return Refuse(OBEX_ERR_CLOSED, line);
  }
  // The set is the application's until the header check: a copy of it is checked for a server
  // that is not well behaved.
  const bool wants_who = confirm == OBEX_SE_OPEN_CONFIRM && (p_hdrs == nullptr || !(p_hdrs->flags & OBEX_HF_WHO));
  SessionView view;
  if (!ViewSession(p_server, session, wants_who, &view)) {
    DropGiven(p_server, p_hdrs);
    if (confirm == OBEX_SE_CLOSE_CONFIRM) return OBEX_SUCCESS;
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  bad session_handle 0x%08X", session);
    return Refuse(OBEX_ERR_CLOSED, line);
  }
  tOBEX_STATUS result = OBEX_SUCCESS;
  if (confirm != OBEX_SE_ABORT_CONFIRM && confirm != OBEX_SE_CLOSE_CONFIRM && !view.ind_outstanding) {
    DropGiven(p_server, p_hdrs);
    result = OBEX_ERR_NA;
  } else {
    result = CheckRspHeaders(p_server, view, &p_hdrs);
  }
  tOBEX_SERVER_MSG* p_msg = nullptr;
  if (result == OBEX_SUCCESS) {
    p_msg = NewMessage();
    if (p_msg == nullptr) {
      OBEX_FreeHeaders(p_hdrs);
      result = OBEX_ERR_RESOURCES;
    }
  }
  if (result == OBEX_SUCCESS && (view.p_who != nullptr || view.who_lost)) {
    if (p_hdrs == nullptr) p_hdrs = OBEX_AllocHeaders();
    if (p_hdrs == nullptr || view.who_lost) {
      OBEX_FreeHeaders(p_hdrs);
      GKI_freebuf(p_msg);
      result = OBEX_ERR_RESOURCES;
    } else {
      p_hdrs->flags |= OBEX_HF_WHO;
      p_hdrs->p_who = view.p_who;
      p_hdrs->who_len = view.who_len;
      view.p_who = nullptr;
    }
  }
  if (view.p_who != nullptr) GKI_freebuf(view.p_who);
  if (result != OBEX_SUCCESS) return Refuse(result, line);
  {
    // The session may have gone meanwhile: then the BTU task drops the message with its headers.
    GkiLockGuard lock;
    if (tOBEX_SERVER_SESSION* s = LiveSession(p_server, session)) {
      if (confirm == OBEX_SE_GET_CONFIRM) {
        if (obex_mtu_limit != 0 && s->conn.tx_limit > obex_mtu_limit && s->saved_mtu == 0) {
          s->saved_mtu = s->conn.tx_limit;
          s->conn.tx_limit = static_cast<UINT16>(obex_mtu_limit);
        } else if (obex_mtu_limit == 0 && s->saved_mtu != 0) {
          s->conn.tx_limit = s->saved_mtu;
          s->saved_mtu = 0;
        }
      }
      s->ind_outstanding = 0;
    }
  }
  p_msg->server = server;
  p_msg->session = session;
  p_msg->confirm = confirm;
  p_msg->status = status;
  p_msg->rsp = rsp;
  p_msg->final = final;
  p_msg->p_hdrs = p_hdrs;
  GKI_send_msg(BTU_TASK, 0, p_msg);
  return OBEX_SUCCESS;
}

}  // namespace

tOBEX_STATUS OBEX_ServerRegister(BOOLEAN well_behaved, const tOBEX_TARGET* p_target, UINT8 scn,
                                 const tOBEX_SERVER_CALLBACKS* p_cbs, tOBEX_HANDLE* p_server_out) {
  obex_trace_block(ObexBlock::kServerRegister,
                   {.p_out = p_server_out, .well_behaved = well_behaved, .p_server_cbs = p_cbs});
  if (obex_server_cb.magic != OBEX_MAGIC) return Refuse(OBEX_ERR_NA, __LINE__);
  GkiLockGuard lock;
  if (obex_server_cb.server_count >= OBEX_MAX_SERVERS) return Refuse(OBEX_ERR_RESOURCES, __LINE__);
  if (p_cbs == nullptr || p_cbs->open_ind_cb == nullptr || p_cbs->close_ind_cb == nullptr || p_server_out == nullptr)
    return Refuse(OBEX_ERR_PARAM, __LINE__);
  for (const auto& sv : obex_server_cb.servers)
    if (sv.in_use && !sv.unregistering && sv.scn == scn) return Refuse(OBEX_ERR_DUP_SERVER, __LINE__);
  tOBEX_SERVER_MSG* p_msg = NewMessage();
  if (p_msg == nullptr) {
    obex_trace(BT_TRACE_LEVEL_WARNING, "No GKI buffers available to register OBEX Server");
    return Refuse(OBEX_ERR_RESOURCES, __LINE__);
  }
  BYTE* p_target_copy = nullptr;
  if (p_target != nullptr && p_target->p_value != nullptr && p_target->len != 0) {
    p_target_copy = p_target->len <= 0xFFFF ? static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(p_target->len)))
                                            : nullptr;
    if (p_target_copy == nullptr) {
      obex_trace(BT_TRACE_LEVEL_WARNING, "No GKI buffers available to register OBEX Server");
      GKI_freebuf(p_msg);
      return Refuse(OBEX_ERR_RESOURCES, __LINE__);
    }
    std::memcpy(p_target_copy, p_target->p_value, p_target->len);
  }
  for (UINT16 i = 0; i < OBEX_MAX_SERVERS; ++i) {
    tOBEX_SERVER* sv = &obex_server_cb.servers[i];
    if (sv->in_use) continue;
    *sv = tOBEX_SERVER{};
    sv->in_use = 1;
    sv->reg_pending = 1;
    sv->well_behaved = well_behaved ? 1 : 0;
    sv->seq = obex_next_seq(obex_server_cb.server_seq);
    sv->index = i;
    sv->handle = obex_make_handle(sv->seq, i);
    sv->scn = scn;
    if (p_target != nullptr) {
      sv->target_present = 1;
      sv->target_len = p_target_copy != nullptr ? p_target->len : 0;
      sv->p_target = p_target_copy;
    }
    sv->cbs = *p_cbs;
    ++obex_server_cb.server_count;
    *p_server_out = sv->handle;
    p_msg->server = sv->handle;
    GKI_send_msg(BTU_TASK, 0, p_msg);
    return OBEX_SUCCESS;
  }
  obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX Logic Error");
  if (p_target_copy != nullptr) GKI_freebuf(p_target_copy);
  GKI_freebuf(p_msg);
  return Refuse(OBEX_ERROR, __LINE__);
}

tOBEX_STATUS OBEX_ServerUnregister(tOBEX_HANDLE server) {
  obex_trace_block(ObexBlock::kServerUnregister, {.owner = server});
  if (obex_server_cb.magic != OBEX_MAGIC) return Refuse(OBEX_ERR_NA, __LINE__);
  tOBEX_SERVER* p_server = LiveServer(server);
  if (p_server == nullptr) return Refuse(OBEX_ERR_UNK_APP, __LINE__);
  tOBEX_SERVER_MSG* p_msg = NewMessage();
  if (p_msg == nullptr) return Refuse(OBEX_ERR_RESOURCES, __LINE__);
  p_msg->server = server;
  p_server->unregistering = 1;
  GKI_send_msg(BTU_TASK, 0, p_msg);
  return OBEX_SUCCESS;
}

tOBEX_STATUS OBEX_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp, UINT16 mtu,
                          tOBEX_HEADERS* p_hdrs) {
  mtu = std::min<UINT16>(mtu, OBEX_MAX_PACKET_LEN);
  obex_trace_block(ObexBlock::kOpenCnf,
                   {.owner = server, .session = session, .status = status, .rsp = rsp, .mtu = mtu, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_OPEN_CONFIRM, status, rsp, 1, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_SetpathCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                             tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kSetpathCnf,
                   {.owner = server, .session = session, .status = status, .rsp = rsp, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_SETPATH_CONFIRM, status, rsp, 1, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                         tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kPutCnf,
                   {.owner = server, .session = session, .status = status, .rsp = rsp, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_PUT_CONFIRM, status, rsp, 1, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_CreateCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                            tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kCreateCnf,
                   {.owner = server, .session = session, .status = status, .rsp = rsp, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_CREATE_CONFIRM, status, rsp, 1, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_DeleteCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                            tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kDeleteCnf,
                   {.owner = server, .session = session, .status = status, .rsp = rsp, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_DELETE_CONFIRM, status, rsp, 1, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp, UINT8 final,
                         tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(
      ObexBlock::kGetCnf,
      {.owner = server, .session = session, .status = status, .rsp = rsp, .final = final, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_GET_CONFIRM, status, rsp, final, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_AbortCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                           tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kAbortCnf,
                   {.owner = server, .session = session, .status = status, .rsp = rsp, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_ABORT_CONFIRM, status, rsp, 1, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_CloseCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                           tOBEX_HEADERS* p_hdrs) {
  obex_trace_block(ObexBlock::kCloseCnf,
                   {.owner = server, .session = session, .status = status, .rsp = rsp, .p_hdrs = p_hdrs});
  return Confirm(server, session, OBEX_SE_CLOSE_CONFIRM, status, rsp, 1, p_hdrs, __LINE__);
}

tOBEX_STATUS OBEX_SetServerTimeouts(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 write_timeout,
                                    UINT16 idle_timeout) {
  if (write_timeout > 3600) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  bad server write timeout %d", write_timeout);
    return Refuse(OBEX_ERR_PARAM, __LINE__);
  }
  if (idle_timeout > 43200) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  bad server idle timeout %d", idle_timeout);
    return Refuse(OBEX_ERR_PARAM, __LINE__);
  }
  if (obex_server_cb.magic != OBEX_MAGIC) return Refuse(OBEX_ERR_NA, __LINE__);
  tOBEX_SERVER* p_server = LiveServer(server);
  if (p_server == nullptr) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  bad server_handle 0x%08X", server);
    return Refuse(OBEX_ERR_UNK_APP, __LINE__);
  }
  tOBEX_SERVER_SESSION* s = LiveSession(p_server, session);
  if (s == nullptr) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server: bad session handle 0x%08X", session);
    return Refuse(OBEX_ERR_CLOSED, __LINE__);
  }
  s->write_timeout = write_timeout == 0 ? OBEX_DEFAULT_WRITE_TIMEOUT : write_timeout;
  s->idle_timeout = idle_timeout == 0 ? OBEX_DEFAULT_IDLE_TIMEOUT : idle_timeout;
  return OBEX_SUCCESS;
}

PORT_HANDLE OBEX_GetServerPortHandle(tOBEX_HANDLE server, tOBEX_HANDLE session) {
  if (obex_server_cb.magic != OBEX_MAGIC) return 0;
  tOBEX_SERVER_SESSION* s = LiveSession(LiveServer(server), session);
  if (s == nullptr || !s->has_port) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "obex server:  port not assigned for server index %d session index %d",
               obex_handle_index(server), obex_handle_index(session));
    return 0;
  }
  return s->port_handle;
}

BOOLEAN OBEX_GetServerSessionBdAddr(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* p_bd_addr) {
  if (obex_server_cb.magic != OBEX_MAGIC || p_bd_addr == nullptr) return FALSE;
  tOBEX_SERVER_SESSION* s = LiveSession(LiveServer(server), session);
  if (s == nullptr) return FALSE;
  std::memcpy(p_bd_addr, s->bd_addr, 6);
  return TRUE;
}

}  // namespace tarnwell
