// The IrMC server (the phone drives): what its sources share. One process-wide record, touched
// by the entry points only while the server is idle (INIT) and otherwise only on the BTU task,
// in the event handler of class 0x3400 and in the OBEX server callbacks.
#pragma once

#include <atomic>
#include <string>

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/stack/gki_timer_list.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/sync/irmc/irmc_engines.h"
#include "tarnwell/sync/irmc/irmc_server_names.h"
#include "tarnwell/sync/sync_files.h"

namespace tarnwell {

// States.
inline constexpr UINT16 SYNC_CLNT_STATE_INIT = 0;
inline constexpr UINT16 SYNC_CLNT_STATE_WAIT = 1;
inline constexpr UINT16 SYNC_CLNT_STATE_PROCESS = 2;
inline constexpr UINT16 SYNC_CLNT_STATE_COMMAND = 3;
inline constexpr UINT16 SYNC_CLNT_STATE_STOP = 4;

// Events of class 0x3400.
inline constexpr UINT16 SYNC_CLNT_EVENT_INITIALIZE = 0x3400;
inline constexpr UINT16 SYNC_CLNT_EVENT_SERVER_FOUND = 0x3401;
inline constexpr UINT16 SYNC_CLNT_EVENT_REQUEST_DATA = 0x3402;   // data: the GET's header set
inline constexpr UINT16 SYNC_CLNT_EVENT_RESPONSE_DATA = 0x3403;  // data: object type of the PUT
inline constexpr UINT16 SYNC_CLNT_EVENT_DISCONNECTED = 0x3406;
inline constexpr UINT16 SYNC_CLNT_EVENT_STOPPED = 0x3407;
inline constexpr UINT16 SYNC_CLNT_EVENT_TIMEOUT = 0x3409;
// The user's answer to an owner-card request, brought to the BTU task (data: a GKI buffer
// holding a tSYNC_OWNER_ANSWER).
inline constexpr UINT16 SYNC_CLNT_EVENT_OWNER_ANSWER = 0x340A;

// OBEX answers the server gives that the engine's list does not name.
inline constexpr tOBEX_RSP_CODE SYNC_RSP_METHOD_NOT_ALLOWED = 0x45;
inline constexpr tOBEX_RSP_CODE SYNC_RSP_CONFLICT = 0x49;

inline constexpr UINT16 SYNC_NO_STORE = 255;
inline constexpr UINT16 SYNC_WATCHDOG_TIMER_TYPE = 16;
inline constexpr UINT32 SYNC_BODY_SIZE = 64064;  // the most one answer carries
inline constexpr int SYNC_TARGET_LEN = 9;        // "IRMC-SYNC"

struct tSYNC_OWNER_ANSWER {
  BYTE request;
  BYTE answer;
  WCHAR file[MAX_PATH];
};

struct tSYNC_CLIENT_CB {
  std::atomic<UINT16> state{SYNC_CLNT_STATE_INIT};
  UINT16 watchdog_seconds = 0;
  GKI_TIMER_ENTRY watchdog{};
  BYTE scn = 0;
  BYTE data_types = 0;     // the stores this side implements
  BYTE command_types = 0;  // asked for by the last sync command
  BYTE peer[6] = {};
  std::u16string folder;         // F
  std::u16string config_folder;  // handed to the object store's change log
  tSYNC_CONNECT_CBACK p_connect = nullptr;
  tSYNC_CLIENT_CLOSE_CBACK p_close = nullptr;
  tSYNC_COMMAND_CBACK p_command = nullptr;
  tSYNC_OWNER_CBACK p_owner = nullptr;

  tOBEX_HANDLE server = 0;
  tOBEX_HANDLE session = 0;            // 0: no phone
  tOBEX_HANDLE aborted = 0;            // a phone whose exchange an ABORT ended, still to be told closed
  UINT32 block_size = SYNC_BODY_SIZE;  // body bytes per answer, bounded by the peer's packet size

  UINT16 store = SYNC_NO_STORE;  // the open PIM store
  WORD osif_handle = 0;
  tSYNC_ANCHOR local_anchor{};
  bool config_changed = false;  // the object store's folder changed since last asked
  char sat[3] = {};
  bool command_only = false;  // a connection without Target: only the sync command

  UINT16 device_info = 0;  // store handles
  UINT16 info_log = 0;
  UINT16 temp = 0;
  bool sending = false;  // temp is a file going out in answers to GET
  bool putting = false;  // temp is receiving the body of a PUT
  BYTE put_type = 0;     // the object type its name gave
  std::u16string temp_path;

  char luid[SYNC_LUID_BUFFER] = {};  // of the last name parsed
  BYTE object[platform::hosts::OSIF_OBJECT_BUFFER_SIZE + 8] = {};
};

extern tSYNC_CLIENT_CB sync_client_cb;
inline constexpr tSYNC_ENGINE SYNC_CLIENT_ENGINE = SYNC_ENGINE_IRMC_CLIENT;  // its store set

// ---- irmc_server.cpp ----
enum class tSYNC_REQUEST { kGet, kPut, kDelete, kCreate };
// A request on a session the server does not hold (the phone went on after an ABORT, which ends
// the server's side of the exchange) is refused at once: true, the headers freed and answered.
bool sync_RefuseStray(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs, tSYNC_REQUEST request);
void sync_ResetWatchdog();
// Opens the store's PIM interface: an OBEX answer (0x20, 0x51 not implemented, 0x50 failure).
tOBEX_RSP_CODE sync_OpenOSIF(UINT16 store);
// 0x49 when the request's maximum expected change counter (tag 0x11) is below the local one.
tOBEX_RSP_CODE sync_CheckMaxChangeCounter(tOBEX_HEADERS* p_hdrs);
// A LUID's store item: its number when the LUID is 1 to 9 digits, else 0 (no item).
DWORD sync_LuidItem(const char* luid);

// ---- irmc_server_reads.cpp ----
UINT32 sync_OBEXServerGetCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* p_hdrs);
UINT16 sync_RequestData(UINT32 data);
// Answers a GET: with 0x20 the next piece of the file (first: from its start), else the answer alone.
void sync_GOEP_GetCnf(tOBEX_RSP_CODE rsp, UINT16 handle, bool first);
void sync_CloseTemp();
// The owner's card of a GET of 0.vcf, once the user answered (on the BTU task).
void sync_SendOwnerAnswer(const tSYNC_OWNER_ANSWER& answer);

// ---- irmc_server_writes.cpp ----
UINT32 sync_OBEXServerPutCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* p_hdrs);
UINT32 sync_OBEXServerDeleteCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs);
UINT32 sync_OBEXServerCreateCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs);
// The server's action on a received object; the sync engine has an action of the same name.
namespace irmc_server {
UINT16 sync_ResponseData(UINT32 type);
}
// Answers a PUT; with 0x20 and a LUID, the LUID, change counter and time stamp as parameters.
void sync_GOEP_PutCnf(tOBEX_RSP_CODE rsp, const char* luid, const tSYNC_ANCHOR* anchor);

}  // namespace tarnwell
