// The SyncML client engine's outgoing messages: message size, the header, the packages it
// sends, the local changes as Replace and Delete commands split across messages, the device
// information through the translate instance, the answer to a notification, and what follows
// each received message in each package state.
#include <cstring>
#include <string>

#include "tarnwell/sync/sml_auth.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_dump.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"

namespace tarnwell {

using namespace platform::hosts;

namespace {

// The largest object the client takes from a phone, in bytes.
constexpr char kMaxObjSize[] = "1000000";


// Builds a location for either a target or a source; both use the same structure. The name is left
// out when it is null or empty. Returns null when memory runs out.
tSMLTK_LOCATION* Location(const char* uri, const char* name = nullptr) {
  tSMLTK_LOCATION* location = smltk_NewSource();
  if (location == nullptr) return nullptr;
  btsml_SetPcdata(&location->locURI, uri);
  if (name != nullptr && *name != 0) btsml_SetPcdata(&location->locName, name);
  return location;
}

// Takes over the item: it ends up in the returned list, or is freed here when no list can be
// allocated. The caller must not free it in either case.
tSMLTK_ITEM_LIST* OneItem(tSMLTK_ITEM* item) {
  tSMLTK_ITEM_LIST* list = smltk_NewItemList();
  if (list != nullptr) {
    btsmlc_Set(list->item, item);
  } else {
    smltk_FreeItem(item);
  }
  return list;
}

// Reads how many bytes the workspace holds without consuming them, which is what the 0 in the
// unlock means. A failed lock counts as 0 bytes, so btsmlc_IsMessageFull then reports that there
// is room.
LONG Used(tSMLTK_INSTANCE_ID id) {
  BYTE* data = nullptr;
  LONG used = 0;
  if (smltk_LockRead(id, &data, &used) != SMLTK_OK) return 0;
  smltk_UnlockRead(id, 0);
  return used;
}

// Opens the Sync element that the Replace and Delete commands go into. Each message carrying
// changes needs its own, closed by BuildEndSync before the message ends.
tSMLTK_RET BuildStartSync(tSMLTK_INSTANCE_ID id) {
  btsml_Trace("BTSML: btsmlc_BuildStartSync");
  tSMLTK_SYNC* sync = smltk_NewSync();
  if (sync == nullptr) return SMLTK_ERR_NO_MEMORY;
  btsml_SetPcdata(&sync->cmdID, btsmlc_NextCmdId().c_str());
  btsmlc_Set(sync->target, Location(btsmlc_cb.server_db_uri.c_str()));
  btsmlc_Set(sync->source, Location(btsmlc_cb.store_name.c_str()));
  const tSMLTK_RET rc = smltk_BeginSync(id, sync);
  smltk_FreeSync(sync);
  return rc;
}

tSMLTK_RET BuildEndSync(tSMLTK_INSTANCE_ID id) {
  btsml_Trace("BTSML: btsmlc_BuildEndSync");
  return smltk_EndSync(id);
}

// A deleted entry is named to the phone by its local id alone, as the item's source; no data goes
// with it.
tSMLTK_RET BuildDelete(tSMLTK_INSTANCE_ID id, const std::string& luid) {
  btsml_Trace("BTSML: btsmlc_BuildDelete(%s)", luid.c_str());
  tSMLTK_GENERIC* del = smltk_NewDelete();
  tSMLTK_ITEM* item = smltk_NewItem();
  if (del == nullptr || item == nullptr) {
    smltk_FreeGeneric(del);
    smltk_FreeItem(item);
    return SMLTK_ERR_NO_MEMORY;
  }
  btsml_SetPcdata(&del->cmdID, btsmlc_NextCmdId().c_str());
  btsmlc_Set(item->source, Location(luid.c_str()));
  btsmlc_Set(del->items, OneItem(item));
  const tSMLTK_RET rc = smltk_DeleteCmd(id, del);
  smltk_FreeGeneric(del);
  return rc;
}

// Sends the next piece of the entry held as the current object. The existing argument only changes
// the trace: new and changed entries both go as Replace. btsmlc_ProcessLocalChangeLog calls this
// again in the next message for as long as cb.partly_sent stays set.
tSMLTK_RET BuildReplace(tSMLTK_INSTANCE_ID id, const std::string& luid, bool existing) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_BuildReplace(%s) - %s", luid.c_str(), existing ? "Existing Entry" : "New Entry");
  // Must be read before btsmlc_GetObject fetches the piece, because it records whether that piece
  // starts at position 0.
  const bool first = cb.obj_pos == 0;
  tSMLTK_PCDATA* data = btsmlc_GetObject();
  tSMLTK_GENERIC* replace = smltk_NewReplace();
  tSMLTK_ITEM* item = smltk_NewItem();
  if (replace == nullptr || item == nullptr) {
    smltk_FreeGeneric(replace);
    smltk_FreeItem(item);
    smltk_FreePcdata(data);
    return SMLTK_ERR_NO_MEMORY;
  }
  btsml_SetPcdata(&replace->cmdID, btsmlc_NextCmdId().c_str());
  btsmlc_Set(item->source, Location(luid.c_str()));
  btsmlc_Set(item->data, data);
  const std::string size = std::to_string(cb.obj_length);
  // Read after btsmlc_GetObject, so it tells whether more is to follow this piece. An object of
  // 12000 bytes cut in three carries MoreData and the size 12000 on the first piece, MoreData
  // alone on the second and neither on the third. An object that fits whole carries neither.
  const bool split = cb.partly_sent;
  if (split) item->flags |= SMLTK_FLAG_MOREDATA;
  btsml_SetMetaPcdata(&item->meta, BTSML_META_TYPE_SIZE, cb.accepted_type.c_str(),
                      split && first ? size.c_str() : nullptr);
  btsmlc_Set(replace->items, OneItem(item));
  const tSMLTK_RET rc = smltk_ReplaceCmd(id, replace);
  smltk_FreeGeneric(replace);
  return rc;
}

// The Map of the live map lines; each line is marked dead as soon as it is sent. It is
// addressed like the Sync, from the local store to the phone's database: a phone looks the
// datastore up by these (SyncEvolution answers a Map addressed to the devices 404).
void BuildMap() {
  tBTSMLC_CB& cb = btsmlc_cb;
  if (!btsmlc_OpenMapTable(false, 0)) return;
  tSMLTK_MAP* map = smltk_NewMap();
  if (map == nullptr) return;
  btsml_SetPcdata(&map->cmdID, btsmlc_NextCmdId().c_str());
  btsmlc_Set(map->target, Location(cb.server_db_uri.c_str()));
  btsmlc_Set(map->source, Location(cb.store_name.c_str()));
  // Empties the list of the new Map, so that the tail pointer below starts at the true end.
  btsmlc_Set(map->mapItems, nullptr);
  tSMLTK_MAP_ITEM_LIST** tail = &map->mapItems;
  std::string luid(BTSMLC_ID_SIZE, '\0'), guid(BTSMLC_ID_SIZE, '\0');
  while (sync_GetProp(cb.map_table, luid.data(), BTSMLC_ID_SIZE, guid.data(), BTSMLC_ID_SIZE) > 0) {
    // A line whose local id starts with a dot is dead and has already been reported.
    if (luid[0] == '.') continue;
    const char* l = luid.c_str();
    const char* g = guid.c_str();
    btsml_Trace("       Add Mapping(%s,%s)", l, g);
    tSMLTK_MAP_ITEM_LIST* node = smltk_NewMapItemList();
    tSMLTK_MAP_ITEM* item = smltk_NewMapItem();
    if (node == nullptr || item == nullptr) {
      smltk_FreeMapItemList(node);
      smltk_FreeMapItem(item);
      // The Map still goes out with the lines gathered so far. Those not reached are not marked
      // dead, so they stay for a later Map.
      break;
    }
    btsmlc_Set(item->target, Location(g));
    btsmlc_Set(item->source, Location(l));
    btsmlc_Set(node->mapItem, item);
    *tail = node;
    // Keeping the address of the last link appends each item without walking the list, in the
    // order of the table.
    tail = &node->next;
    btsmlc_DeleteMapTableEntry(l, g);
  }
  smltk_MapCmd(cb.snd, map);
  smltk_FreeMap(map);
  btsmlc_CloseMapTable();
  btsmlc_OpenMapTable(false, 2);
}

// Sends the last answers to the phone's changes. The Map must be added before btsmlc_EndMessage,
// since it belongs to the message being closed.
void SendDataUpdateStatus(bool final) {
  btsml_Trace("BTSML: btsmlc_SendDataUpdateStatus");
  if (btsmlc_HaveMapEntries()) {
    btsml_Trace("       Have Map entries");
    BuildMap();
  }
  btsmlc_EndMessage(btsmlc_cb.snd, final);
  btsmlc_SendMessage(btsmlc_cb.snd);
}

// ---- the translate instance's callbacks ----

WORD XltOnStartMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  btsml_Trace("BTSML: btsmlc_XltOnStartMessage");
  smltk_FreeHeader(header);
  return 0;
}

WORD XltOnEndMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE) {
  btsml_Trace("BTSML: btsmlc_XltOnEndMessage");
  return 0;
}

// Copies the client's device information from the translate instance into the message being built
// on the send instance, as the Results to the phone's Get. The references name the message and
// command recorded last in the control block.
void XltBuildResults(const tSMLTK_GET_PUT* put) {
  btsml_Trace("BTSML: btsmlc_XltBuildResults");
  tBTSMLC_CB& cb = btsmlc_cb;
  tSMLTK_RESULTS* results = smltk_NewResults();
  if (results == nullptr) return;
  btsml_SetPcdata(&results->cmdID, btsmlc_NextCmdId().c_str());
  btsml_SetPcdata(&results->msgRef, cb.last_msg_id.c_str());
  btsml_SetPcdata(&results->cmdRef, cb.last_cmd_id.c_str());
  btsml_SetMetaPcdata(&results->meta, BTSML_META_TYPE_SIZE, cb.devinf_type, nullptr);
  btsmlc_Set(results->items, put->items);  // lent for the call
  smltk_ResultsCmd(cb.snd, results);
  // The list still belongs to the Put, which XltOnPutCmd frees afterwards. Without this line
  // smltk_FreeResults would free it first and it would be freed twice.
  results->items = nullptr;
  smltk_FreeResults(results);
}

// Looks through the phone's stored device information for the current store and creates the
// matching filter, whose handle is kept in cb.filters. Items without decoded device information
// are passed over, and so are those that yield no type for the store.
void XltCheckCapabilities(const tSMLTK_GET_PUT* put) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_XltCheckCapabilities(%S)", btsml_VersionName(static_cast<BYTE>(cb.version)));
  btsml_InitFilterParams(&cb.filter);
  // cb.store is used as an index into cb.filters below, so larger values leave here. The filter
  // parameters have already been reset by then.
  if (cb.store >= 7) return;
  for (const tSMLTK_ITEM_LIST* node = put->items; node != nullptr; node = node->next) {
    const tSMLTK_PCDATA* data = node->item != nullptr ? node->item->data : nullptr;
    if (data == nullptr || data->kind != SMLTK_PCDATA_EXTENSION || data->extension != SMLTK_EXT_DEVINF) continue;
    // The version chooses the structure the content is cast to, so cb.version must match the
    // version the information was decoded with.
    const char* type =
        cb.version == BTSML_VERSION_1_2
            ? btsml_GetFilterParams12(&cb.filter, static_cast<const tSMLTK_DEVINF12*>(data->content), cb.store)
            : btsml_GetFilterParams11(&cb.filter, static_cast<const tSMLTK_DEVINF*>(data->content), cb.store);
    if (type == nullptr) continue;
    btsml_Trace("       use %s for %S", type, btsml_PimName(cb.store));
    btsml_ShowFilterParams(&cb.filter);
    const DWORD status = sync_OSIF<OsifCreateFilter>("OSIF_CreateFilter", static_cast<DWORD>(cb.store),
                                                     static_cast<DWORD>(cb.filter.count),
                                                     static_cast<const char* const*>(cb.filter.namePointers),
                                                     static_cast<const DWORD*>(cb.filter.sizes), &cb.filters[cb.store]);
    btsml_Trace("       Create filter - %s", sync_OSIF_CodeToString(status));
  }
}

// Both uses of the stored device information arrive as a Put. The context set by
// btsmlc_ProcessCapabilities tells whether to send it to the phone or to check it for filters.
WORD XltOnPutCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT context, tSMLTK_GET_PUT* put) {
  if (context == BTSMLC_CAPS_RESULTS) {
    btsml_Trace("BTSML: btsmlc_XltOnPutCmd(RESULTS)");
    XltBuildResults(put);
  } else {
    btsml_Trace("BTSML: btsmlc_XltOnPutCmd(CHECK)");
    XltCheckCapabilities(put);
  }
  smltk_FreeGetPut(put);
  return 0;
}

// Starts from the session's callbacks and replaces the three that must behave differently for
// stored device information. The others stay shared.
tSMLTK_CALLBACKS MakeXltCallbacks() {
  tSMLTK_CALLBACKS callbacks = btsmlc_callbacks;
  callbacks.OnStartMessage = XltOnStartMessage;
  callbacks.OnEndMessage = XltOnEndMessage;
  callbacks.OnPutCmd = XltOnPutCmd;
  return callbacks;
}

}  // namespace

const tSMLTK_CALLBACKS btsmlc_xlt_callbacks = MakeXltCallbacks();

// ---- message size and ids ----

void btsmlc_SetMaxMessageSize(UINT32 size) {
  // A size out of range is ignored and the earlier limits stay in force.
  if (size < 1 || size > BTSMLC_MAX_MSG_SIZE) return;
  tBTSMLC_CB& cb = btsmlc_cb;
  cb.max_msg = size;
  // The threshold leaves room to close a message after its last command. A size of 4000 gives 3000
  // and a chunk limit of 3500, halfway between the two; 1500 gives 750 and 1125. Halving the small
  // sizes also keeps the unsigned subtraction from wrapping below 1000.
  cb.full_threshold = size <= 2000 ? size / 2 : size - 1000;
  cb.chunk_limit = (cb.max_msg + cb.full_threshold) / 2;
  btsml_Trace("BTSML: btsmlc_SetMaxMessageSize(%d,%d,%d)", static_cast<int>(size), static_cast<int>(cb.chunk_limit),
              static_cast<int>(cb.full_threshold));
}

// Tells whether a message should be closed and the rest moved to the next one. Both the command
// loop and the change log loop ask this after each step.
bool btsmlc_IsMessageFull() {
  const tBTSMLC_CB& cb = btsmlc_cb;
  const LONG used = Used(cb.snd);
  if (used <= static_cast<LONG>(cb.full_threshold)) return false;
  // Past the threshold a message still does not count as full when nothing more is to come: all
  // changes sent, the phone's package complete and no object half sent. It can then close as the
  // final one instead of being followed by a message with no content.
  if (cb.sent_count >= cb.total_count && cb.rcv_final && !cb.partly_sent) return false;
  btsml_Trace("BTSML: btsmlc_IsMessageFull(%d,%d,%d) FULL", static_cast<int>(cb.sent_count),
              static_cast<int>(cb.total_count), static_cast<int>(used));
  return true;
}

// Counts up before use, so a counter at 0 gives "1". The returned reference is to cb.msg_id, which
// the next call overwrites.
const std::string& btsmlc_NextMsgId() {
  btsmlc_cb.msg_id = std::to_string(++btsmlc_cb.msg_counter);
  return btsmlc_cb.msg_id;
}

const std::string& btsmlc_NextCmdId() {
  btsmlc_cb.cmd_id = std::to_string(++btsmlc_cb.cmd_counter);
  return btsmlc_cb.cmd_id;
}

// ---- messages ----

tSMLTK_RET btsmlc_StartMessage(tSMLTK_INSTANCE_ID id, bool new_id) {
  btsml_Trace("BTSML: btsmlc_StartMessage");
  tBTSMLC_CB& cb = btsmlc_cb;
  tSMLTK_HEADER* header = smltk_NewHeader();
  if (header == nullptr) return SMLTK_ERR_NO_MEMORY;
  const bool v12 = cb.version == BTSML_VERSION_1_2;
  btsml_SetPcdata(&header->verDTD, v12 ? "1.2" : "1.1");
  btsml_SetPcdata(&header->verProto, v12 ? "SyncML/1.2" : "SyncML/1.1");
  btsml_SetPcdata(&header->sessionID, cb.session_id.c_str());
  btsml_SetPcdata(&header->msgID, new_id ? btsmlc_NextMsgId().c_str() : cb.msg_id.c_str());
  btsmlc_Set(header->target, Location(cb.server_uri.c_str(), cb.server_name.c_str()));
  btsmlc_Set(header->source, Location(BTSMLC_OWN_URI));
  // This tells the phone how large its own messages may be; what the client sends is bounded by
  // cb.max_msg instead. The call also creates the meta information that the largest object size is
  // added to below.
  btsml_SetMetaPcdata(&header->meta, BTSML_META_MAXMSGSIZE, "8000", nullptr);
  // A 1.2 phone sends an object larger than a message in chunks only to a client that names the
  // largest object it takes (SyncEvolution otherwise holds it back and ends the session 512). The
  // chunks are joined in the object file, which has no limit of its own.
  if (v12 && header->meta != nullptr)
    btsml_SetPcdata(&static_cast<tSMLTK_METINF*>(header->meta->content)->maxObjSize, kMaxObjSize);
  if (btsmlc_IsClientAuthRequired()) {
    char credential[BTSML_CRED_SIZE] = {};
    // If the credentials cannot be built, the message goes out without them.
    if (btsml_BuildCred(cb.user.c_str(), cb.password.c_str(), cb.device_nonce.c_str(), cb.md5, credential)) {
      btsmlc_Set(header->cred, smltk_NewCred());
      if (header->cred != nullptr) {
        btsml_SetMetaPcdata(&header->cred->meta, BTSML_META_TYPE_SIZE, cb.md5 ? BTSML_AUTH_MD5 : BTSML_AUTH_BASIC,
                            nullptr);
        if (header->cred->meta != nullptr) {
          // btsml_SetMetaPcdata sets the type only. The encoding of the credential text is added
          // to the same meta information, so that call has to come first.
          auto* metinf = static_cast<tSMLTK_METINF*>(header->cred->meta->content);
          btsml_SetPcdata(&metinf->format, BTSML_FORMAT_B64);
        }
        btsml_SetPcdata(&header->cred->data, credential);
      }
    }
  }
  const tSMLTK_RET rc = smltk_BeginMessage(id, header, cb.version);
  smltk_FreeHeader(header);
  return rc;
}

tSMLTK_RET btsmlc_EndMessage(tSMLTK_INSTANCE_ID id, bool final) {
  btsmlc_cb.snd_final = final;
  btsml_Trace("BTSML: btsmlc_EndMessage(%s)", final ? "FINAL" : "NOT FINAL");
  return smltk_EndMessage(id, final ? 1 : 0);
}

// Queues the finished message, has it decoded for the trace, which also empties the workspace, and
// gives the PUT answer if one was held back. The PUT is answered last, so the message is already
// queued when the phone comes with its GET.
void btsmlc_SendMessage(tSMLTK_INSTANCE_ID id) {
  btsml_Trace("BTSML: btsmlc_SendMessage");
  tBTSMLC_CB& cb = btsmlc_cb;
  BYTE* data = nullptr;
  LONG used = 0;
  smltk_LockRead(id, &data, &used);
  btsml_Trace("       snd reports %d used", static_cast<int>(used));
  if (used > 0 && !btsmlc_SendData(data, static_cast<UINT32>(used))) {
    // A message the phone will never get leaves the session without its end: it is aborted, and
    // the anchors stay as they were so that the changes go next time.
    btsml_TraceError("BTSML: Message of %d bytes could not be queued", static_cast<int>(used));
    btsmlc_Abort(2);
    cb.rsp = OBEX_RSP_INTERNAL_SERVER_ERROR;
  }
  // Unlocked with 0 bytes consumed, because the decoding on the next line still needs the whole
  // message in the workspace.
  smltk_UnlockRead(id, 0);
  btsmlc_OnReceivedData(data, static_cast<UINT32>(used), false);
  if (cb.put_deferred) {
    btsmlc_GOEP_PutCnf(cb.rsp);
    cb.put_deferred = false;
  }
}

// Asks for the phone's device information. Callers do this only while none is stored, since
// filters can be worked out from a stored copy.
tSMLTK_RET btsmlc_BuildGetServerCapabilities(tSMLTK_INSTANCE_ID id) {
  btsml_Trace("BTSML: btsmlc_BuildGetServerCapabilities");
  tBTSMLC_CB& cb = btsmlc_cb;
  tSMLTK_GET_PUT* get = smltk_NewGet();
  tSMLTK_ITEM* item = smltk_NewItem();
  if (get == nullptr || item == nullptr) {
    smltk_FreeGetPut(get);
    smltk_FreeItem(item);
    return SMLTK_ERR_NO_MEMORY;
  }
  btsml_SetPcdata(&get->cmdID, btsmlc_NextCmdId().c_str());
  btsml_SetMetaPcdata(&get->meta, BTSML_META_TYPE_SIZE, cb.devinf_type, nullptr);
  btsmlc_Set(item->target, Location(cb.version == BTSML_VERSION_1_1 ? "./devinf11" : "./devinf12"));
  btsmlc_Set(get->items, OneItem(item));
  const tSMLTK_RET rc = smltk_GetCmd(id, get);
  smltk_FreeGetPut(get);
  return rc;
}

// Proposes the kind of synchronization: alert 200 is a two-way sync that exchanges changes only,
// 201 a slow sync that compares everything. The item carries both local anchors, last and next, by
// which the phone can tell whether the two sides still agree.
tSMLTK_RET btsmlc_BuildClientAlert(const std::string& target_uri) {
  tBTSMLC_CB& cb = btsmlc_cb;
  cb.fast_sync = btsmlc_CheckSynchType();
  tSMLTK_ALERT* alert = smltk_NewAlert();
  tSMLTK_ITEM* item = smltk_NewItem();
  if (alert == nullptr || item == nullptr) {
    smltk_FreeAlert(alert);
    smltk_FreeItem(item);
    return SMLTK_ERR_NO_MEMORY;
  }
  btsml_SetPcdata(&alert->cmdID, btsmlc_NextCmdId().c_str());
  // Must directly follow btsmlc_NextCmdId: any other command built in between would move the
  // counter away from the alert's own id.
  cb.alert_cmd_id = cb.cmd_counter;
  btsml_SetPcdata(&alert->data, cb.fast_sync ? "200" : "201");
  btsmlc_Set(item->target, Location(target_uri.c_str()));
  btsmlc_Set(item->source, Location(cb.store_name.c_str()));
  const std::string next = std::to_string(cb.local_next), last = std::to_string(cb.local_last);
  btsml_SetMetaPcdata(&item->meta, BTSML_META_ANCHOR_BOTH, next.c_str(), last.c_str());
  btsmlc_Set(alert->items, OneItem(item));
  btsml_Trace("       Local Last  - %d", static_cast<int>(cb.local_last));
  btsml_Trace("       Local Next  - %d", static_cast<int>(cb.local_next));
  btsml_Trace("       Device Last - %s", cb.device_last.c_str());
  btsml_Trace("       Device Next - %s", cb.device_next.c_str());
  const tSMLTK_RET rc = smltk_AlertCmd(cb.snd, alert);
  smltk_FreeAlert(alert);
  return rc;
}

// ---- local changes ----

UINT16 btsmlc_ProcessLocalChangeLog(bool new_message) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_ProcessLocalChangeLog(%s)", new_message ? "NEW" : "CONT");
  if (!cb.changes_pending) {
    cb.changes_pending = true;
    // Filters from an earlier run are released before the capability check creates new ones in the
    // same slots.
    for (DWORD& filter : cb.filters) {
      if (filter != 0) sync_OSIF<OsifDeleteFilter>("OSIF_DeleteFilter", filter);
      filter = 0;
    }
    btsmlc_ProcessCapabilities(BTSMLC_CAPS_CHECK);
    cb.total_count = btsmlc_GetLogChangeCount();
    cb.sent_count = 0;
    BuildStartSync(cb.snd);
    // The log is read from its start, wherever the earlier use of it left the position.
    if (cb.change_log != 0) sync_SeekStore(cb.change_log, 0, 0);
  } else if (new_message) {
    BuildStartSync(cb.snd);
  }
  if (!btsmlc_IsMessageFull()) {
    // The rest of a split entry goes before anything new is read from the log, since cb.cl_id
    // still names that entry.
    if (cb.partly_sent) {
      btsml_Trace("       Continue sending entry to server");
      BuildReplace(cb.snd, cb.cl_id, true);
    }
    char line[BTSMLC_LINE_SIZE];
    while (!btsmlc_IsMessageFull() && !cb.abort && !cb.partly_sent) {
      // A log that is absent or read to its end just ends the loop; the Sync is still closed and
      // sent.
      if (cb.change_log == 0 || btsmlc_ReadLogLine(cb.change_log, line, sizeof line) == 0) break;
      char action = 0;
      UINT32 counter = 0;
      char ts[32] = {};
      char id[BTSMLC_LINE_SIZE] = {};
      sync_ParseLogEntry(line, &action, &counter, ts, id, sizeof id);
      cb.cl_id = id;
      cb.action = action;
      btsml_Trace("       Action - %c (CC=%d, TS=%s)", action != 0 ? action : '?', static_cast<int>(counter), ts);
      btsml_Trace("       UID    - %s", id);
      btsmlc_UpdateLocalAnchor(counter, ts);
      // Counted before the command is built, so after the last change btsmlc_IsMessageFull sees
      // that none is left. An entry that cannot be loaded or has another action letter counts too;
      // otherwise the total would never be reached.
      ++cb.sent_count;
      if (action == 'H' || action == 'h' || action == 'D' || action == 'd') {
        btsml_Trace("       Deleted entry to be sent to server");
        BuildDelete(cb.snd, cb.cl_id);
      } else if (action == 'M' || action == 'm') {
        // The object is saved first because BuildReplace takes its data from that copy, possibly
        // over several messages.
        if (btsmlc_SaveLocalObject(cb.cl_id)) {
          btsml_Trace("       Modified entry saved for sending to server");
          cb.transfer_id = cb.cl_id;
          BuildReplace(cb.snd, cb.cl_id, false);
        } else {
          btsml_Trace("       Modified entry could not be saved for sending to server");
        }
      }
    }
  }
  if (!cb.abort) {
    BuildEndSync(cb.snd);
    // A half-sent object keeps the package open even when the message is below its threshold, for
    // the remaining pieces must follow in further messages.
    if (btsmlc_IsMessageFull() || cb.partly_sent) {
      btsmlc_EndMessage(cb.snd, false);
      btsmlc_SendMessage(cb.snd);
    } else {
      btsmlc_EndMessage(cb.snd, true);
      btsmlc_SendMessage(cb.snd);
      // Reached only when the log is finished. From here on, btsmlc_CompleteStateProcessing goes
      // on to the map and status message instead of coming back here.
      cb.changes_pending = false;
      cb.transfer_id.clear();
    }
  }
  return BTSMLC_STATE_PACKAGE_3;
}

// Decodes a device information file through the translate instance, either the phone's to choose
// filters or the client's own to answer a Get. The work itself happens in XltOnPutCmd while
// smltk_ProcessReceived runs.
tSMLTK_RET btsmlc_ProcessCapabilities(int purpose) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_ProcessCapabilities(%d)", purpose);
  const std::u16string path = purpose == BTSMLC_CAPS_CHECK ? btsmlc_ServerCapsPath(false) : btsmlc_ClientCapsPath();
  smltk_DiscardBuffer(cb.xlt);
  BYTE* space = nullptr;
  LONG free = 0;
  if (smltk_LockWrite(cb.xlt, &space, &free) != SMLTK_OK) return SMLTK_ERR_GENERAL;
  UINT32 read = 0;
  const UINT16 file = sync_OpenStore(BTSMLC_ENGINE, path.c_str(), 0, local_InitStore);
  if (file != 0) {
    // Reads straight into the locked workspace, so the free space there also bounds the size of
    // the file.
    read = sync_ReadStore(file, space, static_cast<UINT32>(free));
    sync_CloseStore(file);
  }
  btsml_Trace("       xlt reports %d available, require %d", static_cast<int>(free), static_cast<int>(read));
  // The lock is released before the test for an empty read, so a file that is absent does not
  // leave the workspace locked.
  smltk_UnlockWrite(cb.xlt, static_cast<LONG>(read));
  if (read == 0) return SMLTK_ERR_GENERAL;
  // The purpose must be set before decoding starts, because XltOnPutCmd chooses its branch by it.
  smltk_SetContext(cb.xlt, static_cast<tSMLTK_CONTEXT>(purpose));
  const tSMLTK_RET rc = smltk_ProcessReceived(cb.xlt, SMLTK_PROCESS_ALL);
  smltk_DiscardBuffer(cb.xlt);
  return rc;
}

// ---- after each received message ----

UINT16 btsmlc_CompleteStateProcessing() {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_CompleteStateProcessing(%s)", btsmlc_StateName(cb.state));
  // Moves on to the other slot, so that the next PUT does not overwrite the message a replay may
  // need.
  if (cb.switch_buffers) btsmlc_SwitchBuffers();
  switch (cb.state) {
    case BTSMLC_STATE_PACKAGE_0:
      if (cb.ui_auth_pending) return btsmlc_ReplayMessage();
      if (cb.accepted && !btsmlc_HaveServerCapabilities()) btsmlc_BuildGetServerCapabilities(cb.snd);
      btsml_Trace("BTSML: btsmlc_SendClientInitPackage");
      btsmlc_EndMessage(cb.snd, true);
      btsmlc_SendMessage(cb.snd);
      return BTSMLC_STATE_PACKAGE_1;
    case BTSMLC_STATE_PACKAGE_2:
      if (cb.ui_auth_pending) {
        // The replayed message belongs to package 0, and its processing ends in this function
        // again, so the state is set back before it starts.
        cb.state = BTSMLC_STATE_PACKAGE_0;
        return btsmlc_ReplayMessage();
      }
      if (cb.accepted) return btsmlc_ProcessLocalChangeLog(false);
      btsml_Trace("BTSML: btsmlc_SendClientSyncPackage");
      btsmlc_EndMessage(cb.snd, true);
      btsmlc_SendMessage(cb.snd);
      return BTSMLC_STATE_PACKAGE_1;
    case BTSMLC_STATE_PACKAGE_4:
      if (cb.changes_pending) {
        // The change log is sent in package 2, so the state goes back there until the log is
        // exhausted.
        cb.state = BTSMLC_STATE_PACKAGE_2;
        return btsmlc_ProcessLocalChangeLog(true);
      }
      SendDataUpdateStatus(cb.rcv_final);
      // While the phone has more messages in its package the client returns to state 3 to take
      // them; after the final one it moves on to 5.
      return cb.rcv_final ? BTSMLC_STATE_PACKAGE_5 : BTSMLC_STATE_PACKAGE_3;
    case BTSMLC_STATE_PACKAGE_6:
      // Answers may still wait for the phone's GETs. The session is not closed until the queue is
      // empty.
      if (cb.sendq.count > 0) {
        btsml_Trace("       More messages to send");
        return BTSMLC_STATE_PACKAGE_5;
      }
      btsml_Trace("       Completed Sync");
      // The anchors are written at completion, so a session that stops before this point does not
      // pass through here and its changes can be offered again.
      btsmlc_WriteAnchorLog();
      btsmlc_CloseOSIF();
      if (cb.change_log != 0) sync_CloseStore(cb.change_log);
      cb.change_log = 0;
      btsmlc_CloseTemp();
      return BTSMLC_DEFAULT;
    default:
      cb.rsp = OBEX_RSP_BAD_REQUEST;
      return BTSMLC_DEFAULT;
  }
}

// ---- the notification ----

BYTE btsmlc_getStoreType(const char* uri, const char* ctype) {
  tBTSMLC_CB& cb = btsmlc_cb;
  const BYTE store = btsml_CheckStore(uri);
  if (const char* accepted = btsml_CheckCType(store, ctype); accepted != nullptr) cb.accepted_type = accepted;
  switch (store) {
    case SYNC_STORE_CALENDAR: cb.store_name = "Calendar"; break;
    case SYNC_STORE_NOTES: cb.store_name = "Notes"; break;
    default: cb.store_name = "Contacts"; break;
  }
  btsml_Trace("BTSML: btsmlc_getStoreType(%s) - (%s,%s)", uri, cb.store_name.c_str(), cb.accepted_type.c_str());
  return store;
}

// Turns a notification into package 1: session id and server address come from it, followed by an
// alert for the store it names. Also used by btsmlc_ReplayMessage to build that package again, so
// it must be able to run twice on the same bytes.
UINT16 btsmlc_OnReceivedSAN(const BYTE* message, UINT32 length) {
  tBTSMLC_CB& cb = btsmlc_cb;
  btsml_Trace("BTSML: btsmlc_OnReceivedSAN(%d)", static_cast<int>(length));
  tBTSML_SAN san{};
  // The part that is unpacked begins at byte 16, so 17 bytes is the shortest message tried. One
  // that cannot be read changes nothing in the session.
  if (length <= 16 || !btsmlc_UnpackSAN(message + 16, length - 16, &san)) {
    btsml_TraceError("BTSML: Notification not understood; ignored");
    return BTSMLC_DEFAULT;
  }
  btsml_ShowSAN(&san);
  cb.session_id = btsmlc_Cut(std::to_string(san.sessionId).c_str(), 10);
  cb.server_uri = san.serverId;
  cb.server_name.clear();
  cb.server_source_known = true;
  // The session id and server address had to be set above, because the header is written from them
  // here.
  btsmlc_StartMessage(cb.snd, true);
  // Only the first database in the notification is synchronized.
  const tBTSML_SAN_SYNC& sync = san.syncs[0];
  cb.server_store_uri = btsmlc_SaveString(sync.uri);
  const char* ctype = "text/x-vcard";
  if (sync.contentType == 3)
    ctype = "text/vnote";
  else if (sync.contentType == 6)
    ctype = "text/x-vcalendar";
  const BYTE store = btsmlc_getStoreType(sync.uri, ctype);
  // If the store cannot be opened, the message goes out with its header but without an alert.
  if (btsmlc_OpenOSIF(store) == OBEX_RSP_OK) {
    cb.server_db_uri = btsmlc_Cut(sync.uri, BTSMLC_TEXT_SIZE);
    btsmlc_BuildClientAlert(cb.server_store_uri);
    if (!btsmlc_HaveServerCapabilities()) btsmlc_BuildGetServerCapabilities(cb.snd);
  }
  btsmlc_EndMessage(cb.snd, true);
  btsmlc_SendMessage(cb.snd);
  return BTSMLC_DEFAULT;
}

}  // namespace tarnwell
