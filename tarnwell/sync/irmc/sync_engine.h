// The sync engine (the PC drives): its one state record and the steps its state actions share.
// The entry points are in irmc_engines.h; the state machine, the OBEX session and the per-store
// sequence in sync_engine_states.*; the change analysis in sync_changes.*; the object transfers
// and the sync table's upkeep in sync_transfer.*. Everything here runs on the BTU task, but for
// the few fields the entry points touch (atomic).
#pragma once

#include <atomic>
#include <string>

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/stack/bt_types.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/sync/irmc/irmc_engines.h"
#include "tarnwell/sync/sync_files.h"

namespace tarnwell {

// States (sync_ServerStateName).
enum : UINT16 {
  SYNC_STATE_INIT = 0,
  SYNC_STATE_PROCESS = 1,
  SYNC_STATE_CONFLICT = 2,
  SYNC_STATE_FAST_SYNC = 3,
  SYNC_STATE_SLOW_SYNC = 4,
  SYNC_STATE_DEVICE_SYNC = 5,
  SYNC_STATE_COMPLETE = 6,
  SYNC_STATE_STOP = 7,
  SYNC_STATE_COUNT = 8,
  SYNC_STATE_KEEP = 0xFFFF,  // an action's answer: the cell's default next state
};

// Events of class 0x3100 (sync_ServerEventName), posted with sync_SendMessage.
enum : UINT16 {
  SYNC_SRVR_EVENT_INITIALIZE = 0x3100,
  SYNC_SRVR_EVENT_CLIENT_FOUND = 0x3101,
  SYNC_SRVR_EVENT_REQUEST_DATA = 0x3102,
  SYNC_SRVR_EVENT_RESPONSE_DATA = 0x3103,  // 0, or the OBEX answer 0x44
  SYNC_SRVR_EVENT_UPDATE_COMPLETE = 0x3104,
  SYNC_SRVR_EVENT_SYNC_COMPLETE = 0x3105,
  SYNC_SRVR_EVENT_DISCONNECTED = 0x3106,
  SYNC_SRVR_EVENT_TIMEOUT = 0x3107,
  SYNC_SRVR_EVENT_RESOLVE_CONFLICT = 0x3108,     // a decision record
  SYNC_SRVR_EVENT_DELETE_CONFIRMATION = 0x3109,  // a decision record
  SYNC_SRVR_EVENT_AUTH_DATA = 0x310A,            // the SyncML server engine's credentials from the user
};
inline constexpr UINT16 SYNC_SRVR_EVENT_CLASS = 0x3100;

// The last request sent to the phone.
enum : UINT8 {
  SYNC_REQ_NONE = 0,
  SYNC_REQ_CHANGE_LOG = 1,
  SYNC_REQ_CHANGE_COUNTER = 2,
  SYNC_REQ_OBJECT = 3,
  SYNC_REQ_INFO_LOG = 4,
  SYNC_REQ_DEVICE_INFO = 5,
};

// A decision record: the decision and its apply-to-all flag, posted in the data word of
// RESOLVE_CONFLICT and DELETE_CONFIRMATION (the word cannot carry a pointer on every platform).
struct tSYNC_DECISION_RECORD {
  BYTE decision;
  BYTE apply_to_all;
};
inline UINT32 sync_DecisionWord(BYTE decision, bool apply_to_all) {
  return decision | (apply_to_all ? 0x100u : 0u);
}
inline tSYNC_DECISION_RECORD sync_DecisionOf(UINT32 word) {
  return {static_cast<BYTE>(word & 0xFF), static_cast<BYTE>((word >> 8) & 1)};
}

// The word of the DISCONNECTED that SYNC_StopServer posts: it names the session the stop was meant
// for, so that a stop that finds the engine idle ends no session started before its event is
// handled. Every other DISCONNECTED carries 0.
inline constexpr UINT32 SYNC_STOP_MARK = 0x80000000u;
inline UINT32 sync_StopWord(UINT32 run) { return SYNC_STOP_MARK | (run & ~SYNC_STOP_MARK); }
inline bool sync_StopIsStale(UINT32 word, UINT32 run) {
  return (word & SYNC_STOP_MARK) != 0 && word != sync_StopWord(run);
}

// A change-log action in upper case ('m' acts as 'M').
inline char sync_UpperAction(char action) { return action >= 'a' && action <= 'z' ? static_cast<char>(action - 32) : action; }

inline constexpr UINT32 SYNC_LINE_SIZE = 272;      // a pool-2 line buffer
inline constexpr UINT32 SYNC_BIG_SIZE = 64064;     // a pool-3 buffer
inline constexpr UINT32 SYNC_LUID_SIZE = 513;      // a LUID or local id read from a table
inline constexpr UINT32 SYNC_GET_SECONDS = 180;    // logs, counters, information, single objects
inline constexpr UINT32 SYNC_STORE_SECONDS = 3600; // a whole store

struct tSYNC_SERVER_CB {
  UINT16 state = SYNC_STATE_INIT;
  // Set by SYNC_StartServer, cleared when the engine is idle again (its handler removed).
  std::atomic<bool> started{false};
  // The number of the session SYNC_StartServer started last (0 before the first); kept across
  // sessions.
  std::atomic<UINT32> run{0};

  tSYNC_STORE_TYPE stores[4] = {};
  int store_count = 0;
  int store_index = -1;
  tSYNC_STORE_TYPE store = SYNC_STORE_PHONEBOOK;
  WORD pim = 0;            // the object store's handle
  bool pim_open = false;

  UINT8 request = SYNC_REQ_NONE;
  UINT8 delete_phase = 0;
  std::atomic<bool> aborted{false};
  std::atomic<tSYNC_ERROR> error{SYNC_ERR_NONE};
  UINT32 done = 0;
  UINT32 total = 0;

  // SYNC_StartServer's arguments.
  BYTE scn = 0;
  BD_ADDR bd_addr = {};
  UINT16 reserved = 0;
  BYTE backup = 0;
  std::u16string backup_folder;
  std::u16string folder;         // F
  std::u16string config_folder;
  std::atomic<tSYNC_OPEN_CBACK> p_open{nullptr};
  std::atomic<tSYNC_CLOSE_CBACK> p_close{nullptr};
  std::atomic<tSYNC_PROGRESS_CBACK> p_progress{nullptr};
  tSYNC_CONFLICT_CBACK p_conflict = nullptr;
  tSYNC_DELETE_CBACK p_delete = nullptr;
  tSYNC_AUTH_CBACK p_auth = nullptr;

  tOBEX_HANDLE client = 0;
  tOBEX_HANDLE session = 0;
  bool opened = false;  // the phone answered CONNECT with success

  tSYNC_ANCHOR local_anchor = {};
  tSYNC_ANCHOR device_anchor = {};
  char local_did[26] = {};
  char sat[3] = {};
  bool config_changed = false;

  UINT16 sync_table = 0;
  UINT16 device_log = 0;
  UINT16 local_log = 0;
  UINT16 temp = 0;
  std::u16string temp_path;

  std::string luid;       // the current LUID
  std::string local_id;   // the current local id
  char action = 0;        // the current change-log action
  bool skip_answer = false;  // the phone's answer named a LUID no table may hold

  char conflict_local_action = 0;
  char conflict_remote_action = 0;
  std::string conflict_id;
  std::string conflict_luid;
  BYTE delete_side = 0;
  std::string delete_id;
  std::string delete_luid;
};

tSYNC_SERVER_CB& sync_cb();

inline constexpr tSYNC_ENGINE kSyncEngine = SYNC_ENGINE_IRMC_SERVER;

const char* sync_ServerStateName(UINT16 state);
const char* sync_ServerEventName(UINT16 event);
void sync_ServerEventHandler(BT_HDR* p_msg);

// Sets the error word and posts DISCONNECTED.
void sync_Fail(tSYNC_ERROR error);
// "Unable to get a buffer in '<step>'", error 2, DISCONNECTED.
void sync_NoBuffer(const char* step);

// A GKI buffer of a pool for the life of a step; null when the pool is empty.
class SyncBuffer {
 public:
  explicit SyncBuffer(UINT8 pool);
  ~SyncBuffer();
  SyncBuffer(const SyncBuffer&) = delete;
  SyncBuffer& operator=(const SyncBuffer&) = delete;
  char* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  UINT32 size() const { return size_; }

 private:
  char* p_ = nullptr;
  UINT32 size_ = 0;
};

// Store files of the engine's folder.
UINT16 sync_OpenFile(std::string_view name, UINT16 mode);
std::string sync_StoreFile(const char* suffix);  // "<short name><suffix>" of the current store
void sync_CloseHandle(UINT16* handle);
void sync_CloseStores();  // the sync table, both logs and the temporary file
// Closes any temporary file and opens F/name in the mode as the new one.
bool sync_OpenTemp(std::string_view name, UINT16 mode);

// Names on the wire.
std::u16string sync_ObjectName(const std::string& luid);
std::u16string sync_StoreObjectName();
std::u16string sync_LogName(const char* file);  // "telecom/<path>/luid/<file>"
std::u16string sync_InfoLogName();

// OBEX requests (sync_engine_states.cpp).
void sync_GOEPGetReq(const std::u16string& name, UINT32 seconds);
void sync_GOEPPutReq(const std::u16string* name);

// Progress: one more done, reported.
void sync_Progress();
void sync_ReportProgress();

// The next store, or the end of the session (sync_engine_states.cpp).
UINT16 sync_SynchronizeStore();

// Sync-table upkeep: deletes in place the entry found by the last look-up (the file stands just
// behind it), given its id and LUID.
void sync_DeleteFoundEntry(const std::string& id, const std::string& luid);
// Deletes in place the first entry whose value is the LUID; false when there is none.
bool sync_DeleteEntryOfLuid(const std::string& luid);
// The entry's LUID of a local id ("" when none or dots only), leaving the table behind it.
bool sync_LuidOf(const std::string& id, std::string* luid);
bool sync_IdOf(const std::string& luid, std::string* id);

// The UTF-8 name (at most 260 bytes) of a local object; false when it cannot be read.
bool sync_LocalObjectName(const std::string& id, std::string* name);

// Change analysis (sync_changes.cpp).
UINT16 sync_ResponseData(UINT32 data);
UINT16 sync_ConflictDecision(UINT32 data);
UINT16 sync_DeleteDecision(UINT32 data);

// Transfers (sync_transfer.cpp).
UINT16 sync_FastSyncContinue();
UINT16 sync_FastResponse(UINT32 data);
UINT16 sync_SlowSyncStart();
UINT16 sync_SlowResponse(UINT32 data);
UINT16 sync_DeviceSyncStart();
UINT16 sync_DeviceResponse(UINT32 data);

}  // namespace tarnwell
