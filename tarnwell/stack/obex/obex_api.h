// The OBEX engine's API: clients that open sessions to remote servers and send requests, servers
// that answer the requests of connected peers. Every call checks its arguments on the caller's
// thread and posts the work to the BTU task; results come back through the callbacks, on the BTU
// task.
#pragma once

#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/obex/obex_headers.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell {

// (16-bit sequence << 16) | slot index.
using tOBEX_HANDLE = UINT32;

inline constexpr int OBEX_MAX_CLIENTS = 5;
inline constexpr int OBEX_MAX_CLIENT_SESSIONS = 5;
inline constexpr int OBEX_MAX_CLIENT_PORTS = 25;
inline constexpr int OBEX_MAX_SERVERS = 10;
inline constexpr int OBEX_MAX_SERVER_SESSIONS = 9;
inline constexpr int OBEX_MAX_SERVER_PORTS = OBEX_MAX_SERVERS * OBEX_MAX_SERVER_SESSIONS;

// Client callbacks: (client, session, status, response code, ...). A non-zero return releases the
// whole client.
using tOBEX_OPEN_RSP_CB = UINT32 (*)(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status,
                                     tOBEX_RSP_CODE rsp, UINT16 peer_mtu, tOBEX_HEADERS* p_hdrs);
using tOBEX_RSP_CB = UINT32 (*)(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                                tOBEX_HEADERS* p_hdrs);
using tOBEX_GET_RSP_CB = UINT32 (*)(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status,
                                    tOBEX_RSP_CODE rsp, UINT8 final, tOBEX_HEADERS* p_hdrs);

struct tOBEX_CLIENT_CALLBACKS {
  tOBEX_OPEN_RSP_CB open_rsp_cb;  // required
  tOBEX_RSP_CB setpath_rsp_cb;
  tOBEX_RSP_CB put_rsp_cb;
  tOBEX_GET_RSP_CB get_rsp_cb;
  tOBEX_RSP_CB abort_rsp_cb;
  tOBEX_RSP_CB close_rsp_cb;  // required
};

// Server callbacks: (server, session, ...). A non-zero return tears the whole server down, so
// profiles return 0 and refuse through the confirm.
using tOBEX_OPEN_IND_CB = UINT32 (*)(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* p_hdrs);
using tOBEX_SETPATH_IND_CB = UINT32 (*)(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 backup, UINT8 create,
                                        tOBEX_HEADERS* p_hdrs);
using tOBEX_FINAL_IND_CB = UINT32 (*)(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* p_hdrs);
using tOBEX_IND_CB = UINT32 (*)(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs);

struct tOBEX_SERVER_CALLBACKS {
  tOBEX_OPEN_IND_CB open_ind_cb;  // required
  tOBEX_SETPATH_IND_CB setpath_ind_cb;
  tOBEX_FINAL_IND_CB put_ind_cb;
  tOBEX_IND_CB create_ind_cb;
  tOBEX_IND_CB delete_ind_cb;
  tOBEX_FINAL_IND_CB get_ind_cb;
  tOBEX_IND_CB abort_ind_cb;
  tOBEX_IND_CB close_ind_cb;  // required
};

// A server's Target: length and bytes (null bytes with a length of 0: targeted, no value).
struct tOBEX_TARGET {
  UINT32 len;
  const BYTE* p_value;
};

// Engine.
void OBEX_SetTraceLevel(UINT8 level);
void OBEX_SetMtuLimit(UINT32 limit);
// Deep copy of a header set that its caller keeps (a caller that is not well behaved), every value
// in a new GKI buffer; null when any allocation fails. The caller's values lie in the pools too,
// since a set can refer to nothing else (GkiPtr).
tOBEX_HEADERS* obex_copy_headers(const tOBEX_HEADERS* p_hdrs);
BOOLEAN obex_bda_equal(const BYTE* p_a, const BYTE* p_b);

// Client.
tOBEX_STATUS OBEX_ClientRegister(BOOLEAN well_behaved, const tOBEX_CLIENT_CALLBACKS* p_cbs, tOBEX_HANDLE* p_client);
tOBEX_STATUS OBEX_ClientUnregister(tOBEX_HANDLE client);
tOBEX_STATUS OBEX_OpenReq(tOBEX_HANDLE client, UINT8 scn, const BYTE* p_bd_addr, UINT16 mtu, tOBEX_HEADERS* p_hdrs,
                          tOBEX_HANDLE* p_session);
tOBEX_STATUS OBEX_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, UINT8 scn, const BYTE* p_bd_addr, UINT16 mtu,
                            tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN final, tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN final, tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_SetpathReq(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN backup, BOOLEAN create,
                             tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_AbortReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_CloseReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs);
PORT_HANDLE OBEX_GetClientPortHandle(tOBEX_HANDLE client, tOBEX_HANDLE session);
tOBEX_STATUS OBEX_SetClientWriteTimeout(tOBEX_HANDLE client, tOBEX_HANDLE session, UINT16 seconds);

// Server.
tOBEX_STATUS OBEX_ServerRegister(BOOLEAN well_behaved, const tOBEX_TARGET* p_target, UINT8 scn,
                                 const tOBEX_SERVER_CALLBACKS* p_cbs, tOBEX_HANDLE* p_server);
tOBEX_STATUS OBEX_ServerUnregister(tOBEX_HANDLE server);
tOBEX_STATUS OBEX_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp, UINT16 mtu,
                          tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_SetpathCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                             tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                         tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_CreateCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                            tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_DeleteCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                            tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp, UINT8 final,
                         tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_AbortCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                           tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_CloseCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                           tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS OBEX_SetServerTimeouts(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 write_timeout,
                                    UINT16 idle_timeout);
PORT_HANDLE OBEX_GetServerPortHandle(tOBEX_HANDLE server, tOBEX_HANDLE session);
BOOLEAN OBEX_GetServerSessionBdAddr(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* p_bd_addr);

// The engine's entries for the BTU task, installed with BTU_SetObexLayer before the task starts.
struct tBTU_OBEX_LAYER;
const tBTU_OBEX_LAYER* OBEX_BtuLayer();

}  // namespace tarnwell
