// The IrMC server: entry points, state machine, connection and PIM store handling.
#include "tarnwell/sync/irmc/irmc_server.h"

#include <cstdlib>
#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

using namespace platform::hosts;

tSYNC_CLIENT_CB sync_client_cb;

namespace {

constexpr UINT16 kEventClass = 0x3400;
constexpr UINT16 kIdleTimeout = 43200;
constexpr UINT16 kAnswerMtu = 63936;
constexpr BYTE kTarget[SYNC_TARGET_LEN] = {'I', 'R', 'M', 'C', '-', 'S', 'Y', 'N', 'C'};
constexpr UINT16 kDefault = 0xFFFF;

std::u16string FolderArgument(LPCWSTR folder) {
  std::u16string text = folder ? std::u16string(folder) : std::u16string();
  if (!text.empty() && text.back() == u'\\') text.pop_back();
  if (text.size() >= MAX_PATH) text.resize(MAX_PATH - 1);
  return text;
}

void TraceDataTypes(BYTE types) {
  auto yes = [&](BYTE flag) { return (types & flag) ? "Yes" : "No"; };
  SYNC_TRACE("       Implements Phonebook:  %s", yes(SYNC_DATATYPE_PHONEBOOK));
  SYNC_TRACE("       Implements Calendar:   %s", yes(SYNC_DATATYPE_CALENDAR));
  SYNC_TRACE("       Implements Messages:   %s", yes(SYNC_DATATYPE_MESSAGES));
  SYNC_TRACE("       Implements Notes:      %s", yes(SYNC_DATATYPE_NOTES));
}

void CloseHandle16(UINT16* handle) {
  if (*handle) sync_CloseStore(*handle);
  *handle = 0;
}

void ClosePim() {
  if (sync_client_cb.store == SYNC_NO_STORE) return;
  sync_OSIF<OsifClClose>("OSIF_CL_Close", sync_client_cb.osif_handle);
  sync_OSIF<OsifClose>("OSIF_Close", sync_client_cb.osif_handle);
  sync_client_cb.store = SYNC_NO_STORE;
  sync_client_cb.osif_handle = 0;
  sync_client_cb.config_changed = false;
}

// ---- the OBEX server callbacks of the connection ----

UINT32 OpenCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerOpen CB");
  tOBEX_RSP_CODE rsp = OBEX_RSP_OK;
  if (p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_TARGET) && p_hdrs->target_count > 0 && p_hdrs->target[0].len > 0) {
    sync_client_cb.command_only = false;
    const tOBEX_BYTES& target = p_hdrs->target[0];
    if (target.len < SYNC_TARGET_LEN || target.p_value == nullptr ||
        std::memcmp(target.p_value.get(), kTarget, SYNC_TARGET_LEN) != 0)
      rsp = OBEX_RSP_SERVICE_UNAVAILABLE;
  } else {
    sync_client_cb.command_only = true;
  }
  if (p_hdrs != nullptr) OBEX_ClearHeaders(p_hdrs, OBEX_HF_TARGET, TRUE);
  // One phone at a time: a second connection must not take over the first one's session.
  const bool busy = sync_client_cb.session != 0 && sync_client_cb.session != session;
  if (rsp == OBEX_RSP_OK && busy) {
    SYNC_TRACE_WARNING("SYNC:  A phone is already connected; refusing another");
    rsp = OBEX_RSP_SERVICE_UNAVAILABLE;
  }
  if (!busy) {
    sync_client_cb.session = session;
    // What one packet to the phone carries, less room for the response's own headers.
    const UINT32 packet = std::min<UINT32>(mtu, OBEX_MAX_PACKET_LEN);
    sync_client_cb.block_size = packet > 64 ? std::min<UINT32>(SYNC_BODY_SIZE, packet - 32u) : 32u;
  }
  if (rsp == OBEX_RSP_OK) {
    if (SYNC_IsServerActive()) {
      rsp = OBEX_RSP_SERVICE_UNAVAILABLE;
    } else {
      const PORT_HANDLE port = OBEX_GetServerPortHandle(server, session);
      if (port == 0) SYNC_TRACE_ERROR("SYNC OBEXServerOpenCB: Could not get RFCOMM handle");
      UINT16 lcid = 0;
      std::memset(sync_client_cb.peer, 0, sizeof sync_client_cb.peer);
      PORT_CheckConnection(port, sync_client_cb.peer, &lcid);
      if (sync_client_cb.p_connect != nullptr && sync_client_cb.p_connect(sync_client_cb.peer, port) == 0)
        rsp = OBEX_RSP_FORBIDDEN;
      const tOBEX_STATUS status = OBEX_SetServerTimeouts(server, session, 0, kIdleTimeout);
      if (status != OBEX_SUCCESS)
        SYNC_TRACE_ERROR("SYNC:  OBEX_SetServerTimeouts() failed, returned %s", OBEX_ErrText(status));
    }
  }
  OBEX_FreeHeaders(p_hdrs);
  auto* who = static_cast<BYTE*>(OBEX_AllocBuf(SYNC_TARGET_LEN));
  if (who == nullptr) {
    // A non-zero return would take the whole server down: the phone is refused instead.
    SYNC_TRACE_ERROR("SYNC:  Unable to get a buffer in 'sync_OBEXServerOpenCB'");
    if (!busy) sync_client_cb.session = 0;
    GOEP_OpenCnf(server, session, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr, 0, kAnswerMtu, nullptr);
    return 0;
  }
  std::memcpy(who, kTarget, SYNC_TARGET_LEN);
  const tOBEX_STATUS status = GOEP_OpenCnf(server, session, rsp, who, SYNC_TARGET_LEN, kAnswerMtu, nullptr);
  if (busy) return 0;
  // A refused phone is gone at once: the server goes on waiting rather than counting it as a
  // session in progress (which would hold off the PC's own synchronisations).
  if (rsp != OBEX_RSP_OK) {
    sync_client_cb.session = 0;
    return 0;
  }
  if (status == OBEX_SUCCESS) sync_SendMessage(SYNC_CLNT_EVENT_SERVER_FOUND, 0);
  return 0;
}

UINT32 SetPathCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 /*backup*/, UINT8 /*create*/, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerSetPath CB");
  OBEX_FreeHeaders(p_hdrs);
  OBEX_SetpathCnf(server, session, 1, OBEX_RSP_FORBIDDEN, nullptr);
  return 0;
}

UINT32 AbortCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerAbort CB");
  OBEX_FreeHeaders(p_hdrs);
  // The phone waits for the answer to its ABORT; its disconnect is still reported.
  OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  if (session != sync_client_cb.session) return 0;
  sync_client_cb.aborted = session;
  sync_SendMessage(SYNC_CLNT_EVENT_DISCONNECTED, 0);
  return 0;
}

UINT32 CloseCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerClose CB");
  const bool ours = session == sync_client_cb.session;
  const bool aborted = session != 0 && session == sync_client_cb.aborted;
  if (aborted) sync_client_cb.aborted = 0;
  if (ours) sync_SendMessage(SYNC_CLNT_EVENT_DISCONNECTED, 0);
  const tOBEX_STATUS status = OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  OBEX_FreeHeaders(p_hdrs);
  if ((ours || aborted) && sync_client_cb.p_close != nullptr) sync_client_cb.p_close(status);
  return 0;
}

const tOBEX_SERVER_CALLBACKS kCallbacks = {
    OpenCB,  SetPathCB, sync_OBEXServerPutCB, sync_OBEXServerCreateCB, sync_OBEXServerDeleteCB, sync_OBEXServerGetCB,
    AbortCB, CloseCB};

// ---- state actions ----

void WatchdogExpired(GKI_TIMER_ENTRY* /*p_tle*/) {
  SYNC_TRACE("sync:   timer expired...");
  sync_SendMessage(SYNC_CLNT_EVENT_TIMEOUT, 0);
}

UINT16 Initialize(UINT32 /*data*/) {
  SYNC_TRACE("SYNC:  sync_Initialize");
  const tOBEX_STATUS status =
      OBEX_ServerRegister(TRUE, nullptr, sync_client_cb.scn, &kCallbacks, &sync_client_cb.server);
  if (status != OBEX_SUCCESS) {
    SYNC_TRACE_ERROR("SYNC:  Register Server returns %s", OBEX_ErrText(status));
    sync_client_cb.server = 0;
    return SYNC_CLNT_STATE_STOP;
  }
  return SYNC_CLNT_STATE_WAIT;
}

UINT16 ServerFound(UINT32 /*data*/) {
  SYNC_TRACE("SYNC:  sync_ServerFound");
  sync_InitStores(SYNC_ENGINE_IRMC_CLIENT);
  sync_client_cb.device_info = sync_client_cb.info_log = sync_client_cb.temp = 0;
  sync_client_cb.sending = false;
  sync_ResetWatchdog();
  return kDefault;
}

UINT16 Disconnect(UINT32 /*data*/) {
  SYNC_TRACE("SYNC:  sync_Disconnect");
  ClosePim();
  sync_CloseTemp();
  sync_client_cb.putting = false;
  CloseHandle16(&sync_client_cb.device_info);
  CloseHandle16(&sync_client_cb.info_log);
  std::memset(sync_client_cb.sat, 0, sizeof sync_client_cb.sat);
  sync_client_cb.local_anchor = tSYNC_ANCHOR{};
  sync_client_cb.session = 0;
  BTU_StopAppTimer(&sync_client_cb.watchdog);
  if (sync_client_cb.state == SYNC_CLNT_STATE_COMMAND && sync_client_cb.p_command != nullptr)
    sync_client_cb.p_command(sync_client_cb.command_types);
  return kDefault;
}

UINT16 Stop(UINT32 /*data*/) {
  SYNC_TRACE("SYNC:  sync_Stop");
  BTU_DeregisterEventHandler(kEventClass);
  return kDefault;
}

UINT16 Timeout(UINT32 /*data*/) {
  SYNC_TRACE("SYNC:  sync_Timeout");
  sync_ResetWatchdog();
  return kDefault;
}

UINT16 OwnerAnswer(UINT32 data) {
  auto* answer = static_cast<tSYNC_OWNER_ANSWER*>(GKI_area_address(data));
  if (answer == nullptr) return kDefault;
  sync_SendOwnerAnswer(*answer);
  return kDefault;
}

using Action = UINT16 (*)(UINT32 data);
struct Cell {
  Action action;
  UINT16 next;
};

// The action and default next state of a state and event; a null action: nothing happens.
Cell CellOf(UINT16 state, UINT16 event) {
  const bool working =
      state == SYNC_CLNT_STATE_WAIT || state == SYNC_CLNT_STATE_PROCESS || state == SYNC_CLNT_STATE_COMMAND;
  switch (event) {
    case SYNC_CLNT_EVENT_INITIALIZE:
      if (state == SYNC_CLNT_STATE_INIT) return {Initialize, kDefault};
      break;
    case SYNC_CLNT_EVENT_SERVER_FOUND:
      if (state == SYNC_CLNT_STATE_WAIT) return {ServerFound, SYNC_CLNT_STATE_PROCESS};
      break;
    case SYNC_CLNT_EVENT_REQUEST_DATA:
      if (state == SYNC_CLNT_STATE_PROCESS) return {sync_RequestData, SYNC_CLNT_STATE_PROCESS};
      break;
    case SYNC_CLNT_EVENT_RESPONSE_DATA:
      if (state == SYNC_CLNT_STATE_PROCESS) return {irmc_server::sync_ResponseData, kDefault};
      break;
    case SYNC_CLNT_EVENT_DISCONNECTED:
      if (working) return {Disconnect, SYNC_CLNT_STATE_WAIT};
      break;
    case SYNC_CLNT_EVENT_STOPPED:
      if (working) return {Stop, SYNC_CLNT_STATE_INIT};
      break;
    case SYNC_CLNT_EVENT_TIMEOUT:
      if (working) return {Timeout, kDefault};
      break;
    case SYNC_CLNT_EVENT_OWNER_ANSWER:
      if (state == SYNC_CLNT_STATE_PROCESS) return {OwnerAnswer, kDefault};
      break;
    default: break;
  }
  return {nullptr, kDefault};
}

// What an event whose cell has no action leaves behind: a GET's header set, unanswered, and the
// owner answer's buffer. The request is refused so that the phone does not wait for ever.
void DropUnhandled(UINT16 event, UINT32 data) {
  if (event == SYNC_CLNT_EVENT_REQUEST_DATA) {
    OBEX_FreeHeaders(static_cast<tOBEX_HEADERS*>(GKI_area_address(data)));
    if (sync_client_cb.server != 0 && sync_client_cb.session != 0)
      OBEX_GetCnf(sync_client_cb.server, sync_client_cb.session, 0, OBEX_RSP_INTERNAL_SERVER_ERROR, 1, nullptr);
  } else if (event == SYNC_CLNT_EVENT_RESPONSE_DATA) {
    if (sync_client_cb.server != 0 && sync_client_cb.session != 0)
      GOEP_PutCnf(sync_client_cb.server, sync_client_cb.session, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
  }
}

void EventHandler(BT_HDR* p_msg) {
  const UINT16 event = p_msg->event;
  UINT32 data = 0;
  std::memcpy(&data, p_msg + 1, sizeof data);
  GKI_freebuf(p_msg);
  SYNC_TRACE("SYNC:  State: %s", sync_ClientStateName(sync_client_cb.state));
  SYNC_TRACE("       Event: %s", sync_ClientEventName(event));
  const Cell cell = CellOf(sync_client_cb.state, event);
  if (cell.action == nullptr) {
    DropUnhandled(event, data);
  } else {
    UINT16 next = cell.action(data);
    if (next == kDefault) next = cell.next;
    if (next != kDefault) sync_client_cb.state = next;
  }
  if (event == SYNC_CLNT_EVENT_OWNER_ANSWER) GKI_freebuf(GKI_area_address(data));
  SYNC_TRACE("SYNC:  Next State: %s", sync_ClientStateName(sync_client_cb.state));
}

}  // namespace

// ---- shared helpers ----

bool sync_RefuseStray(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs, tSYNC_REQUEST request) {
  if (session != 0 && session == sync_client_cb.session) return false;
  SYNC_TRACE_WARNING("SYNC:  Request on a session the server does not hold; refused");
  OBEX_FreeHeaders(p_hdrs);
  switch (request) {
    case tSYNC_REQUEST::kGet: OBEX_GetCnf(server, session, 0, OBEX_RSP_INTERNAL_SERVER_ERROR, 1, nullptr); break;
    case tSYNC_REQUEST::kPut: OBEX_PutCnf(server, session, 0, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr); break;
    case tSYNC_REQUEST::kDelete: OBEX_DeleteCnf(server, session, 0, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr); break;
    case tSYNC_REQUEST::kCreate: OBEX_CreateCnf(server, session, 0, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr); break;
  }
  return true;
}

void sync_ResetWatchdog() {
  SYNC_TRACE("SYNC:  sync_ResetWatchdog");
  if (BTU_StartAppTimer(&sync_client_cb.watchdog, SYNC_WATCHDOG_TIMER_TYPE, sync_client_cb.watchdog_seconds,
                        WatchdogExpired) == BTU_APP_TIMER_NO_SLOT)
    SYNC_TRACE_ERROR("SYNC:  Unable to start the watchdog timer");
}

DWORD sync_LuidItem(const char* luid) {
  const std::size_t n = std::strlen(luid);
  if (n == 0 || n > 9 || std::strspn(luid, "0123456789") != n) return 0;
  return static_cast<DWORD>(std::strtoul(luid, nullptr, 10));
}

tOBEX_RSP_CODE sync_OpenOSIF(UINT16 store) {
  if (store == SYNC_NO_STORE || store == sync_client_cb.store) return OBEX_RSP_OK;
  static const BYTE kFlags[] = {SYNC_DATATYPE_PHONEBOOK, SYNC_DATATYPE_CALENDAR, SYNC_DATATYPE_NOTES,
                                SYNC_DATATYPE_MESSAGES,  SYNC_DATATYPE_MESSAGES, SYNC_DATATYPE_MESSAGES};
  if (store >= std::size(kFlags) || !(sync_client_cb.data_types & kFlags[store])) {
    SYNC_TRACE_ERROR("       Error - Datatype (%s) is not implemented", sync_StoreName(store));
    return OBEX_RSP_NOT_IMPLEMENTED;
  }
  SYNC_TRACE("SYNC:  sync_OpenOSIF is opening PIM interface");
  ClosePim();
  WORD handle = 0;
  DWORD changed = 0;
  DWORD status = sync_OSIF<OsifOpen>("OSIF_Open", static_cast<DWORD>(store), &handle);
  if (status == OSIF_OK) {
    WCHAR folder[MAX_PATH] = {};
    if (sync_OSIF<OsifGetCfgFolder>("OSIF_GetCfgFolder", static_cast<DWORD>(store), folder,
                                         static_cast<DWORD>(MAX_PATH), &changed) == OSIF_OK)
      sync_OSIF<OsifSetFolder>("OSIF_SetFolder", handle, static_cast<LPCWSTR>(folder));
    status = sync_OSIF<OsifClOpen>("OSIF_CL_Open", handle, static_cast<DWORD>(255),
                                        sync_client_cb.config_folder.c_str());
    if (status != OSIF_OK) {
      SYNC_TRACE_ERROR("       Error opening Change Log - %s", sync_OSIF_CodeToString(status));
      sync_OSIF<OsifClose>("OSIF_Close", handle);
    }
  } else {
    SYNC_TRACE_ERROR("       Error opening OSIF - %s", sync_OSIF_CodeToString(status));
  }
  CloseHandle16(&sync_client_cb.info_log);
  if (status != OSIF_OK) return OBEX_RSP_INTERNAL_SERVER_ERROR;
  sync_client_cb.store = store;
  sync_client_cb.osif_handle = handle;
  sync_client_cb.config_changed = changed != 0;
  const DWORD anchor =
      sync_OSIF<OsifClGetCurrentAnchor>("OSIF_CL_GetCurrentAnchor", handle, &sync_client_cb.local_anchor);
  if (anchor != OSIF_OK) {
    SYNC_TRACE_ERROR("       Error getting current anchor - %s", sync_OSIF_CodeToString(anchor));
    sync_client_cb.local_anchor = tSYNC_ANCHOR{};
  }
  return OBEX_RSP_OK;
}

tOBEX_RSP_CODE sync_CheckMaxChangeCounter(tOBEX_HEADERS* p_hdrs) {
  if (p_hdrs == nullptr) return OBEX_RSP_OK;
  for (UINT32 i = 0;; ++i) {
    const tOBEX_TRIPLET* param = OBEX_GetAppParam(p_hdrs, i);
    if (param == nullptr) return OBEX_RSP_OK;
    if (param->tag != 0x11) continue;
    char text[16] = {};
    if (param->p_value != nullptr)
      std::memcpy(text, param->p_value.get(), std::min<std::size_t>(param->len, sizeof text - 1));
    const long expected = std::strtol(text, nullptr, 10);
    if (expected < static_cast<long>(sync_client_cb.local_anchor.changeCounter)) {
      SYNC_TRACE_WARNING("SYNC:  Maximum Expected Change Counter=%d (Current CC=%d)", static_cast<int>(expected),
                         static_cast<int>(sync_client_cb.local_anchor.changeCounter));
      return SYNC_RSP_CONFLICT;
    }
    return OBEX_RSP_OK;
  }
}

// ---- entry points ----

tSYNC_ERROR SYNC_StartClient(UINT16 watchdog_seconds, BYTE scn, LPCWSTR client_folder, LPCWSTR config_folder,
                             BYTE data_types, tSYNC_CONNECT_CBACK p_connect, tSYNC_CLIENT_CLOSE_CBACK p_close,
                             tSYNC_COMMAND_CBACK p_command, tSYNC_OWNER_CBACK p_owner) {
  SYNC_TRACE("SYNC:  SYNC_StartClient called");
  TraceDataTypes(data_types);
  // A server whose registration failed (STOP) may be started again.
  const UINT16 state = sync_client_cb.state;
  if (state != SYNC_CLNT_STATE_INIT && state != SYNC_CLNT_STATE_STOP) return SYNC_ERR_ALREADY_STARTED;
  sync_client_cb.state = SYNC_CLNT_STATE_INIT;
  sync_client_cb.watchdog_seconds = watchdog_seconds;
  sync_client_cb.watchdog = GKI_TIMER_ENTRY{};
  sync_client_cb.scn = scn;
  sync_client_cb.data_types = data_types;
  sync_client_cb.command_types = 0;
  std::memset(sync_client_cb.peer, 0, sizeof sync_client_cb.peer);
  sync_client_cb.folder = FolderArgument(client_folder);
  sync_client_cb.config_folder = FolderArgument(config_folder);
  sync_client_cb.p_connect = p_connect;
  sync_client_cb.p_close = p_close;
  sync_client_cb.p_command = p_command;
  sync_client_cb.p_owner = p_owner;
  sync_client_cb.server = sync_client_cb.session = sync_client_cb.aborted = 0;
  sync_client_cb.block_size = SYNC_BODY_SIZE;
  sync_client_cb.store = SYNC_NO_STORE;
  sync_client_cb.osif_handle = 0;
  sync_client_cb.local_anchor = tSYNC_ANCHOR{};
  std::memset(sync_client_cb.sat, 0, sizeof sync_client_cb.sat);
  sync_client_cb.command_only = false;
  sync_client_cb.device_info = sync_client_cb.info_log = sync_client_cb.temp = 0;
  sync_client_cb.sending = false;
  sync_client_cb.putting = false;
  sync_client_cb.temp_path = sync_FilePath(sync_client_cb.folder, "temp.txt");
  sync_client_cb.luid[0] = 0;
  BTU_RegisterEventHandler(kEventClass, EventHandler);
  sync_SendMessage(SYNC_CLNT_EVENT_INITIALIZE, 0);
  return SYNC_ERR_NONE;
}

tSYNC_ERROR SYNC_StopClient() {
  SYNC_TRACE("SYNC:  SYNC_StopClient called");
  sync_SendMessage(SYNC_CLNT_EVENT_DISCONNECTED, 0);
  sync_SendMessage(SYNC_CLNT_EVENT_STOPPED, 0);
  if (sync_client_cb.server != 0) {
    OBEX_ServerUnregister(sync_client_cb.server);
    sync_client_cb.server = 0;
  }
  return SYNC_ERR_NONE;
}

BOOLEAN SYNC_IsClientProcessing() { return sync_client_cb.state == SYNC_CLNT_STATE_PROCESS ? 1 : 0; }

void SYNC_ResetDatatypes(BYTE data_types) {
  SYNC_TRACE("SYNC:  SYNC_ResetDatatypes called");
  if (sync_client_cb.state != SYNC_CLNT_STATE_WAIT) return;
  TraceDataTypes(data_types);
  sync_client_cb.data_types = data_types;
}

void SYNC_HandleOwnerRequest(BYTE request, BYTE answer, LPCWSTR file) {
  SYNC_TRACE("SYNC:  SYNC_HandleOwnerRequest called");
  SYNC_TRACE("       request=%s", sync_OwnerRequestName(request));
  SYNC_TRACE("       response=%s", sync_OwnerResponseName(answer));
  SYNC_TRACE("       File=%S", file ? file : u"");
  auto* record = static_cast<tSYNC_OWNER_ANSWER*>(GKI_getbuf(sizeof(tSYNC_OWNER_ANSWER)));
  if (record == nullptr) {
    SYNC_TRACE_ERROR("SYNC:  Unable to get a buffer in 'SYNC_HandleOwnerRequest'");
    return;
  }
  std::memset(record, 0, sizeof *record);
  record->request = request;
  record->answer = answer;
  if (file != nullptr) {
    const std::u16string path(file);
    std::memcpy(record->file, path.c_str(), std::min<std::size_t>(path.size(), MAX_PATH - 1) * sizeof(WCHAR));
  }
  sync_SendMessage(SYNC_CLNT_EVENT_OWNER_ANSWER, GKI_area_offset(record));
}

}  // namespace tarnwell
