// The SyncML server engine's OBEX session to the phone's SyncML client service: connect, the
// two-step PUT of each queued message, the GET of each client message into "temp.txt", close.
#pragma once

#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

const tOBEX_CLIENT_CALLBACKS* btsmls_OBEXCallbacks();
// False when the request could not be issued (no answer will come).
bool btsmls_OBEXConnect();
bool btsmls_GOEPGetReq();
tOBEX_STATUS btsmls_GOEPPutReq(bool continuation, UINT32 length);

UINT32 btsmls_OBEXClientOpenCB(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                               UINT16 peer_mtu, tOBEX_HEADERS* p_hdrs);
UINT32 btsmls_OBEXClientPutCB(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                              tOBEX_HEADERS* p_hdrs);
UINT32 btsmls_OBEXClientGetCB(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                              UINT8 final, tOBEX_HEADERS* p_hdrs);
UINT32 btsmls_OBEXClientCloseCB(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                                tOBEX_HEADERS* p_hdrs);

}  // namespace tarnwell
