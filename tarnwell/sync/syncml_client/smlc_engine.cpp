// The SyncML client engine: entry points, the state machine on the BTU task, the watchdog and
// the user's credentials.
#include "tarnwell/sync/syncml_client/smlc_engine.h"

#include <cstring>

#include "platform/base/text.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"

namespace tarnwell {

// Runs the client side of a sync session as a table-driven state machine around this one shared
// control block. The entry points fill the block and post events; HandleEvent picks an action for
// the current state and event with CellOf, runs it and stores the next state. A session alternates
// between data the phone PUTs and data it GETs, moving from PACKAGE_0 to PACKAGE_6. A question for
// credentials parks the machine in WAIT_UI until AuthCallback posts the answer. Stopping needs the
// session closed first and the toolkit instances after it, which is why BTSML_StopClient posts two
// events in that order.
tBTSMLC_CB btsmlc_cb;

namespace {

constexpr UINT16 kEventClass = 0x3500;
constexpr LONG kWorkspace = 10000;
// The phone's device information is written out as XML: a WBXML message of up to 10000 bytes
// grows several times over (SyncEvolution's 4.7 KB of DevInf with its CTCaps is 14 KB of XML).
constexpr LONG kTranslateWorkspace = 10 * kWorkspace;

const char* EventName(UINT16 event) {
  switch (event) {
    case BTSMLC_EVENT_INITIALIZE: return "BTSMLC_EVENT_INITIALIZE";
    case BTSMLC_EVENT_SERVER_FOUND: return "BTSMLC_EVENT_SERVER_FOUND";
    case BTSMLC_EVENT_REQUEST_DATA: return "BTSMLC_EVENT_REQUEST_DATA";
    case BTSMLC_EVENT_RESPONSE_DATA: return "BTSMLC_EVENT_RESPONSE_DATA";
    case BTSMLC_EVENT_UPDATE_COMPLETE: return "BTSMLC_EVENT_UPDATE_COMPLETE";
    case BTSMLC_EVENT_SYNC_COMPLETE: return "BTSMLC_EVENT_SYNC_COMPLETE";
    case BTSMLC_EVENT_DISCONNECTED: return "BTSMLC_EVENT_DISCONNECTED";
    case BTSMLC_EVENT_STOPPED: return "BTSMLC_EVENT_STOPPED";
    case BTSMLC_EVENT_AUTH_DATA: return "BTSMLC_EVENT_AUTH_DATA";
    case BTSMLC_EVENT_TIMEOUT: return "BTSMLC_EVENT_TIMEOUT";
    default: return nullptr;
  }
}

// Null gives an empty string. With strip, one trailing backslash goes, so "C:\Sync\" becomes
// "C:\Sync"; the result holds at most 260 UTF-16 units.
std::u16string FolderArgument(LPCWSTR folder, bool strip) {
  std::u16string text = folder ? std::u16string(folder) : std::u16string();
  if (strip && !text.empty() && text.back() == u'\\') text.pop_back();
  if (text.size() > 260) text.resize(260);
  return text;
}

void TraceDataTypes(BYTE types) {
  auto yes = [&](BYTE flag) { return (types & flag) ? "Yes" : "No"; };
  btsml_Trace("       Implements Phonebook:  %s", yes(SYNC_DATATYPE_PHONEBOOK));
  btsml_Trace("       Implements Calendar:   %s", yes(SYNC_DATATYPE_CALENDAR));
  btsml_Trace("       Implements Messages:   %s", yes(SYNC_DATATYPE_MESSAGES));
  btsml_Trace("       Implements Notes:      %s", yes(SYNC_DATATYPE_NOTES));
}

}  // namespace

// Can be called repeatedly: the defaults are set on the first call only, while the toolkit
// instances are opened whenever they are closed. After Terminate, the next call therefore takes
// the second branch, which only brings the shared SyncML layer up again.
bool btsmlc_Init() {
  tBTSMLC_CB& cb = btsmlc_cb;
  if (!cb.initialised) {
    if (!btsml_Init()) return false;
    cb.initialised = true;
    cb.dump_level = 5;
    cb.act = cb.rcv_final = cb.snd_final = true;
    cb.msg_counter = cb.cmd_counter = 1;
    cb.server_uri = "/";
    cb.server_name.clear();
    btsmlc_SetMaxMessageSize(BTSMLC_MAX_MSG_SIZE);
    cb.store = BTSML_STORE_NONE;
    cb.current = 0;
    btsml_SendQInit(&cb.sendq);
  } else if (!cb.instances_open && !btsml_Init()) {
    return false;
  }
  if (!cb.instances_open) {
    // Static storage keeps the names and option blocks valid after this function returns, for as
    // long as the instances are open.
    static char send_name[] = "btsmlcSend";
    static char receive_name[] = "btsmlcReceive";
    static char translate_name[] = "btsmlcTranslate";
    static tSMLTK_INSTANCE_OPTIONS send{SMLTK_ENCODING_WBXML, 2, kWorkspace, send_name};
    static tSMLTK_INSTANCE_OPTIONS receive{SMLTK_ENCODING_WBXML, 2, kWorkspace, receive_name};
    static tSMLTK_INSTANCE_OPTIONS translate{SMLTK_ENCODING_XML, 2, kTranslateWorkspace, translate_name};
    // Zero marks an instance as not opened. If the second open fails, the loop below closes only
    // the first one, and btsml_Terminate undoes the btsml_Init made above, so a later call can
    // start over.
    cb.snd = cb.rcv = cb.xlt = 0;
    if (smltk_OpenInstance(&btsmlc_callbacks, &send, 0, &cb.snd) != SMLTK_OK ||
        smltk_OpenInstance(&btsmlc_callbacks, &receive, 0, &cb.rcv) != SMLTK_OK ||
        smltk_OpenInstance(&btsmlc_xlt_callbacks, &translate, 0, &cb.xlt) != SMLTK_OK) {
      for (tSMLTK_INSTANCE_ID* id : {&cb.snd, &cb.rcv, &cb.xlt})
        if (*id != 0) smltk_CloseInstance(*id);
      cb.snd = cb.rcv = cb.xlt = 0;
      btsml_Terminate();
      return false;
    }
    cb.instances_open = true;
    btsmlc_SetEncoding(true);
    btsmlc_SetVersion(BTSML_VERSION_1_1);
    btsml_Trace("BTSML: btsmlc_Init OK");
  }
  return cb.instances_open;
}

// Puts the per-session part of the control block back to its starting values. What
// BTSML_StartClient stored (callbacks, folders, data types, watchdog period) is left alone, since
// it holds for every session until the client is stopped.
void btsmlc_StartSession() {
  tBTSMLC_CB& cb = btsmlc_cb;
  // Each connection starts from WBXML, whatever the previous session switched the instances to,
  // and with nothing left in them of the previous session's messages.
  btsmlc_SetEncoding(true);
  btsmlc_DropUnfinishedMessages();
  cb.fast_sync = false;
  cb.act = cb.rcv_final = cb.snd_final = cb.more_commands = true;
  cb.partly_sent = cb.changes_pending = cb.server_source_known = cb.waiting_ui = cb.put_deferred = false;
  cb.abort = cb.auth_required = cb.client_accepted = cb.server_accepted = cb.server_sent_cred = false;
  cb.auth_retry = cb.md5 = cb.ui_auth_pending = cb.accepted = false;
  cb.notification = cb.switch_buffers = false;
  cb.msg_counter = 0;
  // The phone's ids of the previous session must not be taken for this one's (its first message
  // is answered before any store is opened).
  cb.last_msg_id.clear();
  cb.last_cmd_id.clear();
  cb.obj_length = cb.obj_pos = 0;
  cb.server_uri = "/";
  cb.server_name.clear();
  cb.server_source.clear();
  // Only the fill marks are reset; a size of 0 is enough to make a buffer count as empty.
  for (tBTSMLC_RECEIVED& buffer : cb.buffers) {
    buffer.size = 0;
    buffer.notification = false;
  }
  btsml_SendQClear(&cb.sendq);
  btsmlc_SetMaxMessageSize(BTSMLC_MAX_MSG_SIZE);
}

namespace {

// Undoes btsmlc_Init except for the initialised flag, which stays set so that the next start skips
// the defaults. The early return keeps btsml_Terminate from being called twice for one btsml_Init.
void Terminate() {
  btsml_Trace("BTSML: btsmlc_Terminate");
  tBTSMLC_CB& cb = btsmlc_cb;
  if (!cb.instances_open) return;
  for (tSMLTK_INSTANCE_ID* id : {&cb.snd, &cb.rcv, &cb.xlt}) {
    smltk_CloseInstance(*id);
    *id = 0;
  }
  cb.instances_open = false;
  btsml_SendQClear(&cb.sendq);
  btsml_Terminate();
}

// Only posts an event, so that the expiry is handled in turn with the other events and against the
// state current at that moment.
void TimerExpired(GKI_TIMER_ENTRY* /*p_tle*/) {
  btsml_Trace("BTSML: btsmlc_TimerExpired");
  sync_SendMessage(BTSMLC_EVENT_TIMEOUT, 0);
}

// Prepares a new connection. The action returns BTSMLC_DEFAULT, so the table's next state,
// PACKAGE_0, applies.
UINT16 ServerFound(UINT32 /*value*/) {
  btsml_Trace("BTSML: btsmlc_ServerFound");
  tBTSMLC_CB& cb = btsmlc_cb;
  sync_InitStores(BTSMLC_ENGINE);
  // Zero means "not open". Disconnect tests change_log against it before closing, so a handle left
  // from an earlier session must not survive here.
  cb.change_log = cb.map_table = cb.temp_table = cb.temp = 0;
  btsmlc_ResetWatchdog();
  btsmlc_StartSession();
  return BTSMLC_DEFAULT;
}

// Closes whatever the session opened and returns the machine to WAIT. It also runs when the state
// is already WAIT, as on a plain stop without a phone connected, so the steps must cope with
// nothing being open.
UINT16 Disconnect(UINT32 /*value*/) {
  btsml_Trace("BTSML: btsmlc_Disconnect");
  tBTSMLC_CB& cb = btsmlc_cb;
  btsmlc_CloseOSIF();
  btsmlc_CloseTemp();
  btsmlc_CloseMapTable();
  if (cb.change_log != 0) sync_CloseStore(cb.change_log);
  cb.change_log = 0;
  cb.local_anchor = tSYNC_ANCHOR{};
  // A session ended while the user was asked (a cancel) still owes the phone the answer to the
  // PUT that brought the question: refused, so that the phone ends instead of waiting.
  if (cb.put_deferred) {
    btsmlc_GOEP_PutCnf(OBEX_RSP_FORBIDDEN);
    cb.put_deferred = false;
  }
  // Cleared only after the deferred PUT has been answered, because the answer belongs to this
  // connection. From here on DropUnhandled sees 0 and sends no reply for late events.
  cb.session = 0;
  cb.waiting_ui = false;
  BTU_StopAppTimer(&cb.watchdog);
  return BTSMLC_DEFAULT;
}

// Runs inside HandleEvent as the last event of a client's life. The table then sets INIT, the one
// state in which BTSML_StartClient accepts a new start.
UINT16 Stop(UINT32 /*value*/) {
  btsml_Trace("BTSML: btsmlc_Stop");
  BTU_DeregisterEventHandler(kEventClass);
  Terminate();
  return BTSMLC_DEFAULT;
}

UINT16 Timeout(UINT32 /*value*/) {
  btsml_Trace("BTSML: btsmlc_Timeout");
  btsmlc_ResetWatchdog();
  return BTSMLC_DEFAULT;
}

// Resumes the message that was interrupted by the question for credentials, now with the user's
// answer in place.
UINT16 AuthResponse(UINT32 /*value*/) {
  btsml_Trace("BTSML: Received Auth Response");
  tBTSMLC_CB& cb = btsmlc_cb;
  cb.user = btsmlc_Cut(cb.answer_user.c_str(), BTSMLC_TEXT_SIZE);
  cb.password = btsmlc_Cut(cb.answer_password.c_str(), BTSMLC_TEXT_SIZE);
  // Cleared before processing resumes, because btsmlc_RequestAuthData sets it again if a further
  // question is needed; the test below relies on that difference.
  cb.waiting_ui = false;
  cb.auth_retry = false;
  // The state must be restored before processing resumes. A second question saves cb.state again,
  // and without this line it would save WAIT_UI and lose the package the session was in. Asked in
  // PACKAGE_2, the session is back in PACKAGE_2 here, and the value returned below may move it on.
  cb.state = cb.saved_state;
  const UINT16 next = btsmlc_OnReceivedDataContinue();
  // The PUT that brought the question is answered now, unless another question is pending.
  if (!cb.waiting_ui && cb.put_deferred) {
    btsmlc_GOEP_PutCnf(cb.rsp);
    cb.put_deferred = false;
  }
  return next;
}

using Action = UINT16 (*)(UINT32 value);
// One entry of the state table. BTSMLC_DEFAULT as next means the table itself asks for no change
// of state; a null action means the event is not accepted in that state.
struct Cell {
  Action action;
  UINT16 next;
};

// Relies on WAIT to PACKAGE_6 being consecutive values. WAIT_UI is tested separately because STOP
// lies between it and PACKAGE_6, as the order of names in btsmlc_StateName shows. WAIT counts as
// in session although no phone is connected.
bool InSession(UINT16 state) {
  return (state >= BTSMLC_STATE_WAIT && state <= BTSMLC_STATE_PACKAGE_6) || state == BTSMLC_STATE_WAIT_UI;
}

// The transition table. RESPONSE_DATA is the phone's PUT and is taken in the even packages,
// REQUEST_DATA is its GET and is taken in the odd ones: a PUT in PACKAGE_0 leads to PACKAGE_1, the
// GET there to PACKAGE_2, and so on. A GET arriving in PACKAGE_2 finds no action and goes to
// DropUnhandled.
Cell CellOf(UINT16 state, UINT16 event) {
  switch (event) {
    case BTSMLC_EVENT_INITIALIZE:
      if (state == BTSMLC_STATE_INIT) return {btsmlc_Initialize, BTSMLC_DEFAULT};
      break;
    case BTSMLC_EVENT_SERVER_FOUND:
      if (state == BTSMLC_STATE_WAIT) return {ServerFound, BTSMLC_STATE_PACKAGE_0};
      break;
    case BTSMLC_EVENT_RESPONSE_DATA:
      switch (state) {
        case BTSMLC_STATE_PACKAGE_0: return {btsmlc_ResponseData, BTSMLC_STATE_PACKAGE_1};
        case BTSMLC_STATE_PACKAGE_2: return {btsmlc_ResponseData, BTSMLC_STATE_PACKAGE_3};
        case BTSMLC_STATE_PACKAGE_4: return {btsmlc_ResponseData, BTSMLC_STATE_PACKAGE_5};
        // The last package has no successor, so further PUTs keep the state unless the action
        // returns another one.
        case BTSMLC_STATE_PACKAGE_6: return {btsmlc_ResponseData, BTSMLC_DEFAULT};
        default: break;
      }
      break;
    case BTSMLC_EVENT_REQUEST_DATA:
      switch (state) {
        case BTSMLC_STATE_PACKAGE_1: return {btsmlc_RequestData, BTSMLC_STATE_PACKAGE_2};
        case BTSMLC_STATE_PACKAGE_3: return {btsmlc_RequestData, BTSMLC_STATE_PACKAGE_4};
        case BTSMLC_STATE_PACKAGE_5: return {btsmlc_RequestData, BTSMLC_STATE_PACKAGE_6};
        default: break;
      }
      break;
    case BTSMLC_EVENT_AUTH_DATA:
      // An answer counts only while the question is open. If the session was disconnected
      // meanwhile, the state is WAIT and a late answer is dropped.
      if (state == BTSMLC_STATE_WAIT_UI) return {AuthResponse, BTSMLC_DEFAULT};
      break;
    case BTSMLC_EVENT_DISCONNECTED:
      if (InSession(state)) return {Disconnect, BTSMLC_STATE_WAIT};
      break;
    case BTSMLC_EVENT_STOPPED:
      // A stop also leaves STOP, in which the OBEX server could not be registered.
      if (InSession(state) || state == BTSMLC_STATE_STOP) return {Stop, BTSMLC_STATE_INIT};
      break;
    case BTSMLC_EVENT_TIMEOUT:
      if (state >= BTSMLC_STATE_WAIT && state <= BTSMLC_STATE_PACKAGE_6) return {Timeout, BTSMLC_DEFAULT};
      break;
    default: break;
  }
  return {nullptr, BTSMLC_DEFAULT};
}

// What an event without an action leaves behind: a GET's header set, and the phone waiting for
// the answer of a request the state does not take; it is refused rather than left hanging.
void DropUnhandled(UINT16 event, UINT32 value) {
  tBTSMLC_CB& cb = btsmlc_cb;
  if (event == BTSMLC_EVENT_REQUEST_DATA) {
    // No action ran, so nobody else will release the header set. The event carries it as a 32-bit
    // value, which GKI_area_address turns back into a pointer.
    OBEX_FreeHeaders(static_cast<tOBEX_HEADERS*>(GKI_area_address(value)));
    if (cb.server != 0 && cb.session != 0)
      OBEX_GetCnf(cb.server, cb.session, 0, OBEX_RSP_BAD_REQUEST, 1, nullptr);
  } else if (event == BTSMLC_EVENT_RESPONSE_DATA) {
    cb.put_bytes = 0;  // the message is dropped; the next one counts afresh
    if (cb.server != 0 && cb.session != 0) btsmlc_GOEP_PutCnf(OBEX_RSP_BAD_REQUEST);
  }
}

// Handles one event on the BTU task: unpacks it, looks up the action, runs it and sets the next
// state.
void HandleEvent(BT_HDR* p_msg) {
  const UINT16 event = p_msg->event;
  UINT32 value = 0;
  // The value lies directly behind the header. Both it and the event code are copied out before
  // the buffer is freed, since p_msg must not be touched afterwards.
  std::memcpy(&value, p_msg + 1, sizeof value);
  GKI_freebuf(p_msg);
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: State: %s", btsmlc_StateName(cb.state));
  const char* name = EventName(event);
  if (name != nullptr)
    btsml_Trace("       Event: %s", name);
  else
    btsml_Trace("       Event: UNKNOWN BTSML CLIENT EVENT! (%#x)", event);
  // Codes from 0x350A up lie beyond the ten this machine handles, 0x3500 to 0x3509, and leave
  // without a table lookup.
  if (event >= 0x350A) return;
  const Cell cell = CellOf(cb.state, event);
  if (cell.action == nullptr) {
    DropUnhandled(event, value);
  } else {
    // A state returned by the action wins over the table's. If both are BTSMLC_DEFAULT, cb.state
    // stays as the action left it, which is how the state restored by AuthResponse is kept.
    UINT16 next = cell.action(value);
    if (next == BTSMLC_DEFAULT) next = cell.next;
    if (next != BTSMLC_DEFAULT) cb.state = next;
  }
  btsml_Trace("BTSML: Next State: %s", btsmlc_StateName(cb.state));
}

// The user's answer, on any thread: the texts are copied and the BTU task told.
void AuthCallback(UINT32 /*context*/, BOOLEAN cancel, const WCHAR* user, const WCHAR* password) {
  // A missing user name or password counts as a cancel. The posted disconnect makes Disconnect
  // refuse the PUT that is still waiting for its answer.
  if (cancel || user == nullptr || password == nullptr) {
    btsml_Trace("BTSML: btsmlc_AuthCallback() CANCELLED");
    sync_SendMessage(BTSMLC_EVENT_DISCONNECTED, 0);
    return;
  }
  // Stored apart from cb.user and cb.password, which AuthResponse fills on the BTU task once the
  // event arrives. The event must therefore be posted after both texts are written.
  btsmlc_cb.answer_user = btsmlc_Cut(platform::text::Utf16ToUtf8(user).c_str(), BTSMLC_TEXT_SIZE);
  btsmlc_cb.answer_password = btsmlc_Cut(platform::text::Utf16ToUtf8(password).c_str(), BTSMLC_TEXT_SIZE);
  btsml_Trace("BTSML: btsmlc_AuthCallback() OK");
  sync_SendMessage(BTSMLC_EVENT_AUTH_DATA, 0);
}

}  // namespace

// The names are indexed by state value, so their order must follow the constants. Values past the
// table, such as 11, give "UNKNOWN BTSML STATE! (0xb)" in a per-thread buffer that the next
// unknown state on that thread overwrites.
const char* btsmlc_StateName(UINT16 state) {
  static const char* const kNames[] = {
      "BTSMLC_STATE_INIT",      "BTSMLC_STATE_WAIT",      "BTSMLC_STATE_PACKAGE_0", "BTSMLC_STATE_PACKAGE_1",
      "BTSMLC_STATE_PACKAGE_2", "BTSMLC_STATE_PACKAGE_3", "BTSMLC_STATE_PACKAGE_4", "BTSMLC_STATE_PACKAGE_5",
      "BTSMLC_STATE_PACKAGE_6", "BTSMLC_STATE_STOP",      "BTSMLC_STATE_WAIT_UI"};
  if (state < std::size(kNames)) return kNames[state];
  static thread_local char text[48];
  std::snprintf(text, sizeof text, "UNKNOWN BTSML STATE! (%#x)", state);
  return text;
}

// Copies text as it would fit a C buffer of the given size, the terminator included: size 8 keeps
// at most 7 bytes. Null text or size 0 gives an empty string.
std::string btsmlc_Cut(const char* text, std::size_t size) {
  if (text == nullptr || size == 0) return std::string();
  return std::string(text, strnlen(text, size - 1));
}

// Replaces each colon with an underscore, so "IMEI:123" becomes "IMEI_123"; null becomes an empty
// string.
std::string btsmlc_SaveString(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out)
    if (c == ':') c = '_';
  btsml_Trace("BTSML: btsmlc_SaveString(%s)", out.c_str());
  return out;
}

// Starts the watchdog with the period given to BTSML_StartClient. If no timer slot is free, this
// is only traced and the session goes on without a watchdog.
void btsmlc_ResetWatchdog() {
  btsml_Trace("BTSML: btsmlc_ResetWatchdog");
  if (BTU_StartAppTimer(&btsmlc_cb.watchdog, BTSMLC_WATCHDOG_TIMER_TYPE, btsmlc_cb.watchdog_seconds, TimerExpired) ==
      BTU_APP_TIMER_NO_SLOT)
    btsml_TraceError("BTSML: Unable to start the watchdog timer");
}

// Asks the application for credentials if a question is needed. It returns without waiting for the
// user: the answer comes through AuthCallback and is picked up by AuthResponse.
void btsmlc_RequestAuthData() {
  btsml_Trace("BTSML: Requesting username and password from app layer");
  tBTSMLC_CB& cb = btsmlc_cb;
  cb.ui_auth_pending = true;
  cb.accepted = false;
  if (!btsmlc_IsAuthUIRequired()) return;
  if (cb.p_auth == nullptr) {
    // Nobody to ask: the session cannot go on.
    btsml_TraceError("BTSML: No credential callback; ending the session");
    btsmlc_Abort(2);
    return;
  }
  // Both fields are set before the callback is called, since the answer may already be posted
  // before that call returns. The second argument tells the application whether this is a repeated
  // question.
  cb.waiting_ui = true;
  cb.saved_state = cb.state;
  cb.p_auth(0, cb.auth_retry ? 1 : 0, cb.peer, AuthCallback);
}

// Maps a store to its data type bit; the three message stores share one. An unknown store leaves
// the flag at 0 and so counts as not implemented.
bool btsmlc_IsTypeImplemented(BYTE store) {
  BYTE flag = 0;
  switch (store) {
    case SYNC_STORE_PHONEBOOK: flag = SYNC_DATATYPE_PHONEBOOK; break;
    case SYNC_STORE_CALENDAR: flag = SYNC_DATATYPE_CALENDAR; break;
    case SYNC_STORE_NOTES: flag = SYNC_DATATYPE_NOTES; break;
    case SYNC_STORE_INMSG:
    case SYNC_STORE_SENTMSG:
    case SYNC_STORE_OUTMSG: flag = SYNC_DATATYPE_MESSAGES; break;
    default: break;
  }
  const bool yes = (btsmlc_cb.data_types & flag) != 0;
  btsml_Trace("BTSML: btsmlc_IsTypeImplemented(%s) %s, types 0x%08x", sync_StoreName(store), yes ? "TRUE" : "FALSE",
              btsmlc_cb.data_types);
  return yes;
}

// ---- entry points ----

tSYNC_ERROR BTSML_StartClient(UINT16 watchdog_seconds, BYTE scn, LPCWSTR syncml_folder, LPCWSTR store_folder,
                              LPCWSTR install_folder, BYTE data_types, tSYNC_CONNECT_CBACK p_connect,
                              tSYNC_CLIENT_CLOSE_CBACK p_close, tSYNC_COMMAND_CBACK p_command,
                              tSYNC_OWNER_CBACK p_owner, tSYNC_AUTH_CBACK p_auth) {
  btsml_Trace("BTSML: BTSML_StartClient called");
  TraceDataTypes(data_types);
  tBTSMLC_CB& cb = btsmlc_cb;
  if (cb.state != BTSMLC_STATE_INIT) {
    btsml_Trace("BTSML: Client is already started");
    return SYNC_ERR_ALREADY_STARTED;
  }
  if (!btsmlc_Init()) {
    btsml_TraceError("BTSML: Client initialization failed");
    return SYNC_ERR_NO_RESOURCES;
  }
  cb.data_types = data_types;
  cb.p_open = p_connect;
  cb.p_close = p_close;
  cb.p_cmd = p_command;
  cb.p_owner = p_owner;
  cb.p_auth = p_auth;
  cb.scn = scn;
  cb.watchdog_seconds = watchdog_seconds;
  cb.watchdog = GKI_TIMER_ENTRY{};
  cb.folder = FolderArgument(syncml_folder, true);
  cb.cl_folder = FolderArgument(store_folder, true);
  cb.caps_folder = FolderArgument(install_folder, false);
  cb.object_path = sync_FilePath(cb.folder, "osif.txt");
  cb.temp_path = sync_FilePath(cb.folder, "temp.txt");
  cb.server = cb.session = 0;
  btsml_Trace("       Path:               %S", cb.folder.c_str());
  btsml_Trace("       Change Log Path:    %S", cb.cl_folder.c_str());
  btsml_Trace("       Capabilities Path:  %S", cb.caps_folder.c_str());
  // The handler must be registered before the first event is posted, and the fields above filled
  // before that, because the BTU task reads them as soon as it handles the event.
  BTU_RegisterEventHandler(kEventClass, HandleEvent);
  sync_SendMessage(BTSMLC_EVENT_INITIALIZE, 0);
  btsml_Trace("BTSML: BTSML_StartClient completed OK");
  return SYNC_ERR_NONE;
}

tSYNC_ERROR BTSML_StopClient() {
  btsml_Trace("BTSML: BTSML_StopClient called");
  // DISCONNECTED closes the stores, answers a deferred PUT and leads to WAIT; STOPPED then closes
  // the toolkit instances. Stop does none of the session's cleanup, so the order matters. Until
  // STOPPED has been handled, a new BTSML_StartClient still gets SYNC_ERR_ALREADY_STARTED.
  sync_SendMessage(BTSMLC_EVENT_DISCONNECTED, 0);
  sync_SendMessage(BTSMLC_EVENT_STOPPED, 0);
  if (btsmlc_cb.server != 0) {
    OBEX_ServerUnregister(btsmlc_cb.server);
    btsmlc_cb.server = 0;
  }
  return SYNC_ERR_NONE;
}

// Returns 1 while a session is running, which includes waiting for the user's credentials, and 0
// when idle, not started or stopped.
BOOLEAN BTSML_GetClientState() {
  switch (btsmlc_cb.state) {
    case BTSMLC_STATE_WAIT: btsml_Trace("BTSMLC: BTSML_GetClientState btsmlcStateWait"); return 0;
    case BTSMLC_STATE_INIT: btsml_Trace("BTSMLC: BTSML_GetClientState btsmlcStateInitialize"); return 0;
    case BTSMLC_STATE_STOP: btsml_Trace("BTSMLC: BTSML_GetClientState btsmlcStateStop"); return 0;
    default: btsml_Trace("BTSMLC: BTSML_GetClientState SYNC"); return 1;
  }
}

void BTSML_ResetDatatypes(BYTE data_types) {
  btsml_Trace("BTSML: BTSML_ResetDatatypes called");
  // The types change only between sessions; in other states the call is ignored and the caller is
  // not told.
  if (btsmlc_cb.state != BTSMLC_STATE_WAIT) return;
  TraceDataTypes(data_types);
  btsmlc_cb.data_types = data_types;
}

// Refuses the owner card in both directions, whatever the application answered: response and file
// are only traced. The phone still gets a reply to its GET or PUT, so it is not left waiting.
void BTSML_HandleOwnerRequest(BYTE request, BYTE response, LPCWSTR file) {
  btsml_Trace("BTSML: BTSML_HandleOwnerRequest called");
  btsml_Trace("       request=%s", request == 1 ? "SYNC_0VCF_REQ_GET" : "SYNC_0VCF_REQ_PUT");
  btsml_Trace("       response=%s", response ? "SYNC_0VCF_RSP_REJECT" : "SYNC_0VCF_RSP_OK");
  btsml_Trace("       File=%S", file != nullptr ? file : u"NULL");
  btsml_Trace("BTSML: ERROR - 0.vcf not supported");
  if (request == 1)
    btsmlc_GOEP_GetCnf(OBEX_RSP_INTERNAL_SERVER_ERROR);
  else
    btsmlc_GOEP_PutCnf(BTSMLC_RSP_METHOD_NOT_ALLOWED);
}

}  // namespace tarnwell
