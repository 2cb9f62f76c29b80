// The GOEP calls: the usual headers of generic object exchange filled into a header set before
// the OBEX call underneath. Values passed in are GKI buffers that become part of the set.
#pragma once

#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

// Adds Name (text with its terminating zero) and Type (ASCII with its zero) and sends a GET.
tOBEX_STATUS GOEP_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, WCHAR* p_name, char* p_type, UINT8 final,
                         tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS GOEP_OpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* p_session, UINT8 scn, const BYTE* p_bd_addr,
                          tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS GOEP_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, UINT8 scn, const BYTE* p_bd_addr,
                            tOBEX_HEADERS* p_hdrs);
tOBEX_STATUS GOEP_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs);
// Adds the body (End of Body when final) when it has bytes: p_body is a buffer from
// OBEX_AllocBodyBuf holding body_len bytes behind its room, which the packet goes out from. The
// buffer is the call's in every case (a buffer without bytes is freed).
tOBEX_STATUS GOEP_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* p_body, UINT32 body_len, UINT8 final,
                         tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs);
// Adds Who (also when empty, so that the engine adds no Who of its own).
tOBEX_STATUS GOEP_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_RSP_CODE rsp, BYTE* p_who,
                          UINT16 who_len, UINT16 mtu, tOBEX_HEADERS* p_hdrs);

}  // namespace tarnwell
