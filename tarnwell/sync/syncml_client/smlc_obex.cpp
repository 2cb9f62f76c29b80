// The SyncML client engine's OBEX server: the phone's CONNECT, PUT, GET and the rest, the
// message a PUT brings taken into a receive buffer and fed to the toolkit command by command, the
// replay of a message once the user has given credentials, and the answers to the GETs.
#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"

namespace tarnwell {

namespace {

constexpr UINT16 kIdleTimeout = 43200;
constexpr UINT16 kAnswerMtu = 63936;
constexpr char kWho[] = "SYNCML-SYNC";
// Counts the 11 characters without the terminating zero, so the identifier goes out as bare bytes.
constexpr UINT16 kWhoLen = 11;

// Handle 0 stands for no session, so it is ruled out first; otherwise a callback carrying 0 would
// match an idle engine whose cb.session is also 0.
bool Ours(tOBEX_HANDLE session) { return session != 0 && session == btsmlc_cb.session; }

// Decides whether a connecting phone becomes the engine's one session. cb.session is claimed
// before the p_open hook is asked and is given back once a refusal has been answered.
// BTSMLC_EVENT_SERVER_FOUND is posted only after an OK answer has been accepted by GOEP_OpenCnf,
// so the engine does not start on a connection that was never confirmed.
UINT32 OpenCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 /*mtu*/, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerOpen CB");
  tBTSMLC_CB& cb = btsmlc_cb;
  if (p_hdrs != nullptr) OBEX_ClearHeaders(p_hdrs, OBEX_HF_TARGET, TRUE);
  auto* who = static_cast<BYTE*>(OBEX_AllocBuf(kWhoLen));
  if (who == nullptr) {
    // A non-zero return would take the whole server down: the phone is refused instead.
    btsml_TraceError("BTSML: Unable to get a buffer in 'OBEXServerOpenCB'");
    OBEX_FreeHeaders(p_hdrs);
    GOEP_OpenCnf(server, session, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr, 0, kAnswerMtu, nullptr);
    return 0;
  }
  std::memcpy(who, kWho, kWhoLen);
  // One phone at a time: a second connection must not take over the first one's session.
  const bool busy = cb.session != 0 && cb.session != session;
  tOBEX_RSP_CODE rsp = OBEX_RSP_OK;
  // A free cb.session is not enough: the phone is also turned away while BTSML_IsServerRunning()
  // reports true.
  if (busy || BTSML_IsServerRunning()) {
    rsp = OBEX_RSP_SERVICE_UNAVAILABLE;
  } else {
    cb.session = session;
    const PORT_HANDLE port = OBEX_GetServerPortHandle(server, session);
    std::memset(cb.peer, 0, sizeof cb.peer);
    // The address was zeroed just above, so without a port handle the device id becomes twelve
    // zeros rather than the address of the previous phone.
    if (port != 0) {
      UINT16 lcid = 0;
      PORT_CheckConnection(port, cb.peer, &lcid);
    } else {
      btsml_TraceError("BTSML OBEXServerOpenCB: Could not get RFCOMM handle");
    }
    // Six address bytes at two hex digits each make 12 characters, and the terminating zero makes
    // 13.
    char id[13];
    std::snprintf(id, sizeof id, "%02X%02X%02X%02X%02X%02X", cb.peer[0], cb.peer[1], cb.peer[2], cb.peer[3],
                  cb.peer[4], cb.peer[5]);
    cb.device_id = id;
    // The hook is optional. A return of 0 from it turns the answer into FORBIDDEN, and the session
    // claimed above is then cleared after the reply.
    if (cb.p_open != nullptr && cb.p_open(cb.peer, port) == 0) rsp = OBEX_RSP_FORBIDDEN;
    const tOBEX_STATUS status = OBEX_SetServerTimeouts(server, session, 0, kIdleTimeout);
    if (status != OBEX_SUCCESS)
      btsml_TraceError("BTSML: OBEX_SetServerTimeouts() failed, returned %s", OBEX_ErrText(status));
  }
  const tOBEX_STATUS status = GOEP_OpenCnf(server, session, rsp, who, kWhoLen, kAnswerMtu, nullptr);
  OBEX_FreeHeaders(p_hdrs);
  // This must come before the code that clears cb.session: the handle belongs to the phone already
  // being served, and clearing it would cut that phone off.
  if (busy) return 0;
  if (status == OBEX_SUCCESS && rsp == OBEX_RSP_OK) {
    sync_SendMessage(BTSMLC_EVENT_SERVER_FOUND, 0);
  } else if (rsp != OBEX_RSP_OK) {
    // A refused phone is gone at once; the engine goes on waiting.
    cb.session = 0;
  }
  return 0;
}

UINT32 SetPathCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 /*backup*/, UINT8 /*create*/,
                 tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerSetPath CB");
  OBEX_FreeHeaders(p_hdrs);
  OBEX_SetpathCnf(server, session, 1, OBEX_RSP_FORBIDDEN, nullptr);
  return 0;
}

// Gathers one message from any number of PUT packets into the temporary store. Each packet but the
// last is answered CONTINUE here. The last one gets no answer here: it posts
// BTSMLC_EVENT_RESPONSE_DATA, and btsmlc_ResponseData answers once the message has been worked on.
UINT32 PutCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerPut CB");
  tBTSMLC_CB& cb = btsmlc_cb;
  if (!Ours(session)) {
    OBEX_FreeHeaders(p_hdrs);
    OBEX_PutCnf(server, session, 0, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return 0;
  }
  btsmlc_ResetWatchdog();
  // The type is looked at only while the store is still closed, that is up to and including the
  // packet with the first body bytes. Later packets of the same message cannot change the encoding
  // halfway through.
  if (cb.temp == 0 && p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_TYPE) && p_hdrs->p_type != nullptr) {
    // The type as text: up to its zero byte, if it carries one.
    const std::string type(reinterpret_cast<const char*>(p_hdrs->p_type.get()),
                           strnlen(reinterpret_cast<const char*>(p_hdrs->p_type.get()), p_hdrs->type_len));
    btsml_Trace("       Put (%s)", type.c_str());
    cb.notification = false;
    if (type == BTSMLC_TYPE_XML) {
      if (cb.wbxml) btsmlc_SetEncoding(false);
    } else if (type == BTSMLC_TYPE_WBXML) {
      if (!cb.wbxml) btsmlc_SetEncoding(true);
    } else if (type == BTSMLC_TYPE_SAN) {
      cb.notification = true;
    }
  }
  if (p_hdrs != nullptr && p_hdrs->body_len > 0 && p_hdrs->p_body != nullptr) {
    if (cb.temp == 0) {
      cb.temp = sync_OpenStore(BTSMLC_ENGINE, cb.temp_path.c_str(), 1, local_InitStore);
      cb.put_bytes = 0;
    }
    // Bytes past the most a message may hold are counted, not kept: the message is refused whole.
    if (cb.put_bytes + p_hdrs->body_len <= BTSMLC_RECEIVE_SIZE && cb.temp != 0)
      sync_WriteStore(cb.temp, p_hdrs->p_body.get(), p_hdrs->body_len);
    // The count also grows for bytes that were not kept, so nothing can slip in behind a gap. With
    // a limit of 100, packets of 90, 20 and 5 bytes store the first only: the totals become 90,
    // 110 and 115, and btsmlc_ResponseData refuses the message by the total.
    cb.put_bytes += p_hdrs->body_len;
  }
  OBEX_FreeHeaders(p_hdrs);
  if (final) {
    // The store is closed before the event is posted, because btsmlc_ResponseData opens the same
    // path again for reading.
    if (cb.temp != 0) sync_CloseStore(cb.temp);
    cb.temp = 0;
    sync_SendMessage(BTSMLC_EVENT_RESPONSE_DATA, BTSMLC_MESSAGE_IN_TEMP);
  } else {
    btsmlc_GOEP_PutCnf(OBEX_RSP_CONTINUE);
  }
  return 0;
}

UINT32 CreateCB(tOBEX_HANDLE /*server*/, tOBEX_HANDLE /*session*/, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerCreateCB CB");
  OBEX_FreeHeaders(p_hdrs);
  return 0;
}

UINT32 DeleteCB(tOBEX_HANDLE /*server*/, tOBEX_HANDLE /*session*/, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerDelete CB");
  OBEX_FreeHeaders(p_hdrs);
  return 0;
}

// Leaves the answer to btsmlc_RequestData. The headers are not freed here: they travel with the
// event as a GKI area offset, which fits its 32-bit value, and btsmlc_RequestData turns it back
// into a pointer and frees them.
UINT32 GetCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 /*final*/, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerGet CB");
  if (!Ours(session)) {
    OBEX_FreeHeaders(p_hdrs);
    OBEX_GetCnf(server, session, 0, OBEX_RSP_INTERNAL_SERVER_ERROR, 1, nullptr);
    return 0;
  }
  sync_SendMessage(BTSMLC_EVENT_REQUEST_DATA, p_hdrs != nullptr ? GKI_area_offset(p_hdrs) : 0);
  btsmlc_ResetWatchdog();
  return 0;
}

// Every abort is answered OK, but only one from the engine's own session ends the synchronization,
// through the same event as a disconnect.
UINT32 AbortCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerAbort CB");
  OBEX_FreeHeaders(p_hdrs);
  OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  if (Ours(session)) sync_SendMessage(BTSMLC_EVENT_DISCONNECTED, 0);
  return 0;
}

UINT32 CloseCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  btsml_Trace("BTSML: OBEXServerClose CB");
  // Taken once at the start, so that the event and the p_close hook further down rest on the same
  // answer whatever happens to cb.session in between.
  const bool ours = Ours(session);
  if (ours) sync_SendMessage(BTSMLC_EVENT_DISCONNECTED, 0);
  const tOBEX_STATUS status = OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  OBEX_FreeHeaders(p_hdrs);
  if (ours && btsmlc_cb.p_close != nullptr) btsmlc_cb.p_close(status);
  return 0;
}

const tOBEX_SERVER_CALLBACKS kCallbacks = {OpenCB, SetPathCB, PutCB, CreateCB, DeleteCB, GetCB, AbortCB, CloseCB};

// The slot the next message is read into. The other slot keeps the message before it, which is
// what makes a replay possible.
tBTSMLC_RECEIVED& Current() { return btsmlc_cb.buffers[btsmlc_cb.current]; }

// A received message the receive instance has not decoded to its end is left open there, and the
// next one would be read as its continuation: its rest is forgotten, and a step over the empty
// buffer closes it (no callback runs).
void DropIncoming() {
  smltk_DiscardBuffer(btsmlc_cb.rcv);
  smltk_ProcessReceived(btsmlc_cb.rcv, SMLTK_PROCESS_NEXT);
}

}  // namespace

// Registers the callbacks and returns the engine's next state: WAIT on success, STOP on failure.
// The server handle is zeroed on failure because the confirmation functions below take 0 to mean
// that there is no server.
UINT16 btsmlc_Initialize(UINT32 /*value*/) {
  btsml_Trace("BTSML: btsmlc_Initialize");
  const tOBEX_STATUS status = OBEX_ServerRegister(TRUE, nullptr, btsmlc_cb.scn, &kCallbacks, &btsmlc_cb.server);
  if (status != OBEX_SUCCESS) {
    btsml_TraceError("BTSML: Register Server returns %s", OBEX_ErrText(status));
    btsmlc_cb.server = 0;
    return BTSMLC_STATE_STOP;
  }
  return BTSMLC_STATE_WAIT;
}

// Can be called again without harm, since the handle is zeroed after the close.
void btsmlc_CloseTemp() {
  if (btsmlc_cb.temp != 0) sync_CloseStore(btsmlc_cb.temp);
  btsmlc_cb.temp = 0;
}

// Switches the send and receive instances together with the two content types, so that the Type
// header of a GET answer and the device information commands match the encoding of the messages.
// The translate instance is not touched here.
void btsmlc_SetEncoding(bool wbxml) {
  tBTSMLC_CB& cb = btsmlc_cb;
  cb.wbxml = wbxml;
  btsml_Trace("BTSML: btsmlc_SetEncoding(%s)", wbxml ? "WBXML" : "XML");
  const LONG encoding = wbxml ? SMLTK_ENCODING_WBXML : SMLTK_ENCODING_XML;
  smltk_SetEncoding(cb.snd, encoding);
  smltk_SetEncoding(cb.rcv, encoding);
  cb.syncml_type = wbxml ? BTSMLC_TYPE_WBXML : BTSMLC_TYPE_XML;
  cb.devinf_type = wbxml ? BTSMLC_DEVINF_WBXML : BTSMLC_DEVINF_XML;
}

// Unlike the encoding, the version is set on the translate instance too, because stored device
// information is decoded into a different structure for 1.2.
void btsmlc_SetVersion(LONG version) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_SetVersion(%S)", btsml_VersionName(static_cast<BYTE>(version)));
  cb.version = version;
  for (tSMLTK_INSTANCE_ID id : {cb.snd, cb.rcv, cb.xlt}) smltk_SetVersion(id, version);
}

// Handles a completed PUT: reads the message back from the temporary store, runs it as a
// notification or as an ordinary message, then answers the PUT with cb.rsp. The functions called
// on the way report failure by changing cb.rsp, which is why it is set to OK first.
UINT16 btsmlc_ResponseData(UINT32 value) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_ResponseData (object type=%d)", static_cast<int>(value));
  cb.rsp = OBEX_RSP_OK;
  UINT16 next = BTSMLC_DEFAULT;
  const UINT32 received = cb.put_bytes;
  // Zeroed before any early refusal, so that the size of this message cannot count against the
  // next one.
  cb.put_bytes = 0;
  if (value != BTSMLC_MESSAGE_IN_TEMP) {
    cb.rsp = OBEX_RSP_BAD_REQUEST;
  } else if (received > BTSMLC_RECEIVE_SIZE) {
    // Never processed cut: the phone learns the message was too large.
    btsml_TraceError("BTSML: Message of %d bytes refused", static_cast<int>(received));
    cb.rsp = BTSMLC_RSP_TOO_LARGE;
  } else {
    tBTSMLC_RECEIVED& buffer = Current();
    buffer.size = 0;
    const UINT16 file = sync_OpenStore(BTSMLC_ENGINE, cb.temp_path.c_str(), 0, local_InitStore);
    if (file != 0) {
      buffer.size = sync_ReadStore(file, buffer.data, BTSMLC_RECEIVE_SIZE);
      sync_CloseStore(file);
    }
    // Both conditions are needed: a notification can only open a session, so outside package 0 the
    // bytes are treated as an ordinary message whatever type the PUT named.
    buffer.notification = cb.state == BTSMLC_STATE_PACKAGE_0 && cb.notification;
    btsml_Trace("BTSML: Read %d bytes from server", static_cast<int>(buffer.size));
    if (buffer.notification) {
      btsmlc_SetVersion(BTSML_VERSION_1_2);
      next = btsmlc_OnReceivedSAN(buffer.data, buffer.size);
      // Kept like a message: a 401 or 407 on package 1 replays it.
      btsmlc_SwitchBuffers();
    } else {
      // A session opened by an ordinary message starts as 1.1, while one opened by a notification
      // starts as 1.2. In later packages the version already set stays.
      if (cb.state == BTSMLC_STATE_PACKAGE_0) btsmlc_SetVersion(BTSML_VERSION_1_1);
      next = btsmlc_OnReceivedData(buffer.data, buffer.size, true);
    }
  }
  // While the user is being asked something the phone is kept waiting for its PUT answer.
  // btsmlc_SendMessage gives it once the reply message has been queued.
  if (cb.waiting_ui) {
    cb.put_deferred = true;
  } else {
    btsmlc_GOEP_PutCnf(cb.rsp);
    cb.put_deferred = false;
  }
  return next;
}

UINT16 btsmlc_OnReceivedData(const BYTE* message, UINT32 length, bool process) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_OnReceivedData(%s)", process ? "PROCESS" : "DISPLAY");
  if (!process) {
    cb.act = false;
    smltk_ProcessReceived(cb.snd, SMLTK_PROCESS_ALL);
    smltk_DiscardBuffer(cb.snd);
    cb.act = true;
    return BTSMLC_DEFAULT;
  }
  BYTE* space = nullptr;
  LONG free = 0;
  DropIncoming();
  if (smltk_LockWrite(cb.rcv, &space, &free) != SMLTK_OK) free = 0;
  btsml_Trace("       rcv reports %d available, require %d", static_cast<int>(free), static_cast<int>(length));
  // An empty message is refused here as well. The write lock is released with 0 bytes, so nothing
  // is left in the workspace.
  if (static_cast<UINT32>(free) < length || length == 0) {
    if (space != nullptr) smltk_UnlockWrite(cb.rcv, 0);
    btsml_TraceError("BTSML: Message does not fit the receive workspace");
    cb.rsp = length == 0 ? OBEX_RSP_BAD_REQUEST : BTSMLC_RSP_TOO_LARGE;
    return BTSMLC_DEFAULT;
  }
  std::memcpy(space, message, length);
  smltk_UnlockWrite(cb.rcv, static_cast<LONG>(length));
  // These flags start afresh for each message, since the loop and btsmlc_CompleteStateProcessing
  // both steer by them.
  cb.act = cb.accepted = cb.more_commands = cb.switch_buffers = true;
  cb.ui_auth_pending = false;
  cb.message_ended = false;
  return btsmlc_OnReceivedDataContinue();
}

// Works through the loaded message one command per step. It keeps its position in the receive
// instance and its progress in the control block, so it can stop for a question to the user and be
// called again to go on from the next command.
UINT16 btsmlc_OnReceivedDataContinue() {
  btsml_Trace("BTSML: btsmlc_OnReceivedDataContinue");
  tBTSMLC_CB& cb = btsmlc_cb;
  UINT16 result = cb.state;
  while (!cb.abort && cb.more_commands) {
    const tSMLTK_RET rc = smltk_ProcessReceived(cb.rcv, SMLTK_PROCESS_NEXT);
    if (rc != SMLTK_OK) {
      // A return other than OK also marks the ordinary end of the data, so only cb.message_ended
      // tells a finished message from a broken one.
      cb.more_commands = false;
      // A message that does not decode to its end is not taken half: the session ends.
      if (!cb.message_ended) {
        btsml_TraceError("BTSML: Received message is malformed (0x%04x)", rc);
        btsmlc_Abort(2);
      }
    } else if (cb.waiting_ui) {
      btsml_Trace("       Waiting for UI...");
      // Leaves the loop with cb.more_commands still set and the rest of the message still in the
      // receive instance; both are needed to resume.
      result = BTSMLC_STATE_WAIT_UI;
      break;
    } else if (btsmlc_IsMessageFull()) {
      btsml_Trace("       Message Full, start new one");
      // The answers to one received message may outgrow one outgoing message. The full one goes
      // out marked as not final, and a new one with the next message id takes the remaining
      // answers.
      btsmlc_EndMessage(cb.snd, false);
      btsmlc_SendMessage(cb.snd);
      btsmlc_StartMessage(cb.snd, true);
    }
  }
  if (cb.abort) {
    btsml_Trace("       Aborting...");
    smltk_DiscardBuffer(cb.rcv);
    // A more exact code set earlier, such as the internal error from btsmlc_SendMessage, is kept.
    if (cb.rsp == OBEX_RSP_OK) cb.rsp = OBEX_RSP_BAD_REQUEST;
    return BTSMLC_DEFAULT;
  }
  if (cb.waiting_ui) return result;
  return btsmlc_CompleteStateProcessing();
}

// Flips between slots 0 and 1. The contents stay where they are, so a second flip brings the
// earlier message back.
void btsmlc_SwitchBuffers() {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_SwitchBuffers(%d:%d)", static_cast<int>(cb.buffers[0].size),
              static_cast<int>(cb.buffers[1].size));
  cb.current = 1 - cb.current;
}

// Throws away the answer under construction and processes a stored message again. Which one
// depends on cb.switch_buffers in btsmlc_CompleteStateProcessing: if slot 0 was just processed and
// the flag is set, the flips go 0, 1, 0 and the same message runs again; if it is clear, they go
// 0, 1 and the message before it runs.
UINT16 btsmlc_ReplayMessage() {
  tBTSMLC_CB& cb = btsmlc_cb;
  BYTE* data = nullptr;
  LONG size = 0;
  smltk_LockRead(cb.snd, &data, &size);
  btsml_Trace("BTSML: btsmlc_ReplayMessage(%d)", static_cast<int>(size));
  btsml_Trace("       Flushing %d bytes", static_cast<int>(size));
  // The dropped message had taken a number that the phone never saw, so it is given back: a
  // counter at 3 goes to 2, and the rebuilt message is number 3 again.
  if (size != 0 && cb.msg_counter > 0) --cb.msg_counter;
  smltk_UnlockRead(cb.snd, size);
  btsmlc_SwitchBuffers();
  tBTSMLC_RECEIVED& buffer = Current();
  if (buffer.notification) {
    // The phone's package 0 was a notification: package 1 is built again from it.
    cb.ui_auth_pending = false;
    cb.accepted = true;
    const UINT16 next = btsmlc_OnReceivedSAN(buffer.data, buffer.size);
    // Flips back so that the notification stays stored for another replay and the next PUT lands
    // in the other slot.
    btsmlc_SwitchBuffers();
    // btsmlc_OnReceivedSAN returns BTSMLC_DEFAULT even when it has sent package 1, so the state
    // that follows is named here.
    return next == BTSMLC_DEFAULT ? BTSMLC_STATE_PACKAGE_1 : next;
  }
  return btsmlc_OnReceivedData(buffer.data, buffer.size, true);
}

// A session may end mid-message: the user cancels a question asked while the answer to the
// phone's message was half built and that message half read, the phone hangs up, a message is
// aborted. The next session's messages must not continue the old ones nor follow their bytes.
void btsmlc_DropUnfinishedMessages() {
  btsml_Trace("BTSML: btsmlc_DropUnfinishedMessages");
  tBTSMLC_CB& cb = btsmlc_cb;
  smltk_EndMessage(cb.snd, 0);  // releases a message under construction; refused when there is none
  smltk_DiscardBuffer(cb.snd);
  DropIncoming();
}

// Only queues the message. The phone fetches it with a GET, and btsmlc_GOEP_GetCnf takes it from
// the queue.
bool btsmlc_SendData(const BYTE* message, UINT32 length) {
  btsml_Trace("BTSML: btsmlc_SendData(%d)", static_cast<int>(length));
  return btsml_SendQAdd(&btsmlc_cb.sendq, message, length);
}

tOBEX_STATUS btsmlc_GOEP_PutCnf(tOBEX_RSP_CODE rsp) {
  btsml_Trace("BTSML: btsmlc_GOEP_PutCnf");
  const tBTSMLC_CB& cb = btsmlc_cb;
  if (cb.server == 0 || cb.session == 0) return OBEX_FAIL;
  const tOBEX_STATUS status = GOEP_PutCnf(cb.server, cb.session, rsp, nullptr);
  if (status != OBEX_SUCCESS) btsml_TraceError("BTSML: Put Confirmation returns %s", OBEX_ErrText(status));
  return status;
}

// Answers a GET with one queued message, or with an error code alone. Missing headers or an empty
// queue turn an OK into an internal error, which then falls through to the plain confirmation at
// the end.
void btsmlc_GOEP_GetCnf(tOBEX_RSP_CODE rsp) {
  btsml_Trace("BTSML: btsmlc_GOEP_GetCnf");
  tBTSMLC_CB& cb = btsmlc_cb;
  if (cb.server == 0 || cb.session == 0) return;
  tOBEX_STATUS status = OBEX_SUCCESS;
  if (rsp == OBEX_RSP_OK) {
    tOBEX_HEADERS* hdrs = OBEX_AllocHeaders();
    BYTE* message = nullptr;
    UINT32 length = 0;
    if (hdrs == nullptr) {
      btsml_TraceError("BTSML: Unable to allocate headers in 'btsmlc_GOEP_GetCnf'");
      rsp = OBEX_RSP_INTERNAL_SERVER_ERROR;
    } else if (!btsml_SendQRemove(&cb.sendq, &message, &length)) {
      btsml_TraceError("BTSML: Unable to get a buffer in 'btsmlc_GOEP_GetCnf'");
      OBEX_FreeHeaders(hdrs);
      rsp = OBEX_RSP_INTERNAL_SERVER_ERROR;
    } else {
      hdrs->flags |= OBEX_HF_END_OF_BODY;
      hdrs->p_body = message;
      hdrs->body_len = length;
      // The Type is a null-terminated text on the wire.
      const std::size_t type_len = std::strlen(cb.syncml_type) + 1;
      auto* type = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(type_len)));
      // Without memory for the Type the message still goes out, just without that header.
      if (type != nullptr) {
        std::memcpy(type, cb.syncml_type, type_len);
        hdrs->flags |= OBEX_HF_TYPE;
        hdrs->p_type = type;
        hdrs->type_len = static_cast<UINT32>(type_len);
      }
      status = GOEP_GetCnf(cb.server, cb.session, nullptr, 0, 1, OBEX_RSP_OK, hdrs);
      if (status != OBEX_SUCCESS) btsml_TraceError("BTSML: Get Confirmation returns %s", OBEX_ErrText(status));
      // Returns even when the confirmation failed, so that one GET is not confirmed twice.
      return;
    }
  }
  status = OBEX_GetCnf(cb.server, cb.session, 0, rsp, 1, nullptr);
  if (status != OBEX_SUCCESS) btsml_TraceError("BTSML: Get Confirmation returns %s", OBEX_ErrText(status));
}

// The answer code is the one left in cb.rsp by the processing of the phone's last message, so a
// failure there also reaches the phone on its GET.
UINT16 btsmlc_RequestData(UINT32 value) {
  btsml_Trace("BTSML: btsmlc_RequestData");
  btsmlc_GOEP_GetCnf(btsmlc_cb.rsp);
  OBEX_FreeHeaders(static_cast<tOBEX_HEADERS*>(GKI_area_address(value)));
  return BTSMLC_DEFAULT;
}

}  // namespace tarnwell
