// The SyncML server engine (the PC drives, as SyncML server and OBEX client): its one context
// record, the store table, the toolkit instances and the client information file. Everything
// here runs on the BTU task.
#pragma once

#include <string>

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/stack/bt_types.h"
#include "tarnwell/sync/irmc/irmc_engines.h"
#include "tarnwell/sync/sml_filter.h"
#include "tarnwell/sync/sml_sendq.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"
#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {

// States of the engine.
enum : UINT16 {
  BTSMLS_STATE_INIT = 0,
  BTSMLS_STATE_COMPLETE = 1,
  BTSMLS_STATE_STOP = 2,
  BTSMLS_STATE_PACKAGE_0 = 3,
  BTSMLS_STATE_PACKAGE_1 = 4,
  BTSMLS_STATE_PACKAGE_2 = 5,
  BTSMLS_STATE_PACKAGE_3 = 6,
  BTSMLS_STATE_PACKAGE_4 = 7,
  BTSMLS_STATE_PACKAGE_5 = 8,
  BTSMLS_STATE_PACKAGE_6 = 9,
  BTSMLS_STATE_WAIT_UI = 10,
  BTSMLS_STATE_KEEP = 0xFFFF,  // an action's answer: the default next state
};

inline constexpr char BTSMLS_SERVER_ID[] = "VE Rorad";
inline constexpr UINT32 BTSMLS_MAX_MSG_SIZE = 8000;
// Receive buffers and the toolkit workspaces: a client message longer than this is refused whole.
inline constexpr UINT32 BTSMLS_RX_SIZE = 65536;
inline constexpr LONG BTSMLS_WORKSPACE_SIZE = 65536;
inline constexpr UINT32 BTSMLS_PATH_CHARS = 260;  // a folder or path field holds 260 characters
inline constexpr UINT32 BTSMLS_ID_SIZE = 513;
inline constexpr UINT32 BTSMLS_NAME_SIZE = 32;
inline constexpr int BTSMLS_KINDS = 7;

struct tBTSMLS_APP_CALLBACKS {
  tSYNC_OPEN_CBACK OnOpen;
  tSYNC_CLOSE_CBACK OnClose;
  tSYNC_PROGRESS_CBACK OnProgress;
  tSYNC_CONFLICT_CBACK OnConflict;
  tSYNC_DELETE_CBACK OnDelete;
  tSYNC_AUTH_CBACK OnAuthRequest;
  tBTSML_ITEM_CBACK OnObject;
};

struct tBTSMLS_DECISION {
  BYTE decision;
  BYTE apply_to_all;
};

struct tBTSMLS_CONTEXT {
  UINT16 state;
  UINT16 saved_state;
  UINT16 dump_level;
  BYTE initialised;
  BYTE instances_created;
  BYTE wbxml;
  BYTE force_slow_sync;
  BYTE processing;
  BYTE received_final;
  BYTE sent_final;
  BYTE more_to_process;
  BYTE entry_pending;
  BYTE postpone;
  BYTE log_started;
  BYTE final_sync_sent;
  BYTE existing_entry;
  BYTE caps_processed[BTSMLS_KINDS];
  BYTE client_source_saved;
  BYTE waiting_ui;
  BYTE anchors_written;
  BYTE abort;
  BYTE backup;
  BYTE auth_required;
  BYTE client_authenticated;
  BYTE server_authenticated;
  BYTE cred_received;
  BYTE auth_retry;
  BYTE auth_md5;
  BYTE waiting_credentials;
  BYTE session_active;
  BYTE keep_received;
  BYTE tasks_separate;
  UINT32 session_id;
  char session_id_text[10];
  INT32 msg_id;
  INT32 cmd_id;
  char msg_id_text[10];
  char cmd_id_text[10];
  UINT32 alert_cmd_id;
  char last_rem_msg_id[10];
  char last_rem_cmd_id[10];
  // The client's SyncHdr SessionID: replies carry it (a conforming client checks it).
  char rem_session_id[10];
  char client_target[BTSMLS_ID_SIZE];  // the client's SyncHdr source; "/" until known
  UINT32 result;
  char cmd_name[32];
  char update_status[8];
  tSMLTK_INSTANCE_ID send_id;
  tSMLTK_INSTANCE_ID receive_id;
  tSMLTK_INSTANCE_ID translate_id;
  UINT32 version;
  BYTE version_confirmed;
  BYTE version_tried;
  tBTSML_SENDQ send_queue;
  const char* content_type;
  const char* devinf_type;
  UINT32 store_kind;
  char16_t data_folder[BTSMLS_PATH_CHARS + 1];
  char16_t change_log_folder[BTSMLS_PATH_CHARS + 1];
  char16_t backup_folder[BTSMLS_PATH_CHARS + 1];
  char16_t caps_folder[BTSMLS_PATH_CHARS + 1];
  char server_db[BTSMLS_NAME_SIZE];
  char client_db[BTSMLS_NAME_SIZE];
  char store_type[BTSMLS_NAME_SIZE];
  UINT32 san_content_code;
  char* client_sn;   // 272-byte buffers: client device id and database id, ':' made '_'
  char* client_did;
  char local_did[26];
  tBTSML_FILTER filter_data;
  DWORD filters[BTSMLS_KINDS];
  BYTE store_count;
  BYTE store_list[BTSMLS_KINDS];
  INT8 store_index;
  char caps_types[BTSMLS_KINDS][BTSMLS_NAME_SIZE];
  tSYNC_ANCHOR local_anchor;
  UINT32 local_last;
  UINT32 local_next;
  char device_last[19];
  char device_next[19];
  char local_nonce[64];
  char device_nonce[64];
  char user[32];
  char password[32];
  char received_cred[128];
  UINT16 object_handle;
  char16_t object_path[BTSMLS_PATH_CHARS + 1];
  UINT32 changes_done;
  UINT32 changes_total;
  UINT32 max_msg_size;
  UINT32 full_threshold;
  UINT32 object_limit;
  UINT32 bytes_used;
  BYTE* rx_current;
  BYTE* rx_previous;
  UINT32 rx_current_len;
  UINT32 rx_previous_len;
  BYTE rx_select;
  UINT16 change_log;
  UINT16 sync_table;
  UINT16 temp_file;
  char16_t temp_path[BTSMLS_PATH_CHARS + 1];
  char uid[BTSMLS_ID_SIZE];
  char luid[BTSMLS_ID_SIZE];
  char object_id[BTSMLS_ID_SIZE];
  UINT32 object_len;
  UINT32 object_done;
  UINT32 object_expected;
  char temp_guid[BTSMLS_ID_SIZE];
  UINT32 temp_guid_first;
  UINT32 temp_guid_next;
  char log_action;
  WORD pim_handle;
  BD_ADDR peer;
  BYTE scn;
  UINT32 obex_client;
  UINT32 obex_session;
  tBTSMLS_APP_CALLBACKS app;
  char conflict_local;
  char conflict_remote;
  char conflict_uid[BTSMLS_ID_SIZE];
  tBTSMLS_DECISION conflict_decision;
  BYTE delete_side;
  char delete_uid[BTSMLS_ID_SIZE];
  char delete_luid[BTSMLS_ID_SIZE];
  tBTSMLS_DECISION delete_decision;
  BYTE pim_changed;
};

tBTSMLS_CONTEXT& btsmls_cb();

inline constexpr tSYNC_ENGINE kSmlsEngine = SYNC_ENGINE_SYNCML_SERVER;

// Copies text into a field of `size` bytes; false (nothing copied) when it would not fit whole.
bool btsmls_CopyText(char* field, std::size_t size, const char* text);
bool btsmls_CopyPath(char16_t* field, const char16_t* text);  // 260 characters at most
// A peer's id fit for the engine's fields and files: no CR, LF, NUL or 0xFF, and shorter than the
// field of `size` bytes. Refused ids are answered "400".
bool btsmls_IsPeerTextValid(const char* text, std::size_t length, std::size_t size);

// The store table: server database name, default content type, notification content-type code.
const char* btsmls_ServerDbName(UINT32 kind);
const char* btsmls_DefaultType(UINT32 kind);
UINT32 btsmls_SanContentCode(UINT32 kind);

// Start-up and shut-down of the context and the three toolkit instances.
bool btsmls_Init();
void btsmls_Terminate();
void btsmls_SetEncoding(bool xml);
void btsmls_SetVersion(UINT32 version);
// The callback tables of the instances (the command handlers, and the device-information
// handlers for the translate instance).
const tSMLTK_CALLBACKS* btsmls_SendReceiveCallbacks();
const tSMLTK_CALLBACKS* btsmls_TranslateCallbacks();

void btsmls_ReadClientInfo();
void btsmls_WriteClientInfo(bool confirmed);
void btsmls_InitStore();

// The per-store files of the data folder: "F/P_S_suffix" with the PIM name and the store name.
std::u16string btsmls_StoreFile(const char* suffix);
// "F/V_S_suffix" with the version name and the store name.
std::u16string btsmls_VersionFile(const char* suffix);
std::u16string btsmls_DataFile(const char* name);

// The two receive buffers.
void btsmls_SwitchBuffers();
// Takes a received message into the current buffer; false (nothing kept) when it is longer
// than the buffer.
bool btsmls_TakeReceived(const BYTE* data, UINT32 length);

}  // namespace tarnwell
