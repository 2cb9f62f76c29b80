/*
 * Moves device information between SyncML messages, files and the engine's shared context. Saving
 * encodes the received items as a Put in the translate instance and writes that instance's bytes
 * to a file chosen by version and store. Applying reads such a file back into the same instance
 * and decodes it, and the Put handler acts on the mode set as the instance's context. In check
 * mode it fills the store's content type and property filter; in the other two modes it passes the
 * items on through the send instance. Because one instance serves both directions, its buffer is
 * discarded after each use.
 */
#include "tarnwell/sync/syncml_server/smls_devinf.h"

#include <cstdio>
#include <cstring>

#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_filter.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"

namespace tarnwell {

namespace {

// True only for a decoded device-information tree. CheckCapabilities casts content to a DevInf
// structure on the strength of this test, so plain text or a null content must fail it.
bool IsDevInf(const tSMLTK_PCDATA* data) {
  return data != nullptr && data->kind == SMLTK_PCDATA_EXTENSION && data->extension == SMLTK_EXT_DEVINF &&
         data->content != nullptr;
}

bool WriteFile(const std::u16string& path, const void* data, std::size_t length) {
  BYTE error = 0;
  FILE* file = btOpenFile(path.c_str(), u"wb", &error);
  if (file == nullptr) return false;
  // A length of zero skips the write and still succeeds, leaving an empty file behind.
  const bool ok = length == 0 || btWriteFile(data, static_cast<DWORD>(length), file) == length;
  btCloseFile(file);
  return ok;
}

// A copy of the item list that shares nothing with the original: the received items stay the
// caller's, and the Put is freed after it was encoded.
tSMLTK_GET_PUT* PutOf(const tSMLTK_ITEM_LIST* items) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  tSMLTK_GET_PUT* put = smltk_NewPut();
  if (put == nullptr) return nullptr;
  btsml_SetPcdata(&put->cmdID, "1");
  btsml_SetMetaPcdata(&put->meta, BTSML_META_TYPE_SIZE, cb.devinf_type, nullptr);
  smltk_FreeItemList(put->items);
  put->items = const_cast<tSMLTK_ITEM_LIST*>(items);  // lent; detached before the free
  return put;
}

// Detaches the lent items first, since freeing the Put with them attached would free a list that
// still belongs to the caller.
void FreeLent(tSMLTK_GET_PUT* put) {
  if (put == nullptr) return;
  put->items = nullptr;
  smltk_FreeGetPut(put);
}

// Reads the content type and property limits for the current store out of the device information.
// With several matching items the last one decides the type. Without a type, the stored type and
// the existing filter stay as they were.
void CheckCapabilities(const tSMLTK_ITEM_LIST* items) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  const BYTE kind = static_cast<BYTE>(cb.store_kind);
  btsml_Trace("BTSML: btsmls_XltCheckCapabilities(%S)", btsml_VersionName(static_cast<BYTE>(cb.version)));
  btsml_InitFilterParams(&cb.filter_data);
  const char* type = nullptr;
  for (; items != nullptr; items = items->next) {
    const tSMLTK_ITEM* item = items->item;
    if (item == nullptr || !IsDevInf(item->data)) continue;
    type = cb.version == BTSML_VERSION_1_2
               ? btsml_GetFilterParams12(&cb.filter_data, static_cast<const tSMLTK_DEVINF12*>(item->data->content), kind)
               : btsml_GetFilterParams11(&cb.filter_data, static_cast<const tSMLTK_DEVINF*>(item->data->content), kind);
  }
  // The bound on kind protects the per-store arrays indexed below.
  if (type == nullptr || kind >= BTSMLS_KINDS) return;
  // In task store mode a type that was found means the phone reports a separate task store. Only
  // the flag is set, so the calendar's own type and filter are left to the pass made with the mode
  // off.
  if (btsml_TaskStoreMode()) {
    btsml_Trace("       Task items separate from Calendar items");
    cb.tasks_separate = 1;
    return;
  }
  btsmls_CopyText(cb.caps_types[kind], sizeof cb.caps_types[kind], type);
  btsml_Trace("       use %s for %S", cb.caps_types[kind], btsml_VersionName(static_cast<BYTE>(cb.version)));
  btsml_ShowFilterParams(&cb.filter_data);
  // A handle of 0 means no filter. The old one is deleted and zeroed before the create call, so a
  // failed create does not leave a deleted handle in the context.
  if (cb.filters[kind] != 0) sync_OSIF<platform::hosts::OsifDeleteFilter>("OSIF_DeleteFilter", cb.filters[kind]);
  cb.filters[kind] = 0;
  DWORD sizes[BTSML_FILTER_MAX];
  // The filter call takes an array of string pointers and an array of DWORD sizes, so both are
  // built from the names and sizes held in filter_data.
  for (UINT32 i = 0; i < cb.filter_data.count; ++i) {
    cb.filter_data.namePointers[i] = cb.filter_data.names[i];
    sizes[i] = cb.filter_data.sizes[i];
  }
  const DWORD rc = sync_OSIF<platform::hosts::OsifCreateFilter>(
      "OSIF_CreateFilter", static_cast<DWORD>(kind), static_cast<DWORD>(cb.filter_data.count),
      static_cast<const char* const*>(cb.filter_data.namePointers), static_cast<const DWORD*>(sizes), &cb.filters[kind]);
  btsml_Trace("       Create filter - %s", sync_OSIF_CodeToString(rc));
}

}  // namespace

WORD btsmls_XltOnStartMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  btsml_Trace("BTSML: btsmls_XltOnStartMessage");
  // The handler owns the header it is given and has no use for it beyond the trace.
  smltk_FreeHeader(header);
  return 0;
}

WORD btsmls_XltOnEndMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE) {
  btsml_Trace("BTSML: btsmls_XltOnEndMessage");
  return 0;
}

// Handles the Put decoded from a capabilities file according to the mode that
// btsmls_ProcessCapabilities set. The items are only lent to the outgoing command, and the
// received Put is released once at the end, whatever the mode.
WORD btsmls_XltOnPutCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT mode, tSMLTK_GET_PUT* put) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  static const char* const kNames[] = {"PUT", "RESULTS", "CHECK"};
  btsml_Trace("BTSML: btsmls_XltOnPutCmd(%s)", mode <= 2 ? kNames[mode] : "?");
  const tSMLTK_ITEM_LIST* items = put ? put->items : nullptr;
  if (mode == BTSMLS_XLT_PUT) {
    btsml_Trace("BTSML: btsmls_XltBuildPut");
    tSMLTK_GET_PUT* out = PutOf(items);
    if (out != nullptr) {
      btsmls_NextCmdId();
      // Replaces the fixed id "1" from PutOf with the next command id of the message being built.
      btsml_SetPcdata(&out->cmdID, cb.cmd_id_text);
      smltk_PutCmd(cb.send_id, out);
    }
    FreeLent(out);
  } else if (mode == BTSMLS_XLT_RESULTS) {
    btsml_Trace("BTSML: btsmls_XltBuildResults");
    tSMLTK_RESULTS* results = smltk_NewResults();
    if (results != nullptr) {
      btsmls_NextCmdId();
      btsml_SetPcdata(&results->cmdID, cb.cmd_id_text);
      // These references tie the Results to the phone's request: with a remembered message id 1
      // and command id 4, the reply carries MsgRef 1 and CmdRef 4.
      btsml_SetPcdata(&results->msgRef, cb.last_rem_msg_id);
      btsml_SetPcdata(&results->cmdRef, cb.last_rem_cmd_id);
      btsml_SetMetaPcdata(&results->meta, BTSML_META_TYPE_SIZE, cb.devinf_type, nullptr);
      smltk_FreeItemList(results->items);
      results->items = const_cast<tSMLTK_ITEM_LIST*>(items);
      smltk_ResultsCmd(cb.send_id, results);
      results->items = nullptr;  // lent for the call only
      smltk_FreeResults(results);
    }
  } else if (mode == BTSMLS_XLT_CHECK) {
    CheckCapabilities(items);
  }
  smltk_FreeGetPut(put);
  return 0;
}

// A file counts only if 32 bytes can be read from it, so an empty or barely started file is
// treated as absent.
bool btsmls_HaveClientCapabilities() {
  const std::u16string path = btsmls_VersionFile("_client.xml");
  BYTE error = 0;
  FILE* file = btOpenFile(path.c_str(), u"rb", &error);
  char head[32];
  const bool have = file != nullptr && std::fread(head, 1, sizeof head, file) == sizeof head;
  if (file != nullptr) btCloseFile(file);
  btsml_Trace("BTSML: btsmls_HaveClientCapabilities(%S) - %s", path.c_str(), have ? "TRUE" : "FALSE");
  return have;
}

// Loads a capabilities file straight into the translate instance's buffer and decodes it there,
// which calls btsmls_XltOnPutCmd with the given mode. In the Results and Put modes a message must
// already be open on the send instance.
void btsmls_ProcessCapabilities(tSMLTK_CONTEXT mode) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_ProcessCapabilities(%d)", static_cast<int>(mode));
  BYTE* area = nullptr;
  LONG room = 0;
  if (smltk_LockWrite(cb.translate_id, &area, &room) != SMLTK_OK) return;
  std::u16string path;
  if (mode == BTSMLS_XLT_CHECK) {
    path = btsmls_VersionFile("_client.xml");
    if (cb.store_kind < BTSMLS_KINDS) cb.caps_processed[cb.store_kind] = 1;
  } else {
    // The server's file name holds the version but no store, so one file such as ver11_server.xml
    // serves all stores.
    path = sync_FilePath(cb.caps_folder, "");
    path += btsml_VersionName(static_cast<BYTE>(cb.version));
    path += u"_server.xml";
  }
  LONG got = 0;
  if (path.size() <= BTSMLS_PATH_CHARS) {
    BYTE error = 0;
    FILE* file = btOpenFile(path.c_str(), u"rb", &error);
    if (file != nullptr) {
      // At most room bytes are read. With room 1000, a file of 1000 bytes is accepted, while one
      // of 1001 leaves a byte for fgetc and is dropped.
      got = static_cast<LONG>(std::fread(area, 1, static_cast<std::size_t>(room), file));
      // A file that does not fit is not decoded cut: device information that large is refused.
      if (got == room && std::fgetc(file) != EOF) {
        btsml_TraceError("BTSML: btsmls_ProcessCapabilities - %S larger than %d bytes, ignored", path.c_str(),
                         static_cast<int>(room));
        got = 0;
      }
      btCloseFile(file);
    }
  }
  btsml_Trace("       xlt reports %d available, require %d", static_cast<int>(room), static_cast<int>(got));
  // The write lock is given back even when nothing was read, with a count of 0.
  smltk_UnlockWrite(cb.translate_id, got);
  if (got == 0) return;
  smltk_SetContext(cb.translate_id, mode);
  smltk_ProcessReceived(cb.translate_id, SMLTK_PROCESS_ALL);
  smltk_DiscardBuffer(cb.translate_id);
}

void btsmls_ApplyClientCapabilities() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  if (cb.store_kind == SYNC_STORE_CALENDAR) {
    // The check only ever raises this flag, so it has to be cleared before the first pass.
    cb.tasks_separate = 0;
    btsml_SetTaskStoreMode(true);
    btsmls_ProcessCapabilities(BTSMLS_XLT_CHECK);
    // The mode must be off for the second pass, or CheckCapabilities would return before recording
    // the calendar's type and filter.
    btsml_SetTaskStoreMode(false);
  }
  btsmls_ProcessCapabilities(BTSMLS_XLT_CHECK);
}

bool btsmls_SaveClientCapabilities(const tSMLTK_ITEM_LIST* items) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  for (const tSMLTK_ITEM_LIST* node = items; node != nullptr; node = node->next) {
    const tSMLTK_PCDATA* data = node->item ? node->item->data : nullptr;
    if (IsDevInf(data)) continue;
    const std::u16string bad = btsmls_VersionFile("_client_bad.xml");
    btsml_TraceError("BTSML: btsmls_SaveClientCapabilities(%S) ERROR, ext:%d, len:%d", bad.c_str(),
                     data ? static_cast<int>(data->extension) : 0, data ? static_cast<int>(data->length) : 0);
    // An extension's content is a decoded structure rather than raw bytes, so only other kinds are
    // written out; otherwise the bad file is created empty.
    const bool bytes = data != nullptr && data->kind != SMLTK_PCDATA_EXTENSION && data->content != nullptr;
    WriteFile(bad, bytes ? data->content : "", bytes ? static_cast<std::size_t>(data->length) : 0);
    return false;
  }
  const std::u16string path = btsmls_VersionFile("_client.xml");
  btsml_Trace("BTSML: btsmls_SaveClientCapabilities(%S)", path.c_str());
  // Encoded with the engine's own header and ids, then the instance's bytes go to the file.
  const INT32 msg_id = cb.msg_id;
  btsmls_StartMessage(cb.translate_id, true, false);
  tSMLTK_GET_PUT* put = PutOf(items);
  tSMLTK_RET rc = put ? smltk_PutCmd(cb.translate_id, put) : SMLTK_ERR_NO_MEMORY;
  FreeLent(put);
  if (rc == SMLTK_OK) rc = smltk_EndMessage(cb.translate_id, 1);
  if (rc != SMLTK_OK) btsml_TraceError("BTSML: btsmls_SaveClientCapabilities - not encoded (0x%04x)", rc);
  // Encoding the stored copy must not disturb the message numbering of the running session.
  cb.msg_id = msg_id;
  BYTE* bytes = nullptr;
  LONG length = 0;
  bool ok = false;
  if (smltk_LockRead(cb.translate_id, &bytes, &length) == SMLTK_OK) {
    btsml_Trace("       xlt reports %d used", static_cast<int>(length));
    ok = rc == SMLTK_OK && length > 0 && WriteFile(path, bytes, static_cast<std::size_t>(length));
    smltk_UnlockRead(cb.translate_id, length);
  }
  // Clears out a partly encoded message after a failure, and leaves the instance empty for the
  // decoding that applying the file starts below.
  smltk_DiscardBuffer(cb.translate_id);
  if (!ok) return false;
  // Applied here only if this store's information has not been processed yet; a later save just
  // replaces the file.
  if (cb.store_kind < BTSMLS_KINDS && !cb.caps_processed[cb.store_kind]) btsmls_ApplyClientCapabilities();
  return true;
}

}  // namespace tarnwell
