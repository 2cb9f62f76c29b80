/*
 * Runs one OBEX client session for the SyncML server engine and turns the phone's answers into
 * events posted with sync_SendMessage. Requests start in btsmls_OBEXConnect, btsmls_SendData and
 * btsmls_GOEPGetReq, and the answers arrive through the callback table at the end. Both sides
 * share the context from btsmls_cb(): the client and session handles, the send queue, the temp
 * file and the reason for a failure. PUT and GET use the session handle that a successful connect
 * stored. On a Continue answer their callbacks issue the follow-up request themselves, so the
 * engine hears only of a finished transfer or of the session's end.
 */
#include "tarnwell/sync/syncml_server/smls_transport.h"

#include <cstring>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"
#include "tarnwell/sync/syncml_server/smls_states.h"

namespace tarnwell {

namespace {

// The event carries no reason (its parameter is 0), so the reason travels in the shared context
// and is stored before the event is posted.
void Fail(UINT32 result) {
  btsmls_cb().result = result;
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
}

// The Type header's text, with its terminating zero.
bool SetType(tOBEX_HEADERS* p_hdrs, const char* type) {
  // The count includes the terminating zero, so "text/x-vcard" with 12 characters gives a type_len
  // of 13. It must fit the 16 bits that GKI_getbuf takes.
  const std::size_t length = std::strlen(type) + 1;
  auto* value = static_cast<BYTE*>(GKI_getbuf(static_cast<UINT16>(length)));
  if (value == nullptr) return false;
  std::memcpy(value, type, length);
  p_hdrs->flags |= OBEX_HF_TYPE;
  // From here the header set owns the buffer and freeing the set releases it. When the allocation
  // fails, the set is left as it was and stays the caller's to free.
  p_hdrs->p_type = value;
  p_hdrs->type_len = static_cast<UINT32>(length);
  return true;
}

}  // namespace

// Sends one half of a message's PUT. The first call announces it with Type and Length and no body;
// the continuation carries the whole body as the final packet and ignores the length argument. For
// a queued message of 300 bytes, the first packet says Length 300, the phone answers 0x10, and the
// second packet brings the 300 bytes. Each failure path here calls Fail itself, so a caller must
// not report the error a second time.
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
    // Only a 1.2 session that is still in its first two states sends the notification type; later
    // messages, and those of other versions, go out under the session's content type.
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
    // The message leaves the queue only now, after the phone has agreed to take it.
    // btsmls_SendData merely peeked at its length.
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

// Returns whether a message was waiting, not whether the request went out: a failed PUT also gives
// true, and the engine learns of it from the disconnect event that Fail posts.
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
    // Continue answers the announcing packet, so the body follows at once and no event is posted
    // yet.
    case 0x10:
      btsml_Trace("       Will continue to PUT");
      btsmls_GOEPPutReq(true, 0);
      break;
    case 0x20:
      btsml_Trace("       PUT complete OK");
      sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0x20);
      break;
    // Not Found ends the PUT like a success does, but passes 0x44 on, so that the receiver can
    // tell an item already gone from one that was accepted. The session is kept.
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


// Opens the session with the Target header that selects the phone's SyncML client service. A false
// return posts no event and leaves the result field alone, so the caller must handle the failure
// itself.
bool btsmls_OBEXConnect() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  tOBEX_HEADERS* p_hdrs = OBEX_AllocHeaders();
  auto* target = static_cast<BYTE*>(OBEX_AllocBuf(11));
  tOBEX_STATUS status = OBEX_ERR_RESOURCES;
  if (p_hdrs && target) {
    // The Target is 11 raw bytes, "SYNCML-SYNC" without a terminating zero.
    std::memcpy(target, "SYNCML-SYNC", 11);
    p_hdrs->flags |= OBEX_HF_TARGET;
    p_hdrs->target_count = 1;
    p_hdrs->target[0].len = 11;
    p_hdrs->target[0].p_value = target;
    tOBEX_HANDLE session = 0;
    status = GOEP_OpenReq(cb.obex_client, &session, cb.scn, cb.peer, p_hdrs);
    // btsmls_OBEXClientOpenCB accepts an answer only for this handle, so it is stored only once
    // the request has been issued.
    if (status == OBEX_SUCCESS) cb.obex_session = session;
  } else {
    OBEX_FreeBuf(target);
    if (p_hdrs) OBEX_FreeHeaders(p_hdrs);
  }
  if (status != OBEX_SUCCESS) {
    btsml_TraceError("BTSML: Open Request returns %s", OBEX_ErrText(status));
    return false;
  }
  btsml_Trace("BTSML: Open Request obtains session %#lx", static_cast<unsigned long>(cb.obex_session));
  return true;
}

UINT32 btsmls_OBEXClientOpenCB(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE rsp, UINT16,
                               tOBEX_HEADERS* p_hdrs) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // An answer for a session no longer held must not change the current one's state, yet its header
  // set still has to be freed.
  if (client != cb.obex_client || session != cb.obex_session) {
    btsml_Trace("BTSML: Ignoring Open Callback for unknown client/session");
    if (p_hdrs) OBEX_FreeHeaders(p_hdrs);
    return 0;
  }
  PORT_HANDLE port = 0;
  if (rsp == 0x20) {
    btsml_Trace("BTSML: Open Cnf Authorized:  srv:  %#x", static_cast<unsigned>(session));
    port = OBEX_GetClientPortHandle(client, session);
    sync_SendMessage(SYNC_SRVR_EVENT_CLIENT_FOUND, 0);
  } else {
    if (rsp == 0x41) {
      btsml_TraceError("BTSML: Open Cnf Unauthorized:  srv:  %#x", static_cast<unsigned>(session));
      btsml_TraceError("BTSML: Server requires authorization.  Disconnecting...");
      cb.result = SYNC_ERR_UNAUTHORIZED;
    } else if (rsp == 0x53) {
      btsml_TraceError("BTSML: Open failed because service is unavailable");
      cb.result = SYNC_ERR_SERVICE_UNAVAILABLE;
    } else {
      btsml_TraceError("BTSML: Open failed, OBEX response=%s", OBEX_RspText(rsp));
      cb.result = SYNC_ERR_REFUSED;
    }
    sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  }
  // The application is told after the event has been posted. It gets 0 and the client's port
  // handle on success, or the stored reason and port 0 on failure.
  if (cb.app.OnOpen != nullptr)
    cb.app.OnOpen(static_cast<tSYNC_ERROR>(rsp == 0x20 ? 0 : cb.result), port);
  else
    btsml_Trace("BTSML: No registered callback for OnOpen()");
  if (p_hdrs) OBEX_FreeHeaders(p_hdrs);
  return 0;
}

// Asks for the phone's next message by Type alone, with no name. Like the connect, it reports
// failure only through its return value.
bool btsmls_GOEPGetReq() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_GOEPGetReq");
  // The longer write timeout covers the whole GET, and btsmls_OBEXClientGetCB sets it back to 0 at
  // the final answer. Failing to set it is only traced, and the GET goes ahead.
  const tOBEX_STATUS timeout = OBEX_SetClientWriteTimeout(cb.obex_client, cb.obex_session, 3600);
  if (timeout != OBEX_SUCCESS)
    btsml_TraceWarning("BTSML: OBEX_SetClientWriteTimeout(MAX_WRITE_TIMEOUT) failed, returned %s", OBEX_ErrText(timeout));
  tOBEX_HEADERS* p_hdrs = OBEX_AllocHeaders();
  tOBEX_STATUS status = OBEX_ERR_RESOURCES;
  if (p_hdrs && SetType(p_hdrs, cb.content_type)) {
    status = GOEP_GetReq(cb.obex_client, cb.obex_session, nullptr, nullptr, TRUE, p_hdrs);
  } else if (p_hdrs) {
    OBEX_FreeHeaders(p_hdrs);
  }
  if (status != OBEX_SUCCESS) {
    btsml_TraceError("BTSML: Get Request returns %s", OBEX_ErrText(status));
    return false;
  }
  btsml_Trace("BTSML: Get Request obtains session %#lx", static_cast<unsigned long>(cb.obex_session));
  return true;
}

UINT32 btsmls_OBEXClientGetCB(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE rsp, UINT8,
                              tOBEX_HEADERS* p_hdrs) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: OBEXClientGet CB");
  if (rsp == 0x10 || rsp == 0x20) {
    if (!cb.temp_file) {
      btsml_TraceError("BTSML: OBEX temp file is not open.");
    } else if (p_hdrs && (p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && p_hdrs->p_body != nullptr &&
               p_hdrs->body_len > 0) {
      // The part is stored before the next one is requested or completion is posted, so the parts
      // are written in order and the last one precedes the event.
      sync_WriteStore(cb.temp_file, p_hdrs->p_body.get(), p_hdrs->body_len);
    }
    if (rsp == 0x10) {
      const tOBEX_STATUS status = OBEX_GetReq(client, session, TRUE, nullptr);
      if (status != OBEX_SUCCESS) {
        // No further part will come: the session ends.
        btsml_TraceError("BTSML: Get Request returns %s", OBEX_ErrText(status));
        Fail(SYNC_ERR_OBEX);
      }
    } else {
      sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0x20);
    }
  } else if (rsp == 0x44) {
    sync_SendMessage(SYNC_SRVR_EVENT_RESPONSE_DATA, 0x44);
  } else if (rsp == 0x50) {
    btsml_TraceError("BTSML: Get failed - Internal Server Error");
    Fail(SYNC_ERR_DEVICE_ERROR);
  } else if (rsp == 0x53) {
    btsml_TraceError("BTSML: Get failed because service is unavailable");
    Fail(SYNC_ERR_SERVICE_UNAVAILABLE);
  } else {
    btsml_TraceError("BTSML: Get failed %s", OBEX_RspText(rsp));
    Fail(SYNC_ERR_OBEX);
  }
  // Any answer but Continue ends the GET, whether it succeeded or failed, so the write timeout is
  // put back here for all of them.
  if (rsp != 0x10) {
    const tOBEX_STATUS timeout = OBEX_SetClientWriteTimeout(client, session, 0);
    if (timeout != OBEX_SUCCESS)
      btsml_TraceWarning("BTSML: OBEX_SetClientWriteTimeout(0) failed, returned %s", OBEX_ErrText(timeout));
  }
  if (p_hdrs) OBEX_FreeHeaders(p_hdrs);
  return 0;
}

UINT32 btsmls_OBEXClientCloseCB(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS status, tOBEX_RSP_CODE,
                                tOBEX_HEADERS* p_hdrs) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: OBEXClientClose CB (%d,%d)", static_cast<int>(status), static_cast<int>(cb.result));
  // Clearing the handle makes a late open answer for the closed session fail the check in
  // btsmls_OBEXClientOpenCB.
  cb.obex_session = 0;
  // A clean close keeps the result recorded earlier, so a reason set by Fail survives it. Only a
  // close with an error status replaces it.
  if (status != OBEX_SUCCESS)
    cb.result = status == OBEX_ERR_CLOSED ? SYNC_ERR_CLOSED : status == OBEX_ERR_ABORTED ? SYNC_ERR_ABORTED : SYNC_ERR_OBEX;
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  if (p_hdrs) OBEX_FreeHeaders(p_hdrs);
  return 0;
}

namespace {

// Reports the session's end without touching the stored result.
UINT32 AbortCB(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS, tOBEX_RSP_CODE, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXClientAbort CB");
  if (p_hdrs) OBEX_FreeHeaders(p_hdrs);
  sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
  return 0;
}

UINT32 SetPathCB(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS, tOBEX_RSP_CODE, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXClientSetPath CB");
  if (p_hdrs) OBEX_FreeHeaders(p_hdrs);
  return 0x40;
}

}  // namespace

const tOBEX_CLIENT_CALLBACKS* btsmls_OBEXCallbacks() {
  // The entries are positional and must follow the order of the structure's fields. The table is
  // static, so the returned pointer stays valid.
  static const tOBEX_CLIENT_CALLBACKS callbacks = {btsmls_OBEXClientOpenCB, SetPathCB, btsmls_OBEXClientPutCB,
                                                   btsmls_OBEXClientGetCB, AbortCB, btsmls_OBEXClientCloseCB};
  return &callbacks;
}

}  // namespace tarnwell
