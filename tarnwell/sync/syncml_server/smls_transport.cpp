// The SyncML server engine's OBEX PUT of queued messages: a first request with Type and Length,
// then, on the phone's continue, the whole message as End-of-Body.
#include <cstring>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"

namespace tarnwell {

namespace {

void Fail(UINT32 result) {
  btsmls_cb().result = result;
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
}

// The Type header's text, with its terminating zero.
bool SetType(tOBEX_HEADERS* p_hdrs, const char* type) {
  const std::size_t length = std::strlen(type) + 1;
  auto* value = static_cast<BYTE*>(GKI_getbuf(static_cast<UINT16>(length)));
  if (value == nullptr) return false;
  std::memcpy(value, type, length);
  p_hdrs->flags |= OBEX_HF_TYPE;
  p_hdrs->p_type = value;
  p_hdrs->type_len = static_cast<UINT32>(length);
  return true;
}

}  // namespace

tOBEX_STATUS btsmls_GOEPPutReq(bool continuation, UINT32 length) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_GOEPPutReq(%s) called", continuation ? "CONT" : "FIRST");
  tOBEX_HEADERS* p_hdrs = OBEX_AllocHeaders();
  if (p_hdrs == nullptr) {
    btsml_TraceError("BTSML: Unable to get a buffer in 'btsmls_GOEPPutReq'");
    Fail(SYNC_ERR_NO_RESOURCES);
    return OBEX_ERR_RESOURCES;
  }
  UINT32 body_len = 0;
  if (!continuation) {
    const bool notification = cb.version == BTSML_VERSION_1_2 &&
                              (cb.state == BTSMLS_STATE_INIT || cb.state == BTSMLS_STATE_PACKAGE_0);
    if (!SetType(p_hdrs, notification ? BTSMLS_SAN_TYPE : cb.content_type)) {
      OBEX_FreeHeaders(p_hdrs);
      btsml_TraceError("BTSML: Unable to get a buffer in 'btsmls_GOEPPutReq'");
      Fail(SYNC_ERR_NO_RESOURCES);
      return OBEX_ERR_RESOURCES;
    }
    p_hdrs->flags |= OBEX_HF_LENGTH;
    p_hdrs->length = length;
  } else {
    BYTE* body = nullptr;
    if (!btsml_SendQRemove(&cb.send_queue, &body, &body_len)) {
      OBEX_FreeHeaders(p_hdrs);
      btsml_TraceError("BTSML: Unable to get a buffer in 'btsmls_GOEPPutReq'");
      Fail(SYNC_ERR_NO_RESOURCES);
      return OBEX_ERR_RESOURCES;
    }
    p_hdrs->flags |= OBEX_HF_END_OF_BODY;
    p_hdrs->p_body = body;  // the queue's buffer goes with the header set
    p_hdrs->body_len = body_len;
  }
  btsml_Trace("BTSML: SEND Put Req:  cli    %#lx", static_cast<unsigned long>(cb.obex_client));
  btsml_Trace("                      ses    %#lx", static_cast<unsigned long>(cb.obex_session));
  btsml_Trace("                      final  %s", continuation ? "TRUE" : "FALSE");
  btsml_Trace("                      body len  %d", static_cast<int>(body_len));
  const tOBEX_STATUS status = OBEX_PutReq(cb.obex_client, cb.obex_session, continuation ? TRUE : FALSE, p_hdrs);
  if (status != OBEX_SUCCESS) {
    // No answer will come for a request that was not sent: the session ends.
    btsml_TraceError("BTSML: Put Req returned error %d", static_cast<int>(status));
    Fail(SYNC_ERR_OBEX);
  }
  return status;
}

bool btsmls_SendData() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendData()");
  UINT32 length = 0;
  if (!btsml_SendQPeek(&cb.send_queue, &length)) return false;
  btsmls_GOEPPutReq(false, length);
  return true;
}

UINT32 btsmls_OBEXClientPutCB(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: PUT response received");
  if (p_hdrs == nullptr) return 0x40;
  switch (rsp) {
    case 0x10:
      btsml_Trace("       Will continue to PUT");
      btsmls_GOEPPutReq(true, 0);
      break;
    case 0x20:
      btsml_Trace("       PUT complete OK");
      sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0x20);
      break;
    case 0x44:
      btsml_Trace("BTSML: PUT response with Object Not Found (must already be deleted)");
      btsml_Trace("       LUID      - %s", cb.luid);
      sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0x44);
      break;
    default:
      btsml_TraceError("BTSML: PUT failed, OBEX response=%s", OBEX_RspText(rsp));
      Fail(SYNC_ERR_REFUSED);
      break;
  }
  OBEX_FreeHeaders(p_hdrs);
  return 0;
}

}  // namespace tarnwell
