// The engine's trace blocks: one block of field lines per API call and per callback (level 3),
// and the core's account of the messages, port events and time-outs it handles (level 4).
#pragma once

#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/obex_status.h"

namespace tarnwell {

// Which call or callback a block describes.
enum class ObexBlock : UINT8 {
  kClientRegister,
  kClientUnregister,
  kOpenReq,
  kReOpenReq,
  kSetpathReq,
  kPutReq,
  kGetReq,
  kAbortReq,
  kCloseReq,
  kOpenRsp,
  kSetpathRsp,
  kPutRsp,
  kGetRsp,
  kAbortRsp,
  kCloseRsp,
  kServerRegister,
  kServerUnregister,
  kOpenCnf,
  kSetpathCnf,
  kPutCnf,
  kCreateCnf,
  kDeleteCnf,
  kGetCnf,
  kAbortCnf,
  kCloseCnf,
  kOpenInd,
  kSetpathInd,
  kPutInd,
  kCreateInd,
  kDeleteInd,
  kGetInd,
  kAbortInd,
  kCloseInd,
};

// The arguments a block shows; each block reads only the fields it lists.
struct ObexBlockArgs {
  tOBEX_HANDLE owner = 0;  // client or server handle
  tOBEX_HANDLE session = 0;
  const void* p_out = nullptr;  // the caller's out pointer for the new handle
  UINT32 status = 0;
  tOBEX_RSP_CODE rsp = 0;
  UINT32 mtu = 0;
  UINT8 scn = 0;
  const BYTE* p_bd_addr = nullptr;
  BOOLEAN final = FALSE;
  BOOLEAN backup = FALSE;
  BOOLEAN create = FALSE;
  BOOLEAN well_behaved = FALSE;
  const tOBEX_CLIENT_CALLBACKS* p_client_cbs = nullptr;
  const tOBEX_SERVER_CALLBACKS* p_server_cbs = nullptr;
  const tOBEX_HEADERS* p_hdrs = nullptr;
};

// The block of an API call or callback, written before it runs (level 3).
void obex_trace_block(ObexBlock block, const ObexBlockArgs& args);

// The block of the server indication that leads to the state (OPEN_INDICATED ... CLOSE_INDICATED);
// nothing when args.p_server_cbs has no callback for it.
void obex_trace_indication(UINT8 indicated_state, const ObexBlockArgs& args);

// "Client Handle" or "Server Handle" and "Session Handle" as field lines at the level; with
// only_known, a handle of 0 is left out.
void obex_trace_handles(UINT8 level, BOOLEAN is_client, tOBEX_HANDLE owner, tOBEX_HANDLE session,
                        BOOLEAN only_known = FALSE);

// "TRUE" or "FALSE".
const char* obex_trace_bool(UINT32 value);
// The name of a 32-bit status, as OBEX_ErrText for the 8-bit codes.
const char* obex_trace_status(UINT32 status);

// Core blocks. A request message taken from the client API.
void obex_trace_client_request(UINT8 opcode, tOBEX_HANDLE client, tOBEX_HANDLE session);
// An API message the core does not act on, and why: a client's by its opcode, a server's by its
// confirm event.
void obex_trace_ignored(BOOLEAN is_client, UINT8 code, const char* p_reason, tOBEX_HANDLE owner, tOBEX_HANDLE session);
// A confirm taken from the server API; engine_chose when the application gave no response code,
// final telling which one the engine chose for PUT and GET.
void obex_trace_server_confirm(UINT8 confirm, BOOLEAN engine_chose, BOOLEAN final, tOBEX_RSP_CODE rsp,
                               tOBEX_HANDLE server, tOBEX_HANDLE session);
void obex_trace_server_registering(tOBEX_HANDLE server);
void obex_trace_server_unregistering(tOBEX_HANDLE server);
void obex_trace_client_unregistering(tOBEX_HANDLE client);
// A port event message: a block per event it carries; handles of 0 are unknown and left out.
void obex_trace_transport_event(UINT32 code, PORT_HANDLE port_handle, BOOLEAN is_client, tOBEX_HANDLE owner,
                                tOBEX_HANDLE session);
// A timer expiry acted on.
void obex_trace_timeout(BOOLEAN is_client, tOBEX_HANDLE owner, tOBEX_HANDLE session);

}  // namespace tarnwell
