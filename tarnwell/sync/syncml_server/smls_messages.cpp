/*
 * Builds the server's outgoing SyncML messages with the SyncML toolkit and passes them to the send
 * queue. A message is begun with a header, filled with statuses, alerts and sync commands, and
 * ended; its bytes then move from the toolkit's send instance to the queue. The shared context
 * carries the running ids, the size limits and the position in the object being sent. The size
 * checks measure bytes_used and the chunk reader uses that figure unchanged, so a check has to run
 * before a change is built.
 */
#include "tarnwell/sync/syncml_server/smls_messages.h"

#include <cstdio>
#include <cstring>

#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/sml_auth.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml_server/smls_auth.h"

namespace tarnwell {

namespace {

// The ids' fields hold 9 digits and the sign; a longer number is left out, never cut.
void Decimal(char* field, std::size_t size, long value) {
  // snprintf returns the length it wanted, so a result equal to the field size already means a
  // lost digit. A field of 4 takes 999, while 1000 leaves it empty.
  if (std::snprintf(field, size, "%ld", value) >= static_cast<int>(size)) field[0] = 0;
}

void SetLocUri(tSMLTK_LOCATION** location, const char* uri) {
  if (*location == nullptr) *location = smltk_NewTarget();
  if (*location != nullptr) btsml_SetPcdata(&(*location)->locURI, uri);
}

template <class T>
tSMLTK_RET Done(T* element, void (*freer)(T*), tSMLTK_RET rc) {
  freer(element);
  return rc;
}

// Add or Replace of the current object's next chunk.
tSMLTK_RET BuildChange(tSMLTK_GENERIC* command, const char* id, bool as_target,
                       tSMLTK_RET (*emit)(tSMLTK_INSTANCE_ID, const tSMLTK_GENERIC*)) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // Takes ownership of the command and frees it after the emit call, whatever that returns.
  // Returning on null before btsmls_NextCmdId keeps a failed allocation from using up a command
  // number.
  if (command == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsmls_NextCmdId();
  btsml_SetPcdata(&command->cmdID, cb.cmd_id_text);
  tSMLTK_ITEM* item = command->items->item;
  SetLocUri(as_target ? &item->target : &item->source, id);
  // Must be read before btsmls_GetObject, which advances object_done and would make the first
  // chunk look like a later one.
  const bool first = cb.object_done == 0;
  bool more = false;
  item->data = btsmls_GetObject(&more);
  char size[16];
  Decimal(size, sizeof size, static_cast<long>(cb.object_len));
  // The total is announced on the first of several chunks. An object of 20000 bytes has Size 20000
  // on its first command and none on the later ones; an object sent whole has no Size.
  btsml_SetMetaPcdata(&command->meta, BTSML_META_TYPE_SIZE, cb.store_type, more && first ? size : nullptr);
  if (more) item->flags |= SMLTK_FLAG_MOREDATA;
  cb.entry_pending = more;
  const tSMLTK_RET rc = emit(cb.send_id, command);
  smltk_FreeGeneric(command);
  return rc;
}

}  // namespace

void btsmls_NextSessionId() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  ++cb.session_id;
  Decimal(cb.session_id_text, sizeof cb.session_id_text, static_cast<long>(cb.session_id));
}

void btsmls_NextMsgId() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  ++cb.msg_id;
  Decimal(cb.msg_id_text, sizeof cb.msg_id_text, cb.msg_id);
}

// Gives back the number taken by btsmls_NextMsgId when a message did not reach the queue, so the
// next one reuses it.
void btsmls_StepBackMsgId() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  --cb.msg_id;
  Decimal(cb.msg_id_text, sizeof cb.msg_id_text, cb.msg_id);
}

// Formats first and counts afterwards: from a cmd_id of 1 the text becomes "1" and the counter 2.
// Code that needs the id just used therefore reads cmd_id - 1.
void btsmls_NextCmdId() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  Decimal(cb.cmd_id_text, sizeof cb.cmd_id_text, cb.cmd_id);
  ++cb.cmd_id;
}

// Derives two lower limits from the message size. Above full_threshold a message counts as full;
// object_limit, halfway between that and the size, is how far an object chunk may fill it. 8000
// gives 7000 and 7500, 1500 gives 750 and 1125. Zero or a size above the maximum leaves the old
// limits in force.
void btsmls_SetMaxMessageSize(UINT32 size) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  if (size > 0 && size <= BTSMLS_MAX_MSG_SIZE) {
    cb.max_msg_size = size;
    // Small sizes take half, since subtracting 1000 would leave almost nothing or wrap round below
    // zero. At 2000 both formulas give 1000.
    cb.full_threshold = size <= 2000 ? size / 2 : size - 1000;
    cb.object_limit = (size + cb.full_threshold) / 2;
  }
  btsml_Trace("BTSML: btsmls_SetMaxMessageSize(%d,%d,%d)", static_cast<int>(size), static_cast<int>(cb.object_limit),
              static_cast<int>(cb.full_threshold));
}

tSMLTK_RET btsmls_StartMessage(tSMLTK_INSTANCE_ID id, bool response_wanted, bool new_msg_id) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_StartMessage");
  // A postponement belongs to the message filled before; left set, it would make
  // btsmls_IsMessageFull report the new message full at once.
  cb.postpone = 0;
  tSMLTK_HEADER* header = smltk_NewHeader();
  if (header == nullptr) return SMLTK_ERR_NO_MEMORY;
  const bool v12 = cb.version == BTSML_VERSION_1_2;
  btsml_SetPcdata(&header->verDTD, v12 ? "1.2" : "1.1");
  btsml_SetPcdata(&header->verProto, v12 ? "SyncML/1.2" : "SyncML/1.1");
  // A reply carries the SessionID of the client's header once one arrived.
  btsml_SetPcdata(&header->sessionID, cb.rem_session_id[0] ? cb.rem_session_id : cb.session_id_text);
  // Has to precede the MsgID field, which is filled from msg_id_text. With new_msg_id false the
  // current number is used again.
  if (new_msg_id) btsmls_NextMsgId();
  btsml_SetPcdata(&header->msgID, cb.msg_id_text);
  if (!response_wanted) header->flags |= SMLTK_FLAG_NORESP;
  btsml_SetPcdata(&header->target->locURI, cb.client_target);
  btsml_SetPcdata(&header->source->locURI, BTSMLS_SERVER_ID);
  btsml_SetMetaPcdata(&header->meta, BTSML_META_MAXMSGSIZE, "8000", nullptr);
  char cred[BTSML_CRED_SIZE] = {};
  // Without required server authentication, or when the credential cannot be built, the header
  // goes out with no Cred. The type in its Meta follows the same auth_md5 flag as the encoding.
  if (btsmls_IsServerAuthRequired() &&
      btsml_BuildCred(cb.user, cb.password, cb.device_nonce, cb.auth_md5 != 0, cred)) {
    header->cred = smltk_NewCred();
    if (header->cred != nullptr) {
      btsml_SetMetaPcdata(&header->cred->meta, BTSML_META_TYPE_SIZE, cb.auth_md5 ? BTSML_AUTH_MD5 : BTSML_AUTH_BASIC,
                          nullptr);
      btsml_SetPcdata(&header->cred->data, cred);
    }
  }
  std::memset(cred, 0, sizeof cred);
  const tSMLTK_RET rc = smltk_BeginMessage(id, header, static_cast<LONG>(cb.version));
  smltk_FreeHeader(header);
  return rc;
}

tSMLTK_RET btsmls_EndMessage(tSMLTK_INSTANCE_ID id, bool final) {
  btsml_Trace("BTSML: btsmls_EndMessage(%s)", final ? "FINAL" : "NOT FINAL");
  btsmls_cb().sent_final = final;
  return smltk_EndMessage(id, final ? 1 : 0);
}

UINT32 btsmls_SendMessage(tSMLTK_INSTANCE_ID id, bool send_now) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendMessage(%s)", send_now ? "SEND" : "QUEUE");
  BYTE* data = nullptr;
  LONG length = 0;
  UINT32 result = 0;
  // The lock shows the encoded bytes in place; the length given to the unlock decides how many are
  // consumed.
  if (smltk_LockRead(id, &data, &length) == SMLTK_OK) {
    btsml_Trace("       snd reports %d used", static_cast<int>(length));
    if (!btsml_SendQAdd(&cb.send_queue, data, static_cast<UINT32>(length))) result = BTSMLS_SEND_REFUSED;
    smltk_UnlockRead(id, length);  // the message leaves the instance either way
  } else {
    result = BTSMLS_SEND_REFUSED;
  }
  if (result != 0) {
    // Nothing after a lost message makes sense to the client; the session ends before any
    // anchor is written.
    btsml_TraceError("BTSML: btsmls_SendMessage - message refused by the send queue, aborting");
    cb.abort = 1;
    cb.result = SYNC_ERR_NO_RESOURCES;
    btsmls_StepBackMsgId();
  }
  if (send_now) btsmls_SendData();
  return result;
}

void btsmls_DiscardMessage() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  BYTE* data = nullptr;
  LONG length = 0;
  if (smltk_LockRead(cb.send_id, &data, &length) != SMLTK_OK) return;
  btsml_Trace("       snd reports %d used", static_cast<int>(length));
  smltk_UnlockRead(cb.send_id, length);
  // An empty instance held no message, so no number was taken for it and none may be given back.
  if (length > 0) btsmls_StepBackMsgId();
}

tSMLTK_RET btsmls_SendCmdStatus(const char* code, const char* source_ref, const char* target_ref,
                                const char* anchor_next) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendCmdStatus(%s,%s)", cb.cmd_name, code);
  // Both codes turn down the client's credentials, so the session stops counting as active.
  if (std::strcmp(code, "401") == 0 || std::strcmp(code, "407") == 0) {
    cb.session_active = 0;
    cb.keep_received = 0;
  }
  tSMLTK_STATUS* status = smltk_NewStatus();
  if (status == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsmls_NextCmdId();
  btsml_SetPcdata(&status->cmdID, cb.cmd_id_text);
  btsml_SetPcdata(&status->msgRef, cb.last_rem_msg_id);
  btsml_SetPcdata(&status->cmd, cb.cmd_name);
  btsml_SetPcdata(&status->data, code);
  // The message header has no CmdID, so its status refers to command 0. The caller's references
  // are replaced by the addresses of the two sides: even null arguments yield a TargetRef with the
  // server id and a SourceRef with client_target.
  const bool header = std::strcmp(cb.cmd_name, "SyncHdr") == 0;
  if (header) {
    btsml_SetPcdata(&status->cmdRef, "0");
    target_ref = BTSMLS_SERVER_ID;
    source_ref = cb.client_target;
    if (btsmls_IsClientAuthRequired()) btsmls_SetAuthChallenge(&status->chal);
  } else {
    btsml_SetPcdata(&status->cmdRef, cb.last_rem_cmd_id);
  }
  if (source_ref != nullptr) {
    btsml_Trace("       Source %s", source_ref);
    status->sourceRefs = smltk_NewSourceRefList();
    if (status->sourceRefs) btsml_SetPcdata(&status->sourceRefs->data, source_ref);
  }
  if (target_ref != nullptr) {
    btsml_Trace("       Target %s", target_ref);
    status->targetRefs = smltk_NewTargetRefList();
    if (status->targetRefs) btsml_SetPcdata(&status->targetRefs->data, target_ref);
  }
  if (anchor_next != nullptr) {
    status->items = smltk_NewItemList();
    if (status->items) btsml_SetMetaPcdata(&status->items->item->data, BTSML_META_ANCHOR_NEXT, anchor_next, nullptr);
  }
  const tSMLTK_RET rc = smltk_StatusCmd(cb.send_id, status);
  smltk_FreeStatus(status);
  return rc;
}

tSMLTK_RET btsmls_BuildServerAlert() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_BuildServerAlert");
  tSMLTK_ALERT* alert = smltk_NewAlert();
  if (alert == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsmls_NextCmdId();
  btsml_SetPcdata(&alert->cmdID, cb.cmd_id_text);
  btsml_SetPcdata(&alert->data, "206");
  SetLocUri(&alert->items->item->source, cb.server_db);
  btsml_SetMetaPcdata(&alert->items->item->meta, BTSML_META_TYPE_SIZE, cb.store_type, nullptr);
  const tSMLTK_RET rc = smltk_AlertCmd(cb.send_id, alert);
  return Done(alert, smltk_FreeAlert, rc);
}

tSMLTK_RET btsmls_BuildSyncAlert(bool fast) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  tSMLTK_ALERT* alert = smltk_NewAlert();
  if (alert == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsmls_NextCmdId();
  btsml_SetPcdata(&alert->cmdID, cb.cmd_id_text);
  // Remembers the alert's own command id; btsmls_NextCmdId has already moved the counter one past
  // it.
  cb.alert_cmd_id = static_cast<UINT32>(cb.cmd_id - 1);
  btsml_SetPcdata(&alert->data, fast ? "200" : "201");
  SetLocUri(&alert->items->item->target, cb.client_db);
  SetLocUri(&alert->items->item->source, cb.server_db);
  char last[16], next[16];
  Decimal(last, sizeof last, static_cast<long>(cb.local_last));
  Decimal(next, sizeof next, static_cast<long>(cb.local_next));
  btsml_SetMetaPcdata(&alert->items->item->meta, BTSML_META_ANCHOR_BOTH, next, last);
  btsml_Trace("       Local Last  - %d", static_cast<int>(cb.local_last));
  btsml_Trace("       Local Next  - %d", static_cast<int>(cb.local_next));
  btsml_Trace("       Device Last - %s", cb.device_last);
  btsml_Trace("       Device Next - %s", cb.device_next);
  const tSMLTK_RET rc = smltk_AlertCmd(cb.send_id, alert);
  return Done(alert, smltk_FreeAlert, rc);
}

// Opens the Sync element that encloses the Add, Replace and Delete commands built after it.
// btsmls_BuildEndSync has to close it before the message is ended.
tSMLTK_RET btsmls_BuildStartSync() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_BuildStartSync");
  tSMLTK_SYNC* sync = smltk_NewSync();
  if (sync == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsmls_NextCmdId();
  btsml_SetPcdata(&sync->cmdID, cb.cmd_id_text);
  SetLocUri(&sync->target, cb.client_db);
  SetLocUri(&sync->source, cb.server_db);
  const tSMLTK_RET rc = smltk_BeginSync(cb.send_id, sync);
  return Done(sync, smltk_FreeSync, rc);
}

tSMLTK_RET btsmls_BuildEndSync() {
  btsml_Trace("BTSML: btsmls_BuildEndSync");
  return smltk_EndSync(btsmls_cb().send_id);
}

tSMLTK_RET btsmls_BuildAdd(const char* id) {
  btsml_Trace("BTSML: btsmls_BuildAdd(%s)", id);
  return BuildChange(smltk_NewAdd(), id, false, smltk_AddCmd);
}

// An entry the client already holds is addressed by id as Target. A new one names the id as
// Source, just as btsmls_BuildAdd does.
tSMLTK_RET btsmls_BuildReplace(const char* id, bool existing) {
  btsml_Trace("BTSML: btsmls_BuildReplace(%s) - %s", id, existing ? "Existing Entry" : "New Entry");
  return BuildChange(smltk_NewReplace(), id, existing, smltk_ReplaceCmd);
}

tSMLTK_RET btsmls_BuildDelete(const char* luid) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_BuildDelete(%s)", luid);
  tSMLTK_GENERIC* del = smltk_NewDelete();
  if (del == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsmls_NextCmdId();
  btsml_SetPcdata(&del->cmdID, cb.cmd_id_text);
  SetLocUri(&del->items->item->target, luid);
  const tSMLTK_RET rc = smltk_DeleteCmd(cb.send_id, del);
  return Done(del, smltk_FreeGeneric, rc);
}

tSMLTK_RET btsmls_BuildGetClientCapabilities() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_BuildGetClientCapabilities");
  tSMLTK_GET_PUT* get = smltk_NewGet();
  if (get == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsmls_NextCmdId();
  btsml_SetPcdata(&get->cmdID, cb.cmd_id_text);
  btsml_SetMetaPcdata(&get->meta, BTSML_META_TYPE_SIZE, cb.devinf_type, nullptr);
  SetLocUri(&get->items->item->target, cb.version == BTSML_VERSION_1_2 ? "./devinf12" : "./devinf11");
  const tSMLTK_RET rc = smltk_GetCmd(cb.send_id, get);
  return Done(get, smltk_FreeGetPut, rc);
}

// Drops whatever was under construction, so the alert starts a fresh message. SyncML 1.2 sends a
// packed notification that goes to the queue without the toolkit; 1.1 sends an ordinary message
// holding a single Alert.
void btsmls_SendServerAlertedSync() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendServerAlertedSync");
  btsmls_DiscardMessage();
  if (cb.version == BTSML_VERSION_1_2) {
    btsmls_SendServerAlertedNotification();
    return;
  }
  btsmls_StartMessage(cb.send_id, true, true);
  btsmls_BuildServerAlert();
  cb.alert_cmd_id = static_cast<UINT32>(cb.cmd_id - 1);
  btsmls_EndMessage(cb.send_id, true);
  btsmls_SendMessage(cb.send_id, true);
}

// Returns the length written, or 0 when the fixed part does not fit. That part is eight bytes, the
// server id and a count byte, 17 for an eight-character id. A sync adds five bytes and its URI, so
// one with eight characters makes 30.
UINT32 btsmls_BuildSAN(const tBTSML_SAN* san, BYTE* out, UINT32 space) {
  const UINT32 id_length = std::min<UINT32>(static_cast<UINT32>(std::strlen(san->serverId)), 64);
  btsml_Trace("BTSML: btsmls_BuildSAN(%d,%s)", static_cast<int>(san->version), san->serverId);
  if (space < 9 + id_length) return 0;
  UINT32 n = 0;
  // The version is ten bits wide: the upper eight fill this byte, the lower two lead the next,
  // ahead of the UI mode and initiator bits. Version 12 with UI mode 1 and initiator 0 gives 0x03
  // 0x10.
  out[n++] = static_cast<BYTE>(san->version >> 2);
  out[n++] = static_cast<BYTE>(((san->version & 3) << 6) | ((san->uiMode & 3) << 4) | ((san->initiator & 1) << 3));
  out[n++] = 0;
  out[n++] = 0;
  out[n++] = 0;
  out[n++] = static_cast<BYTE>(san->sessionId >> 8);
  out[n++] = static_cast<BYTE>(san->sessionId);
  out[n++] = static_cast<BYTE>(id_length);
  std::memcpy(out + n, san->serverId, id_length);
  n += id_length;
  const UINT32 count_at = n++;
  BYTE written = 0;
  for (int i = 0; i < san->numSyncs && i < BTSML_SAN_MAX_SYNCS; ++i) {
    const tBTSML_SAN_SYNC& sync = san->syncs[i];
    const UINT32 uri_length = std::min<UINT32>(static_cast<UINT32>(std::strlen(sync.uri)), BTSML_SAN_URI_SIZE - 1);
    // An entry that does not fit ends the list. The count byte was held back for this reason and
    // is filled in after the loop with the number really written.
    if (n + 16 >= space || n + 5 + uri_length > space) break;
    btsml_Trace("BTSML: btsmls_BuildSANSync(%d,%d,%s)", static_cast<int>(sync.syncType),
                static_cast<int>(sync.contentType), sync.uri);
    out[n++] = static_cast<BYTE>((sync.syncType & 0x0F) << 4);
    out[n++] = static_cast<BYTE>(sync.contentType >> 16);
    out[n++] = static_cast<BYTE>(sync.contentType >> 8);
    out[n++] = static_cast<BYTE>(sync.contentType);
    out[n++] = static_cast<BYTE>(uri_length);
    std::memcpy(out + n, sync.uri, uri_length);
    n += uri_length;
    ++written;
  }
  out[count_at] = static_cast<BYTE>(written << 4);
  return n;
}

// Sets abort and result itself on failure. No message id is stepped back here, because the
// notification does not take one.
void btsmls_SendServerAlertedNotification() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendServerAlertedNotification");
  tBTSML_SAN san{};
  san.version = 12;
  san.uiMode = 1;
  san.initiator = 0;
  san.sessionId = static_cast<UINT16>(cb.session_id);
  std::strcpy(san.serverId, BTSMLS_SERVER_ID);
  san.serverIdLength = static_cast<BYTE>(std::strlen(BTSMLS_SERVER_ID));
  san.numSyncs = 1;
  san.syncs[0].syncType = 6;
  san.syncs[0].contentType = cb.san_content_code;
  btsmls_CopyText(san.syncs[0].uri, sizeof san.syncs[0].uri, cb.server_db);
  san.syncs[0].uriLength = static_cast<BYTE>(std::strlen(san.syncs[0].uri));
  btsml_ShowSAN(&san);
  BYTE message[16 + BTSMLS_SAN_SPACE] = {};
  // The body is built first, behind 16 free bytes, because the digest is computed over it and then
  // stored in front.
  const UINT32 length = btsmls_BuildSAN(&san, message + 16, BTSMLS_SAN_SPACE);
  if (length == 0 || !btsml_GetSANDigest(message + 16, length, BTSMLS_SERVER_ID, "", "", message)) {
    btsml_TraceError("BTSML: btsmls_SendServerAlertedNotification - notification not built");
    cb.abort = 1;
    cb.result = SYNC_ERR_NO_RESOURCES;
    return;
  }
  btsml_HexDump(message, 16 + length);
  if (!btsml_SendQAdd(&cb.send_queue, message, 16 + length)) {
    btsml_TraceError("BTSML: btsmls_SendServerAlertedNotification - refused by the send queue");
    cb.abort = 1;
    cb.result = SYNC_ERR_NO_RESOURCES;
    return;
  }
  btsmls_SendData();
}

void btsmls_SendServerInitPackage() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendServerInitPackage");
  btsmls_EndMessage(cb.send_id, true);
  btsmls_SendMessage(cb.send_id, true);
}

void btsmls_SendServerStatusSyncPackage(bool final) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendServerStatusSyncPackage(%s)", final ? "FINAL" : "CONT");
  cb.final_sync_sent = final;
  btsmls_EndMessage(cb.send_id, final);
  btsmls_SendMessage(cb.send_id, true);
}

void btsmls_SendMapAckPackage() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsml_Trace("BTSML: btsmls_SendMapAckPackage");
  // The acknowledgement closes its package only when the client has closed its own; until then the
  // exchange stays open.
  btsmls_EndMessage(cb.send_id, cb.received_final != 0);
  btsmls_SendMessage(cb.send_id, true);
}

namespace {
// Unlocking with 0 bytes read leaves the message as it is, so the fill level can be measured while
// commands are still being added.
UINT32 BytesUsed() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  BYTE* data = nullptr;
  LONG length = 0;
  if (smltk_LockRead(cb.send_id, &data, &length) == SMLTK_OK) smltk_UnlockRead(cb.send_id, 0);
  cb.bytes_used = static_cast<UINT32>(length);
  return cb.bytes_used;
}
}  // namespace

// A noted postponement makes the message full at any size. Otherwise, with a size of 8000, 7000
// bytes are not full and 7001 are, unless all changes are done, the client's final message has
// arrived and no entry is pending: then the message may still be completed.
bool btsmls_IsMessageFull() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  BytesUsed();
  bool full = cb.postpone != 0;
  if (!full && cb.bytes_used > cb.full_threshold)
    full = !(cb.changes_done >= cb.changes_total && cb.received_final && !cb.entry_pending);
  if (full)
    btsml_Trace("BTSML: btsmls_IsMessageFull(%d,%d,%d) FULL", static_cast<int>(cb.changes_done),
                static_cast<int>(cb.changes_total), static_cast<int>(cb.bytes_used));
  return full;
}

// Holds an object back when it would bring this message to the threshold but fits whole below it
// in a later one. With a threshold of 7000 and 500 bytes used, 6499 bytes go now, 6500 wait, and
// 7000 start at once in chunks. The subtraction is unsigned, so object_done must not exceed
// object_len.
bool btsmls_IsObjectToBeSentNow() {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  BytesUsed();
  const UINT32 remaining = cb.object_len - cb.object_done;
  const bool postpone = cb.bytes_used + remaining >= cb.full_threshold && remaining < cb.full_threshold;
  // Keeps btsmls_IsMessageFull from taking the work as complete. Nothing here clears the flag when
  // the object is sent.
  if (postpone) cb.entry_pending = 1;
  btsml_Trace("BTSML: btsmls_IsObjectToBeSentNow(%d,%d,%d) %s", static_cast<int>(cb.bytes_used),
              static_cast<int>(remaining), static_cast<int>(cb.full_threshold), postpone ? "POSTPONE" : "SEND");
  return !postpone;
}

tSMLTK_PCDATA* btsmls_GetObject(bool* more) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  *more = false;
  const UINT32 remaining = cb.object_len > cb.object_done ? cb.object_len - cb.object_done : 0;
  UINT32 chunk = remaining;
  if (chunk > BTSMLS_MAX_MSG_SIZE) {
    chunk = BTSMLS_MAX_MSG_SIZE;
    *more = true;
  }
  const UINT32 room = cb.object_limit > cb.bytes_used ? cb.object_limit - cb.bytes_used : 0;
  // The slack of ten avoids a further message for a tiny rest. With 7000 bytes of room, 7010 go
  // out whole, but 7011 are cut to 7000 and leave 11.
  if (remaining > room + 10) {
    chunk = room;
    *more = true;
  }
  btsml_Trace("BTSML: btsmls_GetObject(%S), start %d, size %d", cb.object_path, static_cast<int>(cb.object_done),
              static_cast<int>(chunk));
  tSMLTK_PCDATA* data = nullptr;
  UINT32 got = 0;
  BYTE error = 0;
  FILE* file = chunk ? btOpenFile(cb.object_path, u"rb", &error) : nullptr;
  if (file != nullptr && std::fseek(file, static_cast<long>(cb.object_done), SEEK_SET) == 0) {
    data = smltk_NewPcdata();
    auto* bytes = data ? static_cast<char*>(smltk_Malloc(chunk + 1)) : nullptr;
    if (bytes != nullptr) {
      got = static_cast<UINT32>(std::fread(bytes, 1, chunk, file));
      bytes[got] = 0;
      data->kind = SMLTK_PCDATA_STRING;
      data->content = bytes;
      data->length = static_cast<LONG>(got);
    }
  }
  if (file != nullptr) btCloseFile(file);
  // Reached for an empty chunk, a file that does not open, or a failed read or allocation. The
  // object then counts as finished, so a loop on entry_pending ends, and BuildChange emits the
  // command without Data.
  if (got == 0) {
    smltk_FreePcdata(data);
    data = nullptr;
    cb.object_done = cb.object_len;
    *more = false;
  } else {
    cb.object_done += got;
  }
  btsml_Trace("       Read %d, next start %d - %s", static_cast<int>(got), static_cast<int>(cb.object_done),
              *more ? "INCOMPLETE" : "COMPLETE");
  cb.entry_pending = *more;
  return data;
}

}  // namespace tarnwell
