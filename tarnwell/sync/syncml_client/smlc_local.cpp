// The SyncML client engine's local data: the PIM store, the anchor log, the change log, the map
// table, the object file through which single objects go out, and the phone's device
// information.
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/sml_auth.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"

namespace tarnwell {

using namespace platform::hosts;

namespace {

std::string Narrow(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

std::u16string FileIn(const std::u16string& folder, const std::string& name) { return sync_FilePath(folder, name); }

const char* KindName(BYTE store) { return sync_StoreName(store); }

std::string Decimal(UINT32 value) { return std::to_string(value); }

// Writes just the characters, without a terminating null, so callers supply their own line ends.
void WriteText(UINT16 handle, const std::string& text) {
  sync_WriteStore(handle, text.data(), static_cast<UINT32>(text.size()));
}

void TraceAnchors() {
  const tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("       Local CC -      %d", static_cast<int>(cb.local_anchor.changeCounter));
  btsml_Trace("       Local TS -      %s", cb.local_anchor.timeStamp);
  btsml_Trace("       Local Anchor -  %d", static_cast<int>(cb.local_last));
  btsml_Trace("       Device Anchor - %s", cb.device_last.c_str());
  btsml_Trace("       Local Nonce -   %s", cb.local_nonce.c_str());
  btsml_Trace("       Device Nonce -  %s", cb.device_nonce.c_str());
  btsml_Trace("       Auth Required - %s", cb.auth_required ? "yes" : "no");
  btsml_Trace("       Auth Type -     %s", cb.md5 ? "auth-md5" : "auth-basic");
}

}  // namespace

// Nine digits is the limit that keeps the number within a DWORD and std::stoul from throwing:
// "999999999" converts, while a ten-digit id, a sign, a blank or an empty string gives 0. The id
// "0" gives 0 too and so also counts as no item.
DWORD btsmlc_ItemOf(const std::string& id) {
  if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<DWORD>(std::stoul(id));
}

std::u16string btsmlc_AnchorLogPath() {
  const tBTSMLC_CB& cb = btsmlc_cb;
  return FileIn(cb.folder, cb.device_id + "_" + Narrow(btsml_PimName(cb.store)) + "_" + KindName(cb.store) +
                               "_anchor.log");
}

// The name depends on the store alone, unlike that of the anchor log; what keeps tables apart
// beyond that is cb.folder.
std::u16string btsmlc_MapTablePath() {
  return FileIn(btsmlc_cb.folder, std::string(KindName(btsmlc_cb.store)) + "_map.tbl");
}

// The protocol version is part of the name, so device information saved under one version is not
// found under another. A rejected answer goes to a name of its own and leaves the accepted file as
// it was.
std::u16string btsmlc_ServerCapsPath(bool bad) {
  const tBTSMLC_CB& cb = btsmlc_cb;
  return FileIn(cb.folder, cb.device_id + "_" + Narrow(btsml_VersionName(static_cast<BYTE>(cb.version))) + "_" +
                               KindName(cb.store) + (bad ? "_server_bad.xml" : "_server.xml"));
}

std::u16string btsmlc_ClientCapsPath() {
  return FileIn(btsmlc_cb.caps_folder, Narrow(btsml_VersionName(static_cast<BYTE>(btsmlc_cb.version))) + "_client.xml");
}

// ---- the PIM store ----

tOBEX_RSP_CODE btsmlc_OpenOSIF(BYTE store) {
  // Switches the engine to a store: closes the old one, opens the PIM and its change log, then
  // loads the anchors and positions the map table. Asking for the store already open, or for none,
  // succeeds without touching the session values.
  tBTSMLC_CB& cb = btsmlc_cb;
  if (store == cb.store || store == BTSML_STORE_NONE) return OBEX_RSP_OK;
  btsml_Trace("BTSML: btsmlc_OpenOSIF is opening PIM interface");
  if (!btsmlc_IsTypeImplemented(store)) {
    btsml_TraceError("       Error - Datatype (%s) is not implemented", KindName(store));
    return OBEX_RSP_NOT_IMPLEMENTED;
  }
  // From here on the old store is gone. A failure below returns with no store open, because
  // cb.store and cb.osif are set only after both opens have succeeded.
  btsmlc_CloseOSIF();
  WORD handle = 0;
  DWORD changed = 0;
  DWORD status = sync_OSIF<OsifOpen>("OSIF_Open", static_cast<DWORD>(store), &handle);
  if (status != OSIF_OK) {
    btsml_TraceError("       Error opening OSIF - %s", sync_OSIF_CodeToString(status));
    return OBEX_RSP_INTERNAL_SERVER_ERROR;
  }
  // A configured folder is optional: if it cannot be read, the open goes on with the folder the
  // PIM interface has by itself.
  WCHAR folder[260] = {};
  if (sync_OSIF<OsifGetCfgFolder>("OSIF_GetCfgFolder", static_cast<DWORD>(store), folder, static_cast<DWORD>(260),
                                  &changed) == OSIF_OK)
    sync_OSIF<OsifSetFolder>("OSIF_SetFolder", handle, static_cast<LPCWSTR>(folder));
  status = sync_OSIF<OsifClOpen>("OSIF_CL_Open", handle, static_cast<DWORD>(255), cb.cl_folder.c_str());
  if (status != OSIF_OK) {
    btsml_TraceError("       Error opening Change Log - %s", sync_OSIF_CodeToString(status));
    // The handle is still local at this point, so btsmlc_CloseOSIF could not release it.
    sync_OSIF<OsifClose>("OSIF_Close", handle);
    return OBEX_RSP_INTERNAL_SERVER_ERROR;
  }
  // These fields come first because the paths of the map table and the anchor log are built from
  // cb.store.
  cb.store = store;
  cb.osif = handle;
  // Kept for btsmlc_CheckSynchType, which refuses a fast sync after a change of folder.
  cb.folder_changed = changed != 0;
  // Purging comes before the table is opened for appending, since it closes the table and replaces
  // the file. Its result is not needed: a store without a table yet simply fails to purge.
  btsmlc_PurgeMapTable();
  btsml_Trace("BTSML: Synchronizing Store (%s)", KindName(store));
  cb.sent_count = cb.total_count = 0;
  // Must run before btsmlc_ReadAnchorLog, as it clears the anchors and nonces which that call
  // loads.
  btsmlc_InitStore();
  btsmlc_ReadAnchorLog();
  // Origin 2 leaves the position at the end, so new pairs are appended.
  btsmlc_OpenMapTable(false, 2);
  // The anchor offered in this session is one above the last one logged: after 4 it is 5, and
  // without a log it is 1.
  cb.local_next = cb.local_last + 1;
  return OBEX_RSP_OK;
}

// Does nothing when no store is open, so it can be called repeatedly. The change log is closed
// while the handle it belongs to is still valid.
void btsmlc_CloseOSIF() {
  tBTSMLC_CB& cb = btsmlc_cb;
  if (cb.store == BTSML_STORE_NONE || cb.osif == 0) return;
  btsml_Trace("BTSML: btsmlc_CloseOSIF(%s), hStore:0x%08x", KindName(cb.store), cb.osif);
  sync_OSIF<OsifClClose>("OSIF_CL_Close", cb.osif);
  sync_OSIF<OsifClose>("OSIF_Close", cb.osif);
  cb.osif = 0;
  // Without this reset, btsmlc_OpenOSIF would take the same store for open and return early with
  // no handle.
  cb.store = BTSML_STORE_NONE;
}

// Clears what belongs to one store's sync. auth_required and md5 are left alone, so they keep
// their values unless the anchor log has entries for them.
void btsmlc_InitStore() {
  tBTSMLC_CB& cb = btsmlc_cb;
  cb.local_last = cb.local_next = 0;
  cb.user.clear();
  cb.password.clear();
  cb.local_nonce.clear();
  cb.device_nonce.clear();
  cb.last_msg_id.clear();
  cb.last_cmd_id.clear();
  cb.local_anchor = tSYNC_ANCHOR{};
  cb.device_last.clear();
  cb.device_next.clear();
  cb.server_db_uri.clear();
  cb.cl_id.clear();
  cb.luid.clear();
  cb.transfer_id.clear();
  btsml_SendQClear(&cb.sendq);
  btsml_Trace("BTSML: btsmlc_InitStore(%s) - (%s,%s)", KindName(cb.store), cb.store_name.c_str(),
              cb.accepted_type.c_str());
}

// ---- the anchor log ----

void btsmlc_ReadAnchorLog() {
  // Loads the state left by the last btsmlc_WriteAnchorLog. Without a log the values from
  // btsmlc_InitStore stand: local anchor 0 and an empty device anchor, which leads
  // btsmlc_CheckSynchType to a slow sync.
  tBTSMLC_CB& cb = btsmlc_cb;
  const std::u16string path = btsmlc_AnchorLogPath();
  btsml_Trace("BTSML: Reading anchor log file: %S", path.c_str());
  cb.local_anchor = tSYNC_ANCHOR{};
  const UINT16 log = sync_OpenStore(BTSMLC_ENGINE, path.c_str(), 0, local_InitStore);
  if (log != 0) {
    char value[BTSMLC_LINE_SIZE];
    // Hands over a value only when its key is found, so a missing key leaves the field as it was.
    // btsmlc_Cut keeps size - 1 characters, hence limit + 1: a limit of 10 lets ten characters
    // through.
    auto read = [&](const char* key, std::size_t limit, auto&& take) {
      if (sync_FindProp(log, key, value, sizeof value) > 0) take(btsmlc_Cut(value, limit + 1));
    };
    read("LOCAL-CC", 10, [&](const std::string& v) {
      cb.local_anchor.changeCounter = static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10));
    });
    // The limit bounds the memcpy. It must stay below the size of the field, so that the zeroes
    // set first still end the text.
    read("LOCAL-TS", 18, [&](const std::string& v) {
      std::memset(cb.local_anchor.timeStamp, 0, sizeof cb.local_anchor.timeStamp);
      std::memcpy(cb.local_anchor.timeStamp, v.data(), v.size());
    });
    // 25 characters fill all but the last byte of the 26-byte local_did, which stays null.
    read("LOCAL-DID", 25, [&](const std::string& v) {
      std::memset(cb.local_did, 0, sizeof cb.local_did);
      std::memcpy(cb.local_did, v.data(), v.size());
    });
    read("LOCAL-ANCHOR", 10,
         [&](const std::string& v) { cb.local_last = static_cast<UINT32>(std::strtoul(v.c_str(), nullptr, 10)); });
    read("DEVICE-ANCHOR", 18, [&](const std::string& v) { cb.device_last = v; });
    read("LOCAL-NONCE", 63, [&](const std::string& v) { cb.local_nonce = v; });
    read("DEVICE-NONCE", 63, [&](const std::string& v) { cb.device_nonce = v; });
    read("AUTH-REQUIRED", 3, [&](const std::string& v) { cb.auth_required = v == "yes"; });
    read("AUTH-TYPE", 10, [&](const std::string& v) { cb.md5 = v == "auth-md5"; });
    sync_CloseStore(log);
  }
  // A first contact has no nonce to offer, so one is made here. It reaches the disk when
  // btsmlc_WriteAnchorLog runs.
  if (cb.local_nonce.empty()) {
    char nonce[BTSML_NONCE_LEN + 1] = {};
    btsml_GenerateNextNonce(nonce);
    cb.local_nonce = nonce;
  }
  TraceAnchors();
}

// Makes this session's anchors the starting point of the next one. Calling it before the sync has
// succeeded would let the next sync skip changes that were not exchanged.
void btsmlc_WriteAnchorLog() {
  tBTSMLC_CB& cb = btsmlc_cb;
  // Cleared even when the log cannot be created below; the entry written further down is therefore
  // "no".
  if (cb.auth_required) {
    btsml_Trace("BTSML: Setting Auth not required");
    cb.auth_required = false;
  }
  const std::u16string path = btsmlc_AnchorLogPath();
  const UINT16 log = sync_OpenStore(BTSMLC_ENGINE, path.c_str(), 1, local_InitStore);
  if (log == 0) {
    btsml_TraceError("BTSML: Error creating anchor log file: %S", path.c_str());
    return;
  }
  btsml_Trace("BTSML: Creating anchor log file: %S", path.c_str());
  TraceAnchors();
  const std::string ts = btsmlc_Cut(cb.local_anchor.timeStamp, sizeof cb.local_anchor.timeStamp);
  sync_AddProp(log, "LOCAL-CC", Decimal(cb.local_anchor.changeCounter).c_str());
  sync_AddProp(log, "LOCAL-TS", ts.c_str());
  sync_AddProp(log, "LOCAL-DID", cb.local_did);
  // The "next" anchors are stored under the keys that btsmlc_ReadAnchorLog loads as "last". With
  // local_last 4 and local_next 5 the log gets 5, and the following session offers 6.
  sync_AddProp(log, "LOCAL-ANCHOR", Decimal(cb.local_next).c_str());
  sync_AddProp(log, "DEVICE-ANCHOR", cb.device_next.c_str());
  sync_AddProp(log, "LOCAL-NONCE", cb.local_nonce.c_str());
  sync_AddProp(log, "DEVICE-NONCE", cb.device_nonce.c_str());
  sync_AddProp(log, "AUTH-REQUIRED", cb.auth_required ? "yes" : "no");
  sync_AddProp(log, "AUTH-TYPE", cb.md5 ? "auth-md5" : "auth-basic");
  sync_CloseStore(log);
}

// Decides between fast and slow sync; true means fast. A fast sync needs the same PIM database and
// folder as last time and an anchor from the phone. It needs an open store and the anchor log
// already read.
bool btsmlc_CheckSynchType() {
  btsml_Trace("BTSML: btsmlc_CheckSynchType");
  tBTSMLC_CB& cb = btsmlc_cb;
  bool fast = true;
  char did[OSIF_DATABASE_ID_SIZE + 16] = {};
  sync_OSIF<OsifClGetDatabaseId>("OSIF_CL_GetDatabaseId", cb.osif, did);
  // The comparison stops at 25 characters because the log keeps no more of the id; a longer id
  // still matches its stored beginning.
  if (std::strncmp(did, cb.local_did, 25) != 0 || cb.folder_changed) {
    btsml_Trace("BTSML: Local database changed, force slow sync");
    fast = false;
    // The new id is remembered at once but becomes lasting only through btsmlc_WriteAnchorLog.
    // Until then a later session finds the old id in the log and is slow again.
    std::memset(cb.local_did, 0, sizeof cb.local_did);
    std::memcpy(cb.local_did, did, strnlen(did, 25));
  }
  if (cb.device_last.empty()) {
    btsml_Trace("BTSML: No device anchor, force slow sync");
    fast = false;
  }
  // A change counter of 0 is what makes btsmlc_BuildLocalChangeLog list the entire store instead
  // of the changes since the anchor.
  if (!fast) cb.local_anchor = tSYNC_ANCHOR{};
  btsml_Trace("       local DID  - %s", cb.local_did);
  btsml_Trace("       local      - [%d,%s]", static_cast<int>(cb.local_anchor.changeCounter),
              cb.local_anchor.timeStamp);
  btsml_Trace("       fastSync   - %s", fast ? "TRUE" : "FALSE");
  return fast;
}

// The anchor only moves forward. At counter 12 a call with 10 or 12 is ignored, while 15 replaces
// both counter and time stamp, so the two stay a pair.
void btsmlc_UpdateLocalAnchor(UINT32 counter, const char* time_stamp) {
  tBTSMLC_CB& cb = btsmlc_cb;
  if (counter <= cb.local_anchor.changeCounter) return;
  btsml_Trace("BTSML: btsmlc_UpdateLocalAnchor(cc:%d,ts:%s)", static_cast<int>(counter), time_stamp);
  cb.local_anchor.changeCounter = counter;
  std::memset(cb.local_anchor.timeStamp, 0, sizeof cb.local_anchor.timeStamp);
  std::memcpy(cb.local_anchor.timeStamp, time_stamp, strnlen(time_stamp, sizeof cb.local_anchor.timeStamp - 1));
}

// ---- the change log ----

UINT32 btsmlc_BuildLocalChangeLog() {
  // Writes the entries to be sent to change.log, one per line as action:counter:time stamp:id, and
  // returns their number. 0 means either no changes or no file. The log stays open in
  // cb.change_log with its position at the end, so a reader has to seek to the start first.
  tBTSMLC_CB& cb = btsmlc_cb;
  const std::u16string path = FileIn(cb.folder, "change.log");
  btsml_Trace("BTSML: btsmlc_BuildLocalChangeLog(%S)", path.c_str());
  if (cb.change_log != 0) sync_CloseStore(cb.change_log);
  cb.change_log = sync_OpenStore(BTSMLC_ENGINE, path.c_str(), 1, local_InitStore);
  if (cb.change_log == 0) {
    btsml_TraceError("BTSML: Error creating local change log file: %S", path.c_str());
    return 0;
  }
  UINT32 lines = 0;
  bool entire = cb.local_anchor.changeCounter == 0;
  if (!entire) {
    OSIF_CL_ENTRY entry{};
    DWORD status = sync_OSIF<OsifClGetFirstEntry>("OSIF_CL_GetFirstEntry", cb.osif,
                                                  static_cast<const OSIF_ANCHOR*>(&cb.local_anchor), &entry);
    // The PIM no longer knows the anchor, so the changes since then cannot be told and every item
    // is listed instead.
    if (status == OSIF_ANCHOR_UNKNOWN) entire = true;
    while (status == OSIF_OK) {
      char line[BTSMLC_LINE_SIZE];
      std::snprintf(line, sizeof line, "%c:%d:%s:%s\r\n", entry.action, static_cast<int>(entry.changeCounter),
                    btsmlc_Cut(entry.timeStamp, sizeof entry.timeStamp).c_str(),
                    btsmlc_Cut(entry.id, sizeof entry.id).c_str());
      WriteText(cb.change_log, line);
      ++lines;
      status = sync_OSIF<OsifClGetNextEntry>("OSIF_CL_GetNextEntry", cb.osif, &entry);
    }
  }
  if (entire) {
    DWORD id = 0;
    DWORD status = sync_OSIF<OsifGetFirstId>("OSIF_GetFirstId", cb.osif, static_cast<DWORD>(255), &id);
    while (status == OSIF_OK) {
      // Listed items have no change entry of their own, so the line number serves as counter and
      // the time stamp stays empty. If the first item has id 57, its line is "M:1::57".
      WriteText(cb.change_log, "M:" + Decimal(lines + 1) + "::" + Decimal(id) + "\r\n");
      ++lines;
      status = sync_OSIF<OsifGetNextId>("OSIF_GetNextId", cb.osif, static_cast<DWORD>(255), &id);
    }
  }
  btsml_Trace("       %d changes for %s store", static_cast<int>(lines), entire ? "Entire" : "Partial");
  return lines;
}

UINT32 btsmlc_ReadLogLine(UINT16 handle, char* line, UINT32 size) { return sync_ReadLogLine(handle, line, size); }

// Counts by reading the log through, which moves the shared position: it starts from the beginning
// wherever the position was and ends at the end. Whoever reads lines afterwards must seek first.
UINT32 btsmlc_GetLogChangeCount() {
  const UINT16 log = btsmlc_cb.change_log;
  if (log == 0) return 0;
  sync_SeekStore(log, 0, 0);
  UINT32 count = 0;
  char line[BTSMLC_LINE_SIZE];
  while (btsmlc_ReadLogLine(log, line, sizeof line) > 0) {
    char action = 0;
    UINT32 counter = 0;
    char ts[32] = {};
    char id[BTSMLC_LINE_SIZE] = {};
    sync_ParseLogEntry(line, &action, &counter, ts, id, sizeof id);
    // A line without an action or an id names no object and is not counted.
    if (action != 0 && id[0] != 0) ++count;
  }
  return count;
}

// ---- the map table ----

bool btsmlc_OpenMapTable(bool create, int origin) {
  // The engine has one handle for the table, so one that is still open is closed first. Origin 0
  // suits reading from the start, 2 appending.
  tBTSMLC_CB& cb = btsmlc_cb;
  btsmlc_CloseMapTable();
  const std::u16string path = btsmlc_MapTablePath();
  btsml_Trace("BTSML: btsmlc_OpenMapTable(%S)", path.c_str());
  cb.map_table = sync_OpenStore(BTSMLC_ENGINE, path.c_str(), create ? 1 : 0, local_InitStore);
  if (cb.map_table != 0) sync_SeekStore(cb.map_table, 0, origin);
  return cb.map_table != 0;
}

void btsmlc_CloseMapTable() {
  tBTSMLC_CB& cb = btsmlc_cb;
  if (cb.map_table == 0) return;
  btsml_Trace("BTSML: btsmlc_CloseMapTable");
  sync_CloseStore(cb.map_table);
  cb.map_table = 0;
}

// The table is closed before its file is deleted. The outcome of the delete is ignored, so a table
// that does not exist is no error.
void btsmlc_RemoveMapTable() {
  btsml_Trace("BTSML: btsmlc_RemoveMapTable");
  btsmlc_CloseMapTable();
  BYTE error = 0;
  btDeleteFile(btsmlc_MapTablePath().c_str(), &error);
}

// One live pair is enough, so reading stops at the first. The table is closed on return even if it
// was open before; btsmlc_AddMapTableEntry reopens it, btsmlc_DeleteMapTableEntry does not.
bool btsmlc_HaveMapEntries() {
  tBTSMLC_CB& cb = btsmlc_cb;
  bool live = false;
  if (btsmlc_OpenMapTable(false, 0)) {
    char line[2 * BTSMLC_ID_SIZE + 8];
    while (sync_ReadLine(cb.map_table, line, sizeof line) > 0) {
      if (std::strstr(line, ".:.") == nullptr) {
        live = true;
        break;
      }
    }
    btsmlc_CloseMapTable();
  }
  btsml_Trace("BTSML: btsmlc_HaveMapEntries() - %s", live ? "TRUE" : "FALSE");
  return live;
}

// Opens an existing table at its end when none is open, but does not create one. If the open
// fails, nothing is written.
void btsmlc_AddMapTableEntry(const std::string& luid, const std::string& guid) {
  btsml_Trace("BTSML: btsmlc_AddMapTableEntry(%s:%s)", luid.c_str(), guid.c_str());
  if (btsmlc_cb.map_table == 0) btsmlc_OpenMapTable(false, 2);
  if (btsmlc_cb.map_table != 0) sync_AddProp(btsmlc_cb.map_table, luid.c_str(), guid.c_str());
}

// Strikes out the line just read by overwriting it with dots of equal length, so the file keeps
// its layout and reading can go on. The table must be open, positioned right behind that line, and
// both ids must be exactly those on it.
void btsmlc_DeleteMapTableEntry(const char* luid, const char* guid) {
  btsml_Trace("BTSML: btsmlc_DeleteMapTableEntry(%s:%s)", luid, guid);
  const UINT16 map = btsmlc_cb.map_table;
  const std::size_t a = std::strlen(luid), b = std::strlen(guid);
  // The 3 stands for the colon and the line end. For "12:345" that is 2 + 3 + 3 = 8 bytes back,
  // and the line becomes "..:...". Dots on both sides of the colon are the mark that
  // btsmlc_HaveMapEntries and btsmlc_PurgeMapTable look for.
  sync_SeekStore(map, -static_cast<long>(a + b + 3), 1);
  const std::string dead = std::string(a, '.') + ":" + std::string(b, '.') + "\r\n";
  WriteText(map, dead);
}

bool btsmlc_PurgeMapTable() {
  // Drops the struck-out lines by copying the live ones to temp.tbl and putting that file in place
  // of the table. On return the table is closed.
  tBTSMLC_CB& cb = btsmlc_cb;
  const std::u16string table = btsmlc_MapTablePath();
  const std::u16string temp = FileIn(cb.folder, "temp.tbl");
  btsmlc_OpenMapTable(false, 0);
  cb.temp_table = sync_OpenStore(BTSMLC_ENGINE, temp.c_str(), 1, local_InitStore);
  // Either of the two may have opened, so each is released on its own.
  if (cb.map_table == 0 || cb.temp_table == 0) {
    btsml_TraceError("BTSML: btsmlc_PurgeMapTable - Error opening files (hMapTable=%d, hTemp=%d)", cb.map_table,
                     cb.temp_table);
    btsmlc_CloseMapTable();
    if (cb.temp_table != 0) sync_CloseStore(cb.temp_table);
    cb.temp_table = 0;
    return false;
  }
  int purged = 0;
  // Holds two ids of 512 characters with colon, line end and null: 1028 of the 1034 bytes.
  char line[2 * BTSMLC_ID_SIZE + 8];
  while (sync_ReadLine(cb.map_table, line, sizeof line) > 0) {
    if (std::strstr(line, ".:.") != nullptr) {
      ++purged;
    } else {
      WriteText(cb.temp_table, std::string(line) + "\r\n");
    }
  }
  // Both files must be closed before the delete and the rename that follow.
  btsmlc_CloseMapTable();
  sync_CloseStore(cb.temp_table);
  cb.temp_table = 0;
  BYTE error = 0;
  if (!btDeleteFile(table.c_str(), &error)) {
    btsml_TraceError("BTSML: btsmlc_PurgeMapTable Error - Couldn't remove original Map Table");
    return false;
  }
  // Between the delete and this rename the live pairs exist only in temp.tbl; if the rename fails,
  // that is where they remain.
  if (!btRenameFile(temp.c_str(), table.c_str(), &error)) {
    btsml_TraceError("BTSML: btsmlc_PurgeMapTable Error - Couldn't rename Map Table (old=%S, new=%S)", temp.c_str(),
                     table.c_str());
    return false;
  }
  if (purged > 0) btsml_Trace("BTSML: Purged %d entries from Map Table (%S)", purged, table.c_str());
  return true;
}

// ---- objects going out ----

bool btsmlc_SaveLocalObject(const std::string& id) {
  // Fetches the item from the PIM and writes it to cb.object_path, from which btsmlc_GetObject
  // takes it piece by piece. False means there is nothing to send: the item is gone, could not be
  // read or written, or came out empty.
  tBTSMLC_CB& cb = btsmlc_cb;
  cb.obj_length = cb.obj_pos = 0;
  cb.partly_sent = false;
  std::memset(cb.object, 0, sizeof cb.object);
  const std::u16string wide = platform::text::Utf8ToUtf16(id);
  const DWORD status = sync_OSIF<OsifGetObjectById>("OSIF_GetObjectById", cb.osif, wide.c_str(), cb.object);
  bool saved = false;
  auto* object = reinterpret_cast<OSIF_OBJECT*>(cb.object);
  if (status == OSIF_OK) {
    // cb.filters has seven entries; a store beyond them is written with filter 0.
    const DWORD filter = cb.store < 7 ? cb.filters[cb.store] : 0;
    if (sync_OSIF<OsifWriteObjectEx>("OSIF_WriteObjectEx", static_cast<DWORD>(cb.store),
                                     static_cast<const OSIF_OBJECT*>(object), filter, cb.object_path.c_str(),
                                     static_cast<DWORD>(1)) == OSIF_OK) {
      const UINT16 file = sync_OpenStore(BTSMLC_ENGINE, cb.object_path.c_str(), 0, local_InitStore);
      if (file != 0) {
        // Seeking to the end yields the length that btsmlc_GetObject counts against.
        const long end = sync_SeekStore(file, 0, 2);
        cb.obj_length = end > 0 ? static_cast<UINT32>(end) : 0;
        sync_CloseStore(file);
      }
      saved = cb.obj_length > 0;
    }
    // Runs after a failed write too, since a successful read has filled the object with data to be
    // released.
    sync_OSIF<OsifFreeObject>("OSIF_FreeObject", static_cast<DWORD>(cb.store), object);
  } else if (status == OSIF_NOT_FOUND) {
    btsml_Trace("       Item appears to be already deleted");
  } else {
    btsml_Trace("       Error reading entry");
  }
  btsml_Trace("BTSML: btsmlc_SaveLocalObject(%s), len:%d", id.c_str(), static_cast<int>(cb.obj_length));
  return saved;
}

tSMLTK_PCDATA* btsmlc_GetObject() {
  // Each call continues at cb.obj_pos, so btsmlc_SaveLocalObject must have run for the object
  // first. The caller sees from cb.partly_sent whether another chunk is due.
  tBTSMLC_CB& cb = btsmlc_cb;
  const UINT32 rest = cb.obj_length > cb.obj_pos ? cb.obj_length - cb.obj_pos : 0;
  UINT32 chunk = std::min(rest, BTSMLC_CHUNK_SIZE);
  BYTE* data = nullptr;
  LONG used = 0;
  smltk_LockRead(cb.snd, &data, &used);
  // Releasing with 0 consumes nothing; the lock serves just to learn how much of the message is
  // already used.
  smltk_UnlockRead(cb.snd, 0);
  const LONG room = static_cast<LONG>(cb.chunk_limit) - used;
  // Up to 10 bytes over the limit are accepted to spare a tiny extra chunk. With a limit of 7500
  // and 1000 used, room is 6500: a rest of 6508 goes out whole, a rest of 20000 is cut to 6500.
  if (room + 10 < static_cast<LONG>(chunk)) chunk = room > 0 ? static_cast<UINT32>(room) : 0;
  btsml_Trace("BTSML: btsmlc_GetObject(%s), start %d, size %d", cb.transfer_id.c_str(), static_cast<int>(cb.obj_pos),
              static_cast<int>(chunk));
  tSMLTK_PCDATA* pcdata = nullptr;
  std::string buffer(chunk, '\0');
  UINT32 read = 0;
  const UINT16 file = sync_OpenStore(BTSMLC_ENGINE, cb.object_path.c_str(), 0, local_InitStore);
  if (file != 0 && chunk > 0) {
    sync_SeekStore(file, static_cast<long>(cb.obj_pos), 0);
    read = sync_ReadStore(file, buffer.data(), chunk);
  }
  if (file != 0) sync_CloseStore(file);
  if (read == 0) {
    // Reading nothing ends the object: the position jumps to the end, partly_sent becomes false
    // and null is returned. A message without room leads here as well, so there should be room
    // before the call.
    cb.obj_pos = cb.obj_length;
  } else {
    buffer.resize(read);
    // Advances by what was read, not by what was asked for, so a short read loses nothing.
    cb.obj_pos += read;
    pcdata = smltk_NewPcdataString(buffer.c_str());
  }
  cb.partly_sent = cb.obj_pos < cb.obj_length;
  btsml_Trace("       Read %d, next start %d - %s", static_cast<int>(read), static_cast<int>(cb.obj_pos),
              cb.partly_sent ? "INCOMPLETE" : "COMPLETE");
  return pcdata;
}

// ---- the phone's device information ----

bool btsmlc_HaveServerCapabilities() {
  // One readable byte is required because btsmlc_SaveServerCapabilities creates the file before
  // encoding and may leave it empty on failure.
  const std::u16string path = btsmlc_ServerCapsPath(false);
  const UINT16 file = sync_OpenStore(BTSMLC_ENGINE, path.c_str(), 0, local_InitStore);
  char byte = 0;
  const bool have = file != 0 && sync_ReadStore(file, &byte, 1) == 1;
  if (file != 0) sync_CloseStore(file);
  btsml_Trace("BTSML: btsmlc_HaveServerCapabilities() - %s", have ? "TRUE" : "FALSE");
  return have;
}

bool btsmlc_SaveServerCapabilities(const tSMLTK_ITEM_LIST* items) {
  // Stores the phone's device information by encoding the items again as a Put in a message of the
  // translation instance and writing the resulting bytes to the file.
  tBTSMLC_CB& cb = btsmlc_cb;
  // All items are checked before the file is opened, so a wrong one leaves earlier information
  // intact. The first item that is not device information ends the call.
  for (const tSMLTK_ITEM_LIST* node = items; node != nullptr; node = node->next) {
    const tSMLTK_PCDATA* data = node->item != nullptr ? node->item->data : nullptr;
    if (data == nullptr || data->kind != SMLTK_PCDATA_EXTENSION || data->extension != SMLTK_EXT_DEVINF) {
      const std::u16string bad = btsmlc_ServerCapsPath(true);
      btsml_TraceError("BTSML: btsmlc_SaveServerCapabilities(%S) ERROR, ext:%d, len:%d", bad.c_str(),
                       data ? static_cast<int>(data->extension) : 0, data ? static_cast<int>(data->length) : 0);
      const UINT16 file = sync_OpenStore(BTSMLC_ENGINE, bad.c_str(), 1, local_InitStore);
      if (file != 0) {
        // An extension's content is a decoded structure, not text, so it is not dumped as bytes.
        if (data != nullptr && data->kind != SMLTK_PCDATA_EXTENSION && data->content != nullptr && data->length > 0)
          sync_WriteStore(file, data->content, static_cast<UINT32>(data->length));
        sync_CloseStore(file);
      }
      return false;
    }
  }
  const std::u16string path = btsmlc_ServerCapsPath(false);
  btsml_Trace("BTSML: btsmlc_SaveServerCapabilities(%S)", path.c_str());
  const UINT16 file = sync_OpenStore(BTSMLC_ENGINE, path.c_str(), 1, local_InitStore);
  if (file == 0) return false;
  bool ok = btsmlc_StartMessage(cb.xlt, false) == SMLTK_OK;
  if (ok) {
    tSMLTK_GET_PUT* put = smltk_NewPut();
    btsml_SetPcdata(&put->cmdID, "1");
    btsml_SetMetaPcdata(&put->meta, BTSML_META_TYPE_SIZE, cb.devinf_type, nullptr);
    btsmlc_Set(put->items, const_cast<tSMLTK_ITEM_LIST*>(items));  // lent for the call
    ok = smltk_PutCmd(cb.xlt, put) == SMLTK_OK;
    // The list belongs to the caller. It must be detached before the Put is freed, or it would be
    // freed with it.
    put->items = nullptr;
    smltk_FreeGetPut(put);
    // The call stands before "&& ok" so that the started message is ended even when the Put
    // failed.
    ok = smltk_EndMessage(cb.xlt, 1) == SMLTK_OK && ok;
  }
  BYTE* data = nullptr;
  LONG used = 0;
  smltk_LockRead(cb.xlt, &data, &used);
  btsml_Trace("       xlt reports %d used", static_cast<int>(used));
  if (ok && used > 0) sync_WriteStore(file, data, static_cast<UINT32>(used));
  // Consumes everything, written or not, so that leftovers do not end up in front of the next
  // message of this instance.
  smltk_UnlockRead(cb.xlt, used);
  sync_CloseStore(file);
  return ok;
}

}  // namespace tarnwell
