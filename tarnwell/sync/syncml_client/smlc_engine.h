// The SyncML client engine (the phone drives: the PC is the SyncML client and the OBEX server):
// what its sources share. One process-wide control block, touched by the entry points only while
// the engine is idle (INIT, or WAIT for the data types) and otherwise only on the BTU task, in the
// event handler of class 0x3500 and in the OBEX server callbacks.
#pragma once

#include <atomic>
#include <string>
#include <type_traits>

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/stack/gki_timer_list.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/sync/irmc/irmc_engines.h"
#include "tarnwell/sync/sml_filter.h"
#include "tarnwell/sync/sml_san.h"
#include "tarnwell/sync/sml_sendq.h"
#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {

// States.
inline constexpr UINT16 BTSMLC_STATE_INIT = 0;
inline constexpr UINT16 BTSMLC_STATE_WAIT = 1;
inline constexpr UINT16 BTSMLC_STATE_PACKAGE_0 = 2;
inline constexpr UINT16 BTSMLC_STATE_PACKAGE_1 = 3;
inline constexpr UINT16 BTSMLC_STATE_PACKAGE_2 = 4;
inline constexpr UINT16 BTSMLC_STATE_PACKAGE_3 = 5;
inline constexpr UINT16 BTSMLC_STATE_PACKAGE_4 = 6;
inline constexpr UINT16 BTSMLC_STATE_PACKAGE_5 = 7;
inline constexpr UINT16 BTSMLC_STATE_PACKAGE_6 = 8;
inline constexpr UINT16 BTSMLC_STATE_STOP = 9;
inline constexpr UINT16 BTSMLC_STATE_WAIT_UI = 10;
inline constexpr UINT16 BTSMLC_DEFAULT = 0xFFFF;  // an action's "the entry's default next state"

// Events of class 0x3500, each with one 32-bit value.
inline constexpr UINT16 BTSMLC_EVENT_INITIALIZE = 0x3500;
inline constexpr UINT16 BTSMLC_EVENT_SERVER_FOUND = 0x3501;
inline constexpr UINT16 BTSMLC_EVENT_REQUEST_DATA = 0x3502;   // value: the GET's header set (GKI area offset)
inline constexpr UINT16 BTSMLC_EVENT_RESPONSE_DATA = 0x3503;  // value: 3, a message is in the temp file
inline constexpr UINT16 BTSMLC_EVENT_UPDATE_COMPLETE = 0x3504;
inline constexpr UINT16 BTSMLC_EVENT_SYNC_COMPLETE = 0x3505;
inline constexpr UINT16 BTSMLC_EVENT_DISCONNECTED = 0x3506;
inline constexpr UINT16 BTSMLC_EVENT_STOPPED = 0x3507;
inline constexpr UINT16 BTSMLC_EVENT_AUTH_DATA = 0x3508;
inline constexpr UINT16 BTSMLC_EVENT_TIMEOUT = 0x3509;
inline constexpr UINT32 BTSMLC_MESSAGE_IN_TEMP = 3;

inline constexpr UINT32 BTSMLC_RECEIVE_SIZE = 10000;  // a receive buffer, and the most a message may hold
inline constexpr UINT32 BTSMLC_MAX_MSG_SIZE = 8000;
inline constexpr UINT32 BTSMLC_CHUNK_SIZE = 8000;    // the most one Replace carries of an object
inline constexpr std::size_t BTSMLC_ID_SIZE = 513;   // ids of objects: 512 characters
inline constexpr std::size_t BTSMLC_TEXT_SIZE = 32;  // store names, server URIs, user name, password
inline constexpr std::size_t BTSMLC_NONCE_SIZE = 64;
inline constexpr std::size_t BTSMLC_ANCHOR_SIZE = 19;
inline constexpr UINT32 BTSMLC_LINE_SIZE = 272;  // a line of the change log
inline constexpr UINT16 BTSMLC_WATCHDOG_TIMER_TYPE = 70;
inline constexpr tOBEX_RSP_CODE BTSMLC_RSP_TOO_LARGE = 0x4D;
inline constexpr tOBEX_RSP_CODE BTSMLC_RSP_METHOD_NOT_ALLOWED = 0x45;

inline constexpr char BTSMLC_TYPE_WBXML[] = "application/vnd.syncml+wbxml";
inline constexpr char BTSMLC_TYPE_XML[] = "application/vnd.syncml+xml";
inline constexpr char BTSMLC_DEVINF_WBXML[] = "application/vnd.syncml-devinf+wbxml";
inline constexpr char BTSMLC_DEVINF_XML[] = "application/vnd.syncml-devinf+xml";
inline constexpr char BTSMLC_TYPE_SAN[] = "application/vnd.syncml.ds.notification";
inline constexpr char BTSMLC_OWN_URI[] = "OBEX SyncML Client";

struct tBTSMLC_RECEIVED {
  BYTE data[BTSMLC_RECEIVE_SIZE];
  UINT32 size = 0;
  bool notification = false;  // holds a server-alerted notification, not a SyncML message
};

struct tBTSMLC_CB {
  // Machine.
  std::atomic<UINT16> state{BTSMLC_STATE_INIT};
  UINT16 saved_state = 0;
  UINT16 dump_level = 5;
  UINT16 watchdog_seconds = 0;
  // Set-up.
  bool initialised = false;
  bool instances_open = false;
  // Session.
  bool wbxml = true;
  bool fast_sync = false;
  bool act = true;
  bool rcv_final = true;
  bool snd_final = true;
  bool more_commands = false;
  bool partly_sent = false;
  bool changes_pending = false;
  bool server_source_known = false;
  bool waiting_ui = false;
  bool put_deferred = false;
  bool abort = false;
  bool auth_required = false;
  bool client_accepted = false;
  bool server_accepted = false;
  bool server_sent_cred = false;
  bool auth_retry = false;
  bool md5 = false;
  bool ui_auth_pending = false;
  bool accepted = false;
  bool switch_buffers = false;
  bool notification = false;
  bool message_ended = false;  // the message being processed reached its end
  // Identifiers.
  std::string session_id;
  UINT32 msg_counter = 0;
  UINT32 cmd_counter = 0;
  std::string msg_id;
  std::string cmd_id;
  UINT32 alert_cmd_id = 0;
  std::string last_msg_id;
  std::string last_cmd_id;
  std::string server_uri;     // the phone's LocURI
  std::string server_name;    // the phone's LocName
  std::string server_source;  // its LocURI, ':' made '_'
  std::string current_cmd;
  std::string item_status;
  tOBEX_RSP_CODE rsp = 0x20;
  GKI_TIMER_ENTRY watchdog{};
  // Toolkit.
  tSMLTK_INSTANCE_ID snd = 0, rcv = 0, xlt = 0;
  LONG version = 2;
  tBTSML_SENDQ sendq{};
  const char* syncml_type = BTSMLC_TYPE_WBXML;
  const char* devinf_type = BTSMLC_DEVINF_WBXML;
  // Store.
  BYTE store = 255;
  std::u16string folder, cl_folder, caps_folder;
  std::string store_name;
  std::string server_db_uri;
  std::string accepted_type;
  std::string server_store_uri;
  char local_did[26] = {};
  tBTSML_FILTER filter{};
  DWORD filters[7] = {};
  BYTE data_types = 0;
  // Anchors and authentication.
  tSYNC_ANCHOR local_anchor{};
  UINT32 local_last = 0, local_next = 0;
  std::string device_last, device_next;
  std::string local_nonce, device_nonce;
  std::string user, password;
  std::string server_cred;
  std::string device_id;
  // Objects.
  std::u16string object_path, temp_path;
  UINT32 sent_count = 0, total_count = 0;
  UINT32 max_msg = BTSMLC_MAX_MSG_SIZE, full_threshold = 7000, chunk_limit = 7500;
  tBTSMLC_RECEIVED buffers[2];
  int current = 0;  // the current receive buffer
  UINT16 change_log = 0, map_table = 0, temp_table = 0, temp = 0;
  UINT32 put_bytes = 0;  // bytes of the message being PUT
  std::string cl_id, luid, transfer_id, guid;
  UINT32 obj_length = 0, obj_pos = 0, obj_expected = 0;
  char action = 0;
  WORD osif = 0;
  bool folder_changed = false;
  alignas(platform::hosts::OSIF_OBJECT) BYTE object[platform::hosts::OSIF_OBJECT_BUFFER_SIZE + 8] = {};
  // OBEX.
  BYTE peer[6] = {};
  BYTE scn = 0;
  tOBEX_HANDLE server = 0, session = 0;
  tSYNC_CONNECT_CBACK p_open = nullptr;
  tSYNC_CLIENT_CLOSE_CBACK p_close = nullptr;
  tSYNC_COMMAND_CBACK p_cmd = nullptr;
  tSYNC_OWNER_CBACK p_owner = nullptr;
  tSYNC_AUTH_CBACK p_auth = nullptr;
  // The user's answer, copied on the caller's thread.
  std::string answer_user, answer_password;
};

extern tBTSMLC_CB btsmlc_cb;
inline constexpr tSYNC_ENGINE BTSMLC_ENGINE = SYNC_ENGINE_SYNCML_CLIENT;

// ---- smlc_engine.cpp: machine, watchdog, user ----
// Opens the three toolkit instances (the first time, also starts the toolkit and sets up the
// block); whether they are open.
bool btsmlc_Init();
// The session values of a new connection.
void btsmlc_StartSession();
const char* btsmlc_StateName(UINT16 state);
void btsmlc_ResetWatchdog();
void btsmlc_RequestAuthData();
bool btsmlc_IsTypeImplemented(BYTE store);
// Copies the text cut to size - 1 characters.
std::string btsmlc_Cut(const char* text, std::size_t size);
// The text with every ':' made '_'.
std::string btsmlc_SaveString(const char* text);

// ---- smlc_obex.cpp: OBEX server, message intake ----
UINT16 btsmlc_Initialize(UINT32 value);
UINT16 btsmlc_ResponseData(UINT32 value);
UINT16 btsmlc_RequestData(UINT32 value);
void btsmlc_SetEncoding(bool wbxml);
void btsmlc_SetVersion(LONG version);
UINT16 btsmlc_OnReceivedData(const BYTE* message, UINT32 length, bool process);
UINT16 btsmlc_OnReceivedDataContinue();
UINT16 btsmlc_ReplayMessage();
// Drops what the send and receive instances hold of an unfinished message.
void btsmlc_DropUnfinishedMessages();
void btsmlc_SwitchBuffers();
bool btsmlc_SendData(const BYTE* message, UINT32 length);
tOBEX_STATUS btsmlc_GOEP_PutCnf(tOBEX_RSP_CODE rsp);
void btsmlc_GOEP_GetCnf(tOBEX_RSP_CODE rsp);
void btsmlc_CloseTemp();

// ---- smlc_local.cpp: PIM store, anchors, change log, map table, objects ----
tOBEX_RSP_CODE btsmlc_OpenOSIF(BYTE store);
void btsmlc_CloseOSIF();
void btsmlc_InitStore();
void btsmlc_ReadAnchorLog();
void btsmlc_WriteAnchorLog();
bool btsmlc_CheckSynchType();
void btsmlc_UpdateLocalAnchor(UINT32 counter, const char* time_stamp);
UINT32 btsmlc_BuildLocalChangeLog();
UINT32 btsmlc_ReadLogLine(UINT16 handle, char* line, UINT32 size);
UINT32 btsmlc_GetLogChangeCount();
bool btsmlc_OpenMapTable(bool create, int origin);
void btsmlc_CloseMapTable();
void btsmlc_RemoveMapTable();
bool btsmlc_HaveMapEntries();
void btsmlc_AddMapTableEntry(const std::string& luid, const std::string& guid);
void btsmlc_DeleteMapTableEntry(const char* luid, const char* guid);
bool btsmlc_PurgeMapTable();
bool btsmlc_SaveLocalObject(const std::string& id);
// The next chunk of the object file as a string PCDATA (null when nothing could be read).
tSMLTK_PCDATA* btsmlc_GetObject();
// An object's id in the PIM: its decimal number; 0 (no item) for anything else.
DWORD btsmlc_ItemOf(const std::string& id);
bool btsmlc_HaveServerCapabilities();
bool btsmlc_SaveServerCapabilities(const tSMLTK_ITEM_LIST* items);
std::u16string btsmlc_AnchorLogPath();
std::u16string btsmlc_MapTablePath();
std::u16string btsmlc_ServerCapsPath(bool bad);
std::u16string btsmlc_ClientCapsPath();

// ---- smlc_packages.cpp: outgoing messages ----
void btsmlc_SetMaxMessageSize(UINT32 size);
bool btsmlc_IsMessageFull();
const std::string& btsmlc_NextMsgId();
const std::string& btsmlc_NextCmdId();
tSMLTK_RET btsmlc_StartMessage(tSMLTK_INSTANCE_ID id, bool new_id);
tSMLTK_RET btsmlc_EndMessage(tSMLTK_INSTANCE_ID id, bool final);
void btsmlc_SendMessage(tSMLTK_INSTANCE_ID id);
tSMLTK_RET btsmlc_BuildGetServerCapabilities(tSMLTK_INSTANCE_ID id);
tSMLTK_RET btsmlc_BuildClientAlert(const std::string& target_uri);
UINT16 btsmlc_ProcessLocalChangeLog(bool new_message);
tSMLTK_RET btsmlc_ProcessCapabilities(int purpose);
UINT16 btsmlc_CompleteStateProcessing();
UINT16 btsmlc_OnReceivedSAN(const BYTE* message, UINT32 length);
BYTE btsmlc_getStoreType(const char* uri, const char* ctype);
inline constexpr int BTSMLC_CAPS_RESULTS = 1;
inline constexpr int BTSMLC_CAPS_CHECK = 2;
extern const tSMLTK_CALLBACKS btsmlc_xlt_callbacks;

// Puts a record into a field that the toolkit's constructor may have filled already.
template <class T>
void btsmlc_Set(T*& field, std::type_identity_t<T>* value) {
  if constexpr (std::is_same_v<T, tSMLTK_PCDATA>) smltk_FreePcdata(field);
  else if constexpr (std::is_same_v<T, tSMLTK_PCDATA_LIST>) smltk_FreePcdataList(field);
  else if constexpr (std::is_same_v<T, tSMLTK_LOCATION>) smltk_FreeLocation(field);
  else if constexpr (std::is_same_v<T, tSMLTK_ITEM>) smltk_FreeItem(field);
  else if constexpr (std::is_same_v<T, tSMLTK_ITEM_LIST>) smltk_FreeItemList(field);
  else if constexpr (std::is_same_v<T, tSMLTK_MAP_ITEM>) smltk_FreeMapItem(field);
  else if constexpr (std::is_same_v<T, tSMLTK_MAP_ITEM_LIST>) smltk_FreeMapItemList(field);
  else if constexpr (std::is_same_v<T, tSMLTK_CRED>) smltk_FreeCred(field);
  else if constexpr (std::is_same_v<T, tSMLTK_CHAL>) smltk_FreeChal(field);
  else static_assert(sizeof(T) == 0, "no freer for this record");
  field = value;
}

// ---- smlc_san_unpack.cpp ----
// Unpacks a notification without its 16-byte digest; false when it is not one the client takes.
bool btsmlc_UnpackSAN(const BYTE* data, UINT32 length, tBTSML_SAN* san);

// ---- smlc_commands.cpp: the callbacks of received commands, authentication ----
extern const tSMLTK_CALLBACKS btsmlc_callbacks;
void btsmlc_Abort(int reason);
void btsmlc_SendCmdStatus(const char* code, const std::string& source_ref, const std::string& target_ref);
bool btsmlc_IsClientAuthRequired();
bool btsmlc_IsServerAuthRequired();
bool btsmlc_IsAuthUIRequired();

}  // namespace tarnwell
