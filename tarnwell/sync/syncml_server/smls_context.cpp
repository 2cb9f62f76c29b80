/*
 * Holds the server engine's single context and sets up what hangs on it: three toolkit instances,
 * the send queue and two receive buffers. btsmls_Init must come first, as it clears the whole
 * record before opening the instances. The client information file then carries the protocol
 * version from one session to the next. btsmls_InitStore resets the part that belongs to one store
 * and relies on store_kind being set already. Received messages are copied into the current
 * buffer, and a switch keeps the last one readable as the previous.
 */
#include "tarnwell/sync/syncml_server/smls_context.h"

#include <cstring>

#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_store.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"

namespace tarnwell {

namespace {

struct StoreRow {
  const char* db;
  const char* type;
  UINT32 san_code;
};
// The store kind is the index, so the order of the rows is fixed: kind 1 is the calendar.
constexpr StoreRow kStores[] = {
    {"Contacts", "text/x-vcard", 7},
    {"Calendar", "text/x-vcalendar", 6},
    {"Notes", "text/vnote", 3},
};
// A kind without a row gets the contacts row, so callers always receive usable texts: 2 gives
// Notes, 3 and above give Contacts.
const StoreRow& Row(UINT32 kind) { return kind < 3 ? kStores[kind] : kStores[0]; }

// The receive buffers live beside the context and are not cleared with it.
BYTE g_rx[2][BTSMLS_RX_SIZE];

// Keeps the low byte of each character, which is enough for ASCII names used in file names. Null
// gives an empty text.
std::string Narrow(LPCWSTR text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// The version passed is whatever the context holds, 0 just after it was cleared; btsmls_SetVersion
// sets the final one once all instances are open. On failure the id is 0, which the other
// functions here read as "not open".
bool OpenInstance(const char* name, LONG encoding, const tSMLTK_CALLBACKS* callbacks, tSMLTK_INSTANCE_ID* id) {
  tSMLTK_INSTANCE_OPTIONS options{};
  options.encoding = encoding;
  options.version = static_cast<LONG>(btsmls_cb().version);
  options.workspaceSize = BTSMLS_WORKSPACE_SIZE;
  options.workspaceName = const_cast<char*>(name);
  *id = 0;
  const tSMLTK_RET rc = smltk_OpenInstance(callbacks, &options, 0, id);
  if (rc != SMLTK_OK) {
    btsml_TraceError("BTSML: Unable to open toolkit instance %s (0x%04x)", name, rc);
    *id = 0;
    return false;
  }
  return true;
}

}  // namespace

// Never destroyed, so code that still runs while the process exits can use it.
tBTSMLS_CONTEXT& btsmls_cb() {
  static tBTSMLS_CONTEXT* cb = new tBTSMLS_CONTEXT{};  // lives for the process
  return *cb;
}

bool btsmls_CopyText(char* field, std::size_t size, const char* text) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  // The terminator needs a byte too: a 32-byte field takes 31 characters and refuses 32. Null was
  // turned into an empty text above and clears the field.
  if (length >= size) return false;
  std::memcpy(field, text, length + 1);
  return true;
}

bool btsmls_CopyPath(char16_t* field, const char16_t* text) {
  std::size_t length = 0;
  while (text && text[length]) ++length;
  if (length > BTSMLS_PATH_CHARS) return false;
  if (length) std::memcpy(field, text, length * sizeof(char16_t));
  // Also reached for null or empty text, which empties the field. The fields have 261 units, so a
  // path of 260 characters still has room for this zero.
  field[length] = 0;
  return true;
}

bool btsmls_IsPeerTextValid(const char* text, std::size_t length, std::size_t size) {
  if (text == nullptr || length >= size) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Ids become parts of lines in the engine's text files, where a CR or LF would split the line,
    // and a NUL would cut the id short. An empty id passes.
    if (c == '\r' || c == '\n' || c == 0 || c == 0xFF) return false;
  }
  return true;
}

const char* btsmls_ServerDbName(UINT32 kind) { return Row(kind).db; }
const char* btsmls_DefaultType(UINT32 kind) { return Row(kind).type; }
UINT32 btsmls_SanContentCode(UINT32 kind) { return Row(kind).san_code; }

// Works in two stages, each with its own flag, so a call after a successful start changes nothing
// and returns true.
bool btsmls_Init() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  if (!cb.initialised) {
    if (!btsml_Init()) return false;
    // Wipes everything set earlier, folders and application callbacks included, so those must be
    // filled in after this call.
    cb = tBTSMLS_CONTEXT{};
    cb.initialised = 1;
    cb.dump_level = 5;
    cb.processing = 1;
    cb.received_final = 1;
    cb.sent_final = 1;
    cb.cmd_id = 1;
    cb.msg_id = 1;
    std::strcpy(cb.client_target, "/");
    cb.store_kind = BTSML_STORE_NONE;
    btsmls_SetMaxMessageSize(BTSMLS_MAX_MSG_SIZE);
    cb.rx_select = 1;
    cb.rx_current = g_rx[1];
    cb.rx_previous = g_rx[0];
    btsmls_SwitchBuffers();  // the first half becomes current
    btsml_SendQInit(&cb.send_queue);
  }
  if (!cb.instances_created) {
    if (!OpenInstance("btsmlsSend", SMLTK_ENCODING_WBXML, btsmls_SendReceiveCallbacks(), &cb.send_id) ||
        !OpenInstance("btsmlsReceive", SMLTK_ENCODING_WBXML, btsmls_SendReceiveCallbacks(), &cb.receive_id) ||
        !OpenInstance("btsmlsTranslate", SMLTK_ENCODING_XML, btsmls_TranslateCallbacks(), &cb.translate_id))
      return false;
    // Both calls skip an id of 0, so they must follow the opening of the instances. They also fill
    // in the content types and the version in the context.
    btsmls_SetEncoding(false);
    btsmls_SetVersion(BTSML_VERSION_1_1);
    cb.instances_created = 1;
    btsml_Trace("BTSML: btsmls_Init OK");
  }
  return cb.instances_created != 0;
}

// Each handle is zeroed once released, so a repeated call does not release it twice. Clearing the
// initialised flag makes the next btsmls_Init start from an empty context.
void btsmls_Terminate() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  for (DWORD& filter : cb.filters) {
    if (filter != 0) sync_OSIF<platform::hosts::OsifDeleteFilter>("OSIF_DeleteFilter", filter);
    filter = 0;
  }
  for (tSMLTK_INSTANCE_ID* id : {&cb.send_id, &cb.receive_id, &cb.translate_id}) {
    if (*id != 0) smltk_CloseInstance(*id);
    *id = 0;
  }
  cb.instances_created = 0;
  btsml_SendQClear(&cb.send_queue);
  if (cb.initialised) btsml_Terminate();
  cb.initialised = 0;
  btsml_Trace("BTSML: btsmls_Terminate");
}

// The translate instance is left out on purpose of its role: it was opened for XML and stays so.
// The two content types change together with the encoding, because they tell the phone how to read
// the data.
void btsmls_SetEncoding(bool xml) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.wbxml = xml ? 0 : 1;
  const LONG encoding = xml ? SMLTK_ENCODING_XML : SMLTK_ENCODING_WBXML;
  if (cb.send_id) smltk_SetEncoding(cb.send_id, encoding);
  if (cb.receive_id) smltk_SetEncoding(cb.receive_id, encoding);
  cb.content_type = xml ? "application/vnd.syncml+xml" : "application/vnd.syncml+wbxml";
  cb.devinf_type = xml ? "application/vnd.syncml-devinf+xml" : "application/vnd.syncml-devinf+wbxml";
  btsml_Trace("BTSML: btsmls_SetEncoding(%s)", xml ? "XML" : "WBXML");
}

void btsmls_SetVersion(UINT32 version) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.version = version;
  for (tSMLTK_INSTANCE_ID id : {cb.send_id, cb.receive_id, cb.translate_id})
    if (id) smltk_SetVersion(id, static_cast<LONG>(version));
  btsml_Trace("BTSML: btsmls_SetVersion(%S)", btsml_VersionName(static_cast<BYTE>(version)));
}

std::u16string btsmls_DataFile(const char* name) { return sync_FilePath(btsmls_cb().data_folder, name); }

// The suffix is appended as it stands and must bring its own separator: "_x.log" gives
// "P_S_x.log". The result follows the current store_kind.
std::u16string btsmls_StoreFile(const char* suffix) {
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  const BYTE kind = static_cast<BYTE>(cb.store_kind);
  return btsmls_DataFile((Narrow(btsml_PimName(kind)) + "_" + sync_StoreName(kind) + suffix).c_str());
}

// The name depends on the version in use, so a call to btsmls_SetVersion makes later calls point
// to a different file.
std::u16string btsmls_VersionFile(const char* suffix) {
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  return btsmls_DataFile((Narrow(btsml_VersionName(static_cast<BYTE>(cb.version))) + "_" +
                          sync_StoreName(static_cast<UINT16>(cb.store_kind)) + suffix)
                             .c_str());
}

// Falls back to version 1.1, unconfirmed, when the file is absent, cannot be opened or holds any
// value other than "ver12".
void btsmls_ReadClientInfo() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const std::u16string path = btsmls_DataFile("client_info.log");
  btsml_Trace("BTSML: Reading client info log file: %S", path.c_str());
  UINT32 version = BTSML_VERSION_1_1;
  cb.version_confirmed = 0;
  if (btIsFile(path.c_str())) {
    const UINT16 file = sync_OpenStore(kSmlsEngine, path.c_str(), 0, local_InitStore);
    if (file) {
      char value[16] = {};
      if (sync_FindProp(file, "SYNC-VERSION", value, sizeof value) && std::strcmp(value, "ver12") == 0)
        version = BTSML_VERSION_1_2;
      // Emptied so that a missing second entry is not judged by the text the first one left
      // behind.
      value[0] = 0;
      sync_FindProp(file, "VERSION-CONFIRMED", value, sizeof value);
      cb.version_confirmed = std::strcmp(value, "yes") == 0;
      sync_CloseStore(file);
    }
  }
  btsmls_SetVersion(version);
  btsml_Trace("       Sync Version -  %S", btsml_VersionName(static_cast<BYTE>(version)));
  btsml_Trace("       Confirmed    -  %s", cb.version_confirmed ? "yes" : "no");
}

void btsmls_WriteClientInfo(bool confirmed) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // Only a repeated confirmation is skipped. A call with false always goes on, and takes back an
  // earlier confirmation.
  if (confirmed && cb.version_confirmed) {
    btsml_Trace("BTSML: Version %S already confirmed", btsml_VersionName(static_cast<BYTE>(cb.version)));
    return;
  }
  // Set before the file is opened, so the context keeps the new value even when the file cannot be
  // written.
  cb.version_confirmed = confirmed;
  const std::u16string path = btsmls_DataFile("client_info.log");
  const UINT16 file = sync_OpenStore(kSmlsEngine, path.c_str(), 1, local_InitStore);
  if (!file) {
    btsml_TraceError("BTSML: Error creating client info log file: %S", path.c_str());
    return;
  }
  btsml_Trace("BTSML: Creating client info log file: %S", path.c_str());
  sync_AddProp(file, "SYNC-VERSION", cb.version == BTSML_VERSION_1_2 ? "ver12" : "ver11");
  sync_AddProp(file, "VERSION-CONFIRMED", confirmed ? "yes" : "no");
  sync_CloseStore(file);
}

void btsmls_InitStore() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.saved_state = 0;
  cb.log_started = cb.postpone = cb.final_sync_sent = cb.anchors_written = 0;
  cb.client_authenticated = cb.server_authenticated = cb.cred_received = cb.auth_retry = 0;
  cb.msg_id = 0;
  cb.changes_done = cb.changes_total = 0;
  cb.local_anchor = tSYNC_ANCHOR{};
  cb.local_last = cb.local_next = 0;
  cb.device_last[0] = cb.device_next[0] = 0;
  cb.local_nonce[0] = cb.device_nonce[0] = 0;
  cb.user[0] = cb.password[0] = 0;
  cb.last_rem_msg_id[0] = cb.last_rem_cmd_id[0] = 0;
  cb.rem_session_id[0] = 0;
  cb.client_db[0] = 0;
  cb.object_id[0] = 0;
  // An answer meant for all objects lasts for one store only; the next store asks the user again.
  cb.conflict_decision = tBTSMLS_DECISION{};
  cb.delete_decision = tBTSMLS_DECISION{};
  btsml_SendQClear(&cb.send_queue);
  const UINT32 kind = cb.store_kind;
  btsmls_CopyText(cb.server_db, sizeof cb.server_db, btsmls_ServerDbName(kind));
  // A type found in the phone's capabilities wins over the default. The bound protects the array
  // of seven, and an empty entry counts as none: kind 0 then gets "text/x-vcard".
  const char* chosen = kind < BTSMLS_KINDS ? cb.caps_types[kind] : "";
  btsmls_CopyText(cb.store_type, sizeof cb.store_type, chosen[0] ? chosen : btsmls_DefaultType(kind));
  cb.san_content_code = btsmls_SanContentCode(kind);
  btsml_Trace("BTSML: btsmls_InitStore(%s) - (%s,%s)", sync_StoreName(static_cast<UINT16>(kind)), cb.server_db,
              cb.store_type);
}

void btsmls_SwitchBuffers() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SwitchBuffers(%d:%d)", static_cast<int>(cb.rx_current_len),
              static_cast<int>(cb.rx_previous_len));
  // Flips between 0 and 1. Only pointers and lengths change places, no bytes move, so the current
  // buffer shows the older message until the next one is taken in.
  cb.rx_select ^= 1;
  cb.rx_current = g_rx[cb.rx_select];
  cb.rx_previous = g_rx[cb.rx_select ^ 1];
  std::swap(cb.rx_current_len, cb.rx_previous_len);
}

bool btsmls_TakeReceived(const BYTE* data, UINT32 length) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  if (length > BTSMLS_RX_SIZE) {
    btsml_TraceError("BTSML: Received message of %d bytes refused (buffer holds %d)", static_cast<int>(length),
                     static_cast<int>(BTSMLS_RX_SIZE));
    // Zeroed so that the message already in the buffer is not handled again as the new one. A
    // length of 65536 still fits; 65537 is refused.
    cb.rx_current_len = 0;
    return false;
  }
  // An empty message may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(cb.rx_current, data, length);
  cb.rx_current_len = length;
  return true;
}

}  // namespace tarnwell
