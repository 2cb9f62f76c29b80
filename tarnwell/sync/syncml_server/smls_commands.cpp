/*
 * Takes a received SyncML message apart and answers it command by command. btsmls_OnReceivedData
 * copies the bytes into the toolkit's receive buffer, and btsmls_OnReceivedDataContinue has the
 * toolkit decode one element at a time, which calls the handlers listed in the callback table.
 * Handlers check the session state in the shared context, act on the sync table, the objects or
 * the credentials, and add a status to the reply being built. An abort only sets flags; the loop
 * sees them, stops and posts the disconnect. Each handler frees the element it was given, on every
 * path.
 */
#include "tarnwell/sync/syncml_server/smls_commands.h"

#include <cstdlib>
#include <cstring>

#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/irmc/sync_engine.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_dump.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml_server/smls_auth.h"
#include "tarnwell/sync/syncml_server/smls_changes.h"
#include "tarnwell/sync/syncml_server/smls_conflicts.h"
#include "tarnwell/sync/syncml_server/smls_devinf.h"
#include "tarnwell/sync/syncml_server/smls_messages.h"
#include "tarnwell/sync/syncml_server/smls_states.h"

namespace tarnwell {

namespace {

tBTSMLS_CONTEXT& Cb() { return btsmls_cb(); }
const char* State() { return btsmls_StateName(Cb().state); }
bool In(UINT16 state) { return Cb().state == state; }

const char* Text(const tSMLTK_PCDATA* pcdata) { return btsml_PcdataString(pcdata); }
const char* Uri(const tSMLTK_LOCATION* location) { return location ? Text(location->locURI) : ""; }

// A text of the peer that fits a field of `size` bytes whole and holds no line end or NUL.
bool Fits(const tSMLTK_PCDATA* pcdata, std::size_t size) {
  // A missing element counts as fitting, so callers that need the text must test for its presence
  // themselves.
  if (pcdata == nullptr) return true;
  const char* text = Text(pcdata);
  // The content of an extension is a structure and has no text length to go by, so the length of
  // its string form is used. For plain data the declared length is passed on, which lets a NUL
  // inside the text be noticed.
  const std::size_t length =
      pcdata->kind == SMLTK_PCDATA_EXTENSION ? std::strlen(text) : static_cast<std::size_t>(pcdata->length);
  return btsmls_IsPeerTextValid(text, length, size);
}

const tSMLTK_METINF* MetInf(const tSMLTK_PCDATA* pcdata) {
  // The cast below holds only for content tagged as MetInf; for anything else the caller gets
  // null.
  if (pcdata == nullptr || pcdata->kind != SMLTK_PCDATA_EXTENSION || pcdata->extension != SMLTK_EXT_METINF) return nullptr;
  return static_cast<const tSMLTK_METINF*>(pcdata->content);
}

// The anchor of an item: in its Data, else in its Meta.
const tSMLTK_ANCHOR* AnchorOf(const tSMLTK_ITEM* item) {
  if (item == nullptr) return nullptr;
  // The first of the two places that really holds an anchor wins; a MetInf without one does not
  // end the search.
  for (const tSMLTK_PCDATA* where : {item->data, item->meta})
    if (const tSMLTK_METINF* m = MetInf(where); m != nullptr && m->anchor != nullptr) return m->anchor;
  return nullptr;
}

// ':' made '_' (the ids become parts of table lines).
void SaveString(char* field, std::size_t size, const char* text) {
  // An id such as "IMEI:3540" is stored as "IMEI_3540", since ':' separates the fields of a table
  // line.
  btsmls_CopyText(field, size, text);
  for (char* c = field; *c; ++c)
    if (*c == ':') *c = '_';
}

void SaveCmdName(const char* name) { btsmls_CopyText(Cb().cmd_name, sizeof Cb().cmd_name, name); }

// False (refused) for a CmdID that does not fit its field.
bool SaveLastRemCmdId(const tSMLTK_PCDATA* cmd_id) {
  if (!Fits(cmd_id, sizeof Cb().last_rem_cmd_id)) return false;
  btsmls_CopyText(Cb().last_rem_cmd_id, sizeof Cb().last_rem_cmd_id, Text(cmd_id));
  btsml_Trace("BTSML: btsmls_SaveLastRemCmdId(%s)", Cb().last_rem_cmd_id);
  return true;
}

bool SaveLastRemMsgId(const tSMLTK_PCDATA* msg_id) {
  tBTSMLS_CONTEXT& cb = Cb();
  if (!Fits(msg_id, sizeof cb.last_rem_msg_id)) return false;
  const char* text = Text(msg_id);
  // The ids are compared as numbers, so "10" follows "9". A lower or repeated id leaves the stored
  // one alone: with "3" stored, "2" changes nothing and still returns true.
  if (std::strtol(text, nullptr, 10) > std::strtol(cb.last_rem_msg_id, nullptr, 10) || cb.last_rem_msg_id[0] == 0) {
    btsmls_CopyText(cb.last_rem_msg_id, sizeof cb.last_rem_msg_id, text);
    btsml_Trace("BTSML: btsmls_SaveLastRemMsgId(%s)", text);
  } else {
    btsml_Trace("BTSML: btsmls_SaveLastRemMsgId(%s) - unchanged", text);
  }
  return true;
}

// The usual opening of a command handler: dump, name, CmdID. False when nothing more is done.
bool Begin(const char* name, const tSMLTK_PCDATA* cmd_id, bool* refused) {
  *refused = false;
  // With processing off the element is only shown or skipped: no name is saved and no status sent.
  if (!Cb().processing) return false;
  btsml_Trace("BTSML: State: %s btsmls_On%sCmd", State(), name);
  SaveCmdName(name);
  // A refused CmdID still returns true, so the handler has to look at the flag and choose the
  // answer itself.
  if (!SaveLastRemCmdId(cmd_id)) *refused = true;
  if (!Cb().session_active) {
    btsmls_SendCmdStatus("500", nullptr, nullptr);
    return false;
  }
  return true;
}

void Warn(const char* handler) { btsml_TraceWarning("BTSML: WARNING: %s in unexpected state %s", handler, State()); }

// Appends a chunk of the phone's object to the object file, starting a new object for a new LUID.
void SaveObject(const tSMLTK_PCDATA* data, const tSMLTK_PCDATA* command_meta, const tSMLTK_PCDATA* item_meta) {
  tBTSMLS_CONTEXT& cb = Cb();
  const char* text = Text(data);
  const UINT32 length = static_cast<UINT32>(std::strlen(text));
  // The caller must have put the LUID into cb.luid first. It is compared with object_id, the LUID
  // of the previous chunk, which OnChange empties once an object is complete.
  const bool fresh = std::strcmp(cb.luid, cb.object_id) != 0;
  if (fresh) {
    cb.object_len = cb.object_done = 0;
    // The total size is read with the first chunk only, from the item's Meta or else the
    // command's; 0 means none was given. An object of 900 bytes sent as 500 and 400 brings
    // object_len to 500, then to 900, which OnChange compares with this value.
    cb.object_expected = btsml_GetDataSize(item_meta);
    if (cb.object_expected == 0) cb.object_expected = btsml_GetDataSize(command_meta);
  }
  btsml_Trace("BTSML: btsmls_SaveObject(%s), len:%d, expect:%d", cb.luid, static_cast<int>(length),
              static_cast<int>(cb.object_expected));
  BYTE error = 0;
  // A new object truncates the file, a further chunk is appended, so the file holds one object at
  // a time.
  FILE* file = btOpenFile(cb.object_path, fresh ? u"wb" : u"ab", &error);
  if (file != nullptr) {
    if (length) btWriteFile(text, length, file);
    btCloseFile(file);
  }
  btsmls_CopyText(cb.object_id, sizeof cb.object_id, cb.luid);
  cb.object_len += length;
}

// Add and Replace.
WORD OnChange(const char* name, tSMLTK_GENERIC* command) {
  tBTSMLS_CONTEXT& cb = Cb();
  bool refused = false;
  if (Begin(name, command->cmdID, &refused)) {
    if (!In(BTSMLS_STATE_PACKAGE_3)) {
      Warn(std::strcmp(name, "Add") == 0 ? "btsmls_OnAddCmd" : "btsmls_OnReplaceCmd");
    } else {
      const tSMLTK_ITEM* item = command->items ? command->items->item : nullptr;
      // The LUID is taken from the source's LocURI, or from its LocName when the LocURI is missing
      // or empty.
      const tSMLTK_PCDATA* id = item && item->source ? (item->source->locURI && Text(item->source->locURI)[0]
                                                            ? item->source->locURI
                                                            : item->source->locName)
                                                      : nullptr;
      // Meta may stand at the item or at the command; the item's own takes precedence. Having
      // neither is refused below.
      const tSMLTK_PCDATA* meta = item && item->meta ? item->meta : command->meta;
      const bool content = item && item->data && Text(item->data)[0] != 0;
      // A LUID no table line can hold is refused, never cut.
      const bool luid_ok = id != nullptr && Text(id)[0] && Fits(id, SYNC_MAX_LUID + 1);
      if (refused || command->cmdID == nullptr || !luid_ok || meta == nullptr || !content) {
        // The LUID is named in the refusal only when it passed the check, so an unfit text is not
        // sent back.
        btsmls_SendCmdStatus("400", luid_ok ? Text(id) : nullptr, nullptr);
      } else {
        btsmls_CopyText(cb.luid, sizeof cb.luid, Text(id));
        btsml_Trace("BTSML: btsmls_SaveLUID(%s)", cb.luid);
        SaveObject(item->data, command->meta, item->meta);
        if (item->flags & SMLTK_FLAG_MOREDATA) {
          // More chunks follow. 213 accepts this one and asks for the rest; 411 tells the phone
          // that a split object must state its size.
          btsmls_SendCmdStatus(cb.object_expected ? "213" : "411", cb.luid, nullptr);
        } else {
          bool found = false;
          // When this returns false, no status is sent here, nothing is applied and object_id
          // stays set.
          if (btsmls_AnalyzeChange(&found)) {
            // The object is applied if no size was declared or if the size matches. With 900
            // declared and 850 received the phone gets 424 and the store is left untouched.
            if (cb.object_expected == 0 || cb.object_expected == cb.object_len)
              btsmls_SendCmdStatus(btsmls_ApplyReceivedObject(), cb.luid, nullptr);
            else
              btsmls_SendCmdStatus("424", cb.luid, nullptr);
            cb.object_id[0] = 0;  // the next chunk with this LUID starts a new object
          }
        }
      }
    }
  }
  smltk_FreeGeneric(command);
  return 0;
}

WORD OnStartMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  tBTSMLS_CONTEXT& cb = Cb();
  if (cb.dump_level > 4 || !cb.processing) btsml_ShowSyncHdr(header);
  if (!cb.processing) {
    smltk_FreeHeader(header);
    return 0;
  }
  btsml_Trace("BTSML: State: %s btsmls_OnStartMessage", State());
  const tSMLTK_PCDATA* source = header->source ? header->source->locURI : nullptr;
  // The client's ids become texts of fixed fields and lines of files: refused unless they fit.
  bool bad = !Fits(source, 272) || !Fits(header->sessionID, sizeof cb.rem_session_id) ||
             !Fits(header->msgID, sizeof cb.last_rem_msg_id);
  // The client's address is taken from the first header that carries a fitting one and then kept
  // for the session. It is the target of the replies, so without it no reply is started in
  // packages 1 and 3.
  if (!cb.client_source_saved) {
    if (source != nullptr && Text(source)[0] && !bad) {
      btsmls_CopyText(cb.client_target, sizeof cb.client_target, Text(source));
      if (cb.client_sn) SaveString(cb.client_sn, 272, Text(source));
      cb.client_source_saved = 1;
      btsml_Trace("BTSML: Save client source as '%s'", cb.client_target);
    } else {
      btsml_TraceWarning("BTSML: WARNING: Unable to save client source");
    }
  }
  // The phone's limit has to be set before the reply is started below, so that it already applies
  // to that message.
  if (const tSMLTK_METINF* m = MetInf(header->meta); m != nullptr && m->maxMsgSize != nullptr)
    btsmls_SetMaxMessageSize(static_cast<UINT32>(std::strtoul(Text(m->maxMsgSize), nullptr, 10)));
  SaveCmdName("SyncHdr");
  bad = bad || Uri(header->target)[0] == 0 || Uri(header->source)[0] == 0;
  if (!bad) btsmls_CopyText(cb.rem_session_id, sizeof cb.rem_session_id, Text(header->sessionID));
  if ((In(BTSMLS_STATE_PACKAGE_1) || In(BTSMLS_STATE_PACKAGE_3)) && cb.client_source_saved) {
    btsmls_StartMessage(cb.send_id, true, true);
    if (!SaveLastRemMsgId(header->msgID)) bad = true;
    // The credentials are checked before the code is chosen, because the choice rests on the flags
    // they set.
    btsmls_CheckCredData(header->cred);
    // The first matching case wins: 400 for a malformed header, then 401 if credentials came but
    // authentication is still required, 407 if none came, 212 once the client is authenticated,
    // and 200 when no authentication is in play.
    const char* code = "200";
    if (bad)
      code = "400";
    else if (btsmls_IsClientAuthRequired())
      code = cb.cred_received ? "401" : "407";
    else if (cb.client_authenticated)
      code = "212";
    btsmls_SendCmdStatus(code, nullptr, nullptr);
  } else if (In(BTSMLS_STATE_PACKAGE_5)) {
    btsmls_StartMessage(cb.send_id, !cb.sent_final, true);
    if (!SaveLastRemMsgId(header->msgID)) bad = true;
    btsmls_SendCmdStatus(bad ? "400" : "200", nullptr, nullptr);
  } else {
    Warn("btsmls_OnStartMessage");
  }
  // The abort comes after the status has been written, as it switches processing off for whatever
  // follows.
  if (bad) btsmls_Abort(SYNC_ERR_NO_RESOURCES);
  smltk_FreeHeader(header);
  return 0;
}

WORD OnEndMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE final) {
  tBTSMLS_CONTEXT& cb = Cb();
  // Cleared even when nothing is processed. Without it btsmls_OnReceivedDataContinue would ask the
  // toolkit for another element after the message's end.
  cb.more_to_process = 0;  // the loop ends with this message
  if (!cb.processing) return 0;
  btsml_Trace("BTSML: State: %s btsmls_OnEndMessage", State());
  // Kept for the code that completes the state: it tells whether the phone's package ended with
  // this message or goes on in another.
  cb.received_final = final;
  return 0;
}

// Settles the kind of synchronisation in package 1: the databases are compared, then the anchors,
// then the phone is answered, and last the local change log and the server's own alert are built.
void SyncAlert(const tSMLTK_ALERT* alert) {
  tBTSMLS_CONTEXT& cb = Cb();
  const tSMLTK_ITEM* item = alert->items ? alert->items->item : nullptr;
  const char* data = Text(alert->data);
  const bool slow_asked = std::strcmp(data, "201") == 0;
  const tSMLTK_PCDATA* source = item && item->source ? item->source->locURI : nullptr;
  // Only 200, two-way, and 201, slow, are accepted. Any other alert code ends the session, as does
  // a source that is missing, empty or too long for client_db.
  if (alert->cmdID == nullptr || source == nullptr || Text(source)[0] == 0 ||
      (std::strcmp(data, "200") != 0 && !slow_asked) || !Fits(source, sizeof cb.client_db)) {
    btsmls_Abort(SYNC_ERR_NO_RESOURCES);
    return;
  }
  btsml_Trace("       Alert from client (SYNC)");
  // Must be set before btsmls_CheckSynchType, which compares it with the database recorded for
  // this phone.
  if (cb.client_did) SaveString(cb.client_did, 272, Text(source));
  bool fast = btsmls_CheckSynchType();
  if (cb.abort) return;
  for (const tSMLTK_ITEM_LIST* node = alert->items; node != nullptr; node = node->next) {
    const tSMLTK_ANCHOR* anchor = AnchorOf(node->item);
    // The first item with a Next anchor is used and the loop ends there; items without one are
    // passed over.
    if (anchor == nullptr || anchor->next == nullptr) continue;
    if (!Fits(anchor->last, sizeof cb.device_last) || !Fits(anchor->next, sizeof cb.device_next)) {
      btsmls_Abort(SYNC_ERR_NO_RESOURCES);
      return;
    }
    const char* last = Text(anchor->last);
    // The phone's Last must equal the Next stored from the previous session. If "A5" is stored and
    // "A4" arrives, a session was missed on one side and the synchronisation turns slow. With
    // nothing stored there is nothing to compare.
    if (cb.device_last[0] && std::strcmp(cb.device_last, last) != 0) {
      btsml_Trace("       Anchor mismatch: received [%s], expected [%s]", last, cb.device_last);
      fast = false;
    }
    btsmls_CopyText(cb.device_last, sizeof cb.device_last, last);
    btsmls_CopyText(cb.device_next, sizeof cb.device_next, Text(anchor->next));
    break;
  }
  btsmls_CopyText(cb.client_db, sizeof cb.client_db, Text(source));
  // 508 tells the phone that a slow synchronisation is needed though it asked for a fast one. A
  // phone that asked for slow itself gets 200. The phone's Next anchor goes back with the status.
  btsmls_SendCmdStatus(!fast && !slow_asked ? "508" : "200", cb.client_db, nullptr, cb.device_next);
  fast = fast && !slow_asked;
  if (!fast) {
    // A zero anchor makes every local contact count as changed, and the recreated table drops the
    // old pairings, since a slow synchronisation starts from nothing.
    cb.local_anchor = tSYNC_ANCHOR{};
    btsmls_OpenSyncTable(true);
  }
  // The log is built from the old anchor, and only then is the anchor moved to the present. In the
  // other order no change would be left to find.
  btsmls_BuildLocalChangeLog();
  const DWORD status = sync_OSIF_CL_GetCurrentAnchor(cb.pim_handle, &cb.local_anchor);
  if (status != platform::hosts::OSIF_OK)
    btsml_TraceError("BTSML: OSIF_CL_GetCurrentAnchor error - %s", sync_OSIF_CodeToString(status));
  btsml_Trace("       local      - [%d,%s]", static_cast<int>(cb.local_anchor.changeCounter), cb.local_anchor.timeStamp);
  btsml_Trace("       fastSync   - %s", fast ? "TRUE" : "FALSE");
  btsmls_BuildSyncAlert(fast);
}

WORD OnAlertCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_ALERT* alert) {
  tBTSMLS_CONTEXT& cb = Cb();
  if (cb.dump_level > 4 || !cb.processing) btsml_ShowAlert(alert);
  bool refused = false;
  if (Begin("Alert", alert->cmdID, &refused)) {
    if (refused) {
      btsmls_Abort(SYNC_ERR_NO_RESOURCES);
    } else if (In(BTSMLS_STATE_PACKAGE_1)) {
      SyncAlert(alert);
    } else if (In(BTSMLS_STATE_PACKAGE_3) || In(BTSMLS_STATE_PACKAGE_5)) {
      const tSMLTK_ITEM* item = alert->items ? alert->items->item : nullptr;
      const char* source = item ? Uri(item->source) : "";
      // 222 asks for the next message of a package. It must name a source; any other alert in
      // packages 3 and 5 ends the session.
      if (std::strcmp(Text(alert->data), "222") == 0 && source[0]) {
        btsml_Trace("       Alert from client (NEXT_MESSAGE)");
        // Once the final message has gone out there is nothing more to ask for, hence the 400.
        btsmls_SendCmdStatus(cb.sent_final ? "400" : "200", source, item ? Uri(item->target) : nullptr);
      } else {
        btsmls_Abort(SYNC_ERR_NO_RESOURCES);
      }
    } else {
      Warn("btsmls_OnAlertCmd");
    }
  }
  smltk_FreeAlert(alert);
  return 0;
}

WORD OnStartSync(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_SYNC* sync) {
  if (Cb().dump_level > 4 || !Cb().processing) btsml_ShowSync(sync);
  bool refused = false;
  if (Cb().processing) btsml_Trace("BTSML: State: %s btsmls_OnStartSync", State());
  if (Cb().processing && Begin("Sync", sync->cmdID, &refused)) {
    if (!In(BTSMLS_STATE_PACKAGE_3)) {
      Warn("btsmls_OnStartSync");
    } else if (!refused && Uri(sync->target)[0] && Uri(sync->source)[0]) {
      btsmls_SendCmdStatus("200", Uri(sync->source), Uri(sync->target));
    } else {
      btsmls_SendCmdStatus("400", nullptr, nullptr);
      btsmls_Abort(SYNC_ERR_NO_RESOURCES);
    }
  }
  smltk_FreeSync(sync);
  return 0;
}

WORD OnAddCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* add) {
  if (Cb().dump_level > 4 || !Cb().processing) btsml_ShowGeneric(add);
  return OnChange("Add", add);
}

WORD OnReplaceCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* replace) {
  if (Cb().dump_level > 4 || !Cb().processing) btsml_ShowGeneric(replace);
  return OnChange("Replace", replace);
}

WORD OnDeleteCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* del) {
  tBTSMLS_CONTEXT& cb = Cb();
  if (cb.dump_level > 4 || !cb.processing) btsml_ShowGeneric(del);
  bool refused = false;
  if (Begin("Delete", del->cmdID, &refused)) {
    if (!In(BTSMLS_STATE_PACKAGE_3)) {
      Warn("btsmls_OnDeleteCmd");
    } else {
      const tSMLTK_ITEM* item = del->items ? del->items->item : nullptr;
      const tSMLTK_PCDATA* id = item && item->source ? (item->source->locURI && Text(item->source->locURI)[0]
                                                            ? item->source->locURI
                                                            : item->source->locName)
                                                      : nullptr;
      // The same limit as for Add and Replace: a LUID that could not stand in a table line is
      // refused, not shortened to one that might match another contact.
      if (refused || del->cmdID == nullptr || id == nullptr || Text(id)[0] == 0 || !Fits(id, SYNC_MAX_LUID + 1)) {
        btsmls_SendCmdStatus("400", nullptr, nullptr);
      } else {
        btsmls_CopyText(cb.luid, sizeof cb.luid, Text(id));
        // The 200 is sent only when btsmls_AnalyzeDelete returns true; on false this handler
        // leaves the command without a status.
        if (btsmls_AnalyzeDelete()) btsmls_SendCmdStatus("200", cb.luid, nullptr);
      }
    }
  }
  smltk_FreeGeneric(del);
  return 0;
}

// The device information document is named by protocol version. Get and Put must match it exactly,
// or the session is aborted.
const char* DevInfPath() { return Cb().version == BTSML_VERSION_1_2 ? "./devinf12" : "./devinf11"; }

WORD OnGetCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GET_PUT* get) {
  if (Cb().dump_level > 4 || !Cb().processing) btsml_ShowGetPut(get);
  bool refused = false;
  if (Begin("Get", get->cmdID, &refused)) {
    if (!In(BTSMLS_STATE_PACKAGE_1)) {
      Warn("btsmls_OnGetCmd");
    } else {
      const tSMLTK_ITEM* item = get->items ? get->items->item : nullptr;
      // A Get names the document it wants as the item's target, while a Put names the one it
      // carries as the source.
      if (!refused && get->cmdID && item && std::strcmp(Uri(item->target), DevInfPath()) == 0) {
        btsml_Trace("       Get for server capabilities");
        btsmls_ProcessCapabilities(BTSMLS_XLT_RESULTS);
      } else {
        btsmls_Abort(SYNC_ERR_NO_RESOURCES);
      }
    }
  }
  smltk_FreeGetPut(get);
  return 0;
}

WORD OnPutCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GET_PUT* put) {
  if (Cb().dump_level > 4 || !Cb().processing) btsml_ShowGetPut(put);
  bool refused = false;
  if (Begin("Put", put->cmdID, &refused)) {
    if (!In(BTSMLS_STATE_PACKAGE_1)) {
      Warn("btsmls_OnPutCmd");
    } else {
      const tSMLTK_ITEM* item = put->items ? put->items->item : nullptr;
      if (!refused && put->cmdID && item && std::strcmp(Uri(item->source), DevInfPath()) == 0) {
        btsml_Trace("       Put for client capabilities");
        btsmls_SendCmdStatus(btsmls_SaveClientCapabilities(put->items) ? "200" : "500", DevInfPath(), nullptr);
      } else {
        btsmls_Abort(SYNC_ERR_NO_RESOURCES);
      }
    }
  }
  smltk_FreeGetPut(put);
  return 0;
}

WORD OnResultsCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_RESULTS* results) {
  if (Cb().dump_level > 4 || !Cb().processing) btsml_ShowResults(results);
  bool refused = false;
  // Unlike Put, Results are taken in any state of an active session, and capabilities that cannot
  // be saved bring a 500 but no abort.
  if (Begin("Results", results->cmdID, &refused))
    btsmls_SendCmdStatus(!refused && btsmls_SaveClientCapabilities(results->items) ? "200" : "500", nullptr, nullptr);
  smltk_FreeResults(results);
  return 0;
}

WORD OnMapCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_MAP* map) {
  if (Cb().dump_level > 4 || !Cb().processing) btsml_ShowMap(map);
  bool refused = false;
  if (Begin("Map", map->cmdID, &refused)) {
    bool ok = !refused && map->mapItems != nullptr;
    // Stops at the first item that is incomplete or fails. The source is the phone's LUID and the
    // target the temporary id, for instance "1001" for "T0". Pairs saved before the failure stay
    // saved, though the whole Map is answered with 500.
    for (const tSMLTK_MAP_ITEM_LIST* node = map->mapItems; ok && node != nullptr; node = node->next) {
      const tSMLTK_MAP_ITEM* item = node->mapItem;
      ok = item && Uri(item->source)[0] && Uri(item->target)[0] &&
           btsmls_SaveMapping(Uri(item->source), Uri(item->target));
    }
    btsmls_SendCmdStatus(ok ? "200" : "500", Uri(map->source), Uri(map->target));
  }
  smltk_FreeMap(map);
  return 0;
}

// The phone's answer to the server's SyncHdr: authentication of the server.
void HeaderStatus(const tSMLTK_STATUS* status, const char* code) {
  tBTSMLS_CONTEXT& cb = Cb();
  UINT32 error = 0;
  // 212 accepts the server for the whole session, while 200 accepts this message only, so just the
  // former sets the flag. Either may carry a challenge for the next message.
  if (std::strcmp(code, "212") == 0) {
    cb.server_authenticated = 1;
    btsmls_CheckChalData(status->chal);
    btsml_Trace("       Server authentication credentials accepted");
  } else if (std::strcmp(code, "200") == 0) {
    btsmls_CheckChalData(status->chal);
  } else if (std::strcmp(code, "401") == 0 || std::strcmp(code, "407") == 0) {
    // Only 401 and 407 get here, so the third digit tells them apart: rejected credentials or
    // missing ones.
    if (code[2] == '1') {
      btsml_Trace("       Server authentication credentials rejected");
      // The rejected name and password are wiped, so they cannot be sent a second time.
      std::memset(cb.user, 0, sizeof cb.user);
      std::memset(cb.password, 0, sizeof cb.password);
      cb.auth_retry = 1;
    } else {
      btsml_Trace("       Server authentication credentials missing");
      cb.auth_required = 1;
    }
    cb.keep_received = 0;
    // Without a usable challenge the server cannot form new credentials, so the session ends
    // before btsmls_RequestAuth is reached.
    if (!btsmls_CheckChalData(status->chal)) {
      btsmls_Abort(SYNC_ERR_NO_RESOURCES);
      return;
    }
    btsmls_RequestAuth();
  } else if (!btsml_IsSuccessStatusCode(status->data, &error)) {
    btsmls_Abort(SYNC_ERR_NO_RESOURCES);
  }
}

WORD OnStatusCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_STATUS* status) {
  tBTSMLS_CONTEXT& cb = Cb();
  if (cb.dump_level > 4 || !cb.processing) btsml_ShowStatus(status);
  if (cb.processing) {
    const char* code = Text(status->data);
    btsml_Trace("BTSML: State: %s btsmls_OnStatusCmd", State());
    btsml_Trace("       Status %s for %s", code, Text(status->cmd));
    UINT32 error = 0;
    const bool success = btsml_IsSuccessStatusCode(status->data, &error);
    if (In(BTSMLS_STATE_PACKAGE_1) || In(BTSMLS_STATE_PACKAGE_3)) {
      // CmdRef 0 stands for the SyncHdr. It is handled before session_active is looked at, and its
      // error codes 401 and 407 must not fall into the general abort below.
      if (std::strcmp(Text(status->cmdRef), "0") == 0) {
        HeaderStatus(status, code);
      } else if (cb.session_active) {
        if (!success) {
          btsmls_Abort(SYNC_ERR_NO_RESOURCES);
        } else if (In(BTSMLS_STATE_PACKAGE_3) && btsml_IdMatch(cb.alert_cmd_id, status->cmdRef)) {
          const tSMLTK_ANCHOR* anchor = nullptr;
          for (const tSMLTK_ITEM_LIST* node = status->items; node && !anchor; node = node->next)
            anchor = AnchorOf(node->item);
          // Large enough for any 32-bit value: ten digits and the NUL.
          char expected[16];
          std::snprintf(expected, sizeof expected, "%u", static_cast<unsigned>(cb.local_next));
          const char* next = anchor ? Text(anchor->next) : "";
          if (anchor != nullptr && std::strcmp(next, expected) == 0) {
            btsml_Trace("       Anchor correct [%s]", next);
          } else {
            btsml_Trace("       Anchor mismatch: received [%s], expected [%s]", next, expected);
            btsmls_Abort(SYNC_ERR_NO_RESOURCES);
          }
        }
      }
    } else if (In(BTSMLS_STATE_PACKAGE_5)) {
      if (!success) btsmls_Abort(SYNC_ERR_NO_RESOURCES);
    } else {
      Warn("btsmls_OnStatusCmd");
    }
  }
  smltk_FreeStatus(status);
  return 0;
}

// Handlers that only trace their state line while the session is active.
constexpr char kStartAtomic[] = "btsmls_OnStartAtomic";
constexpr char kStartSequence[] = "btsmls_OnStartSequence";
constexpr char kCopy[] = "btsmls_OnCopyCmd";
constexpr char kExec[] = "btsmls_OnExecCmd";
constexpr char kSearch[] = "btsmls_OnSearchCmd";
constexpr char kEndSync[] = "btsmls_OnEndSync";
constexpr char kEndAtomic[] = "btsmls_OnEndAtomic";
constexpr char kEndSequence[] = "btsmls_OnEndSequence";

void StateLine(const char* handler) {
  if (Cb().processing && Cb().session_active) btsml_Trace("BTSML: State: %s %s", State(), handler);
}
// Makes one plain function per element type, as the callback table requires. The name is a
// template argument, which cannot be a string literal, hence the named arrays above. The element
// is still freed, though nothing is done with it.
template <const char* Name, class T, void (*Show)(const T*), void (*Free)(T*)>
WORD TraceOnly(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, T* element) {
  if (Cb().dump_level > 4 || !Cb().processing) Show(element);
  StateLine(Name);
  Free(element);
  return 0;
}
template <const char* Name>
WORD TraceEnd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  StateLine(Name);
  return 0;
}
WORD OnError(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  btsml_Trace("BTSML: btsmls_OnError");
  return 0;
}
WORD OnTransmitChunk(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  btsml_Trace("BTSML: btsmls_OnTransmitChunk");
  return 0;
}

// The table starts zeroed, so a callback not assigned here stays null.
tSMLTK_CALLBACKS MakeTable() {
  tSMLTK_CALLBACKS table{};
  table.OnStartMessage = OnStartMessage;
  table.OnEndMessage = OnEndMessage;
  table.OnStartSync = OnStartSync;
  table.OnEndSync = TraceEnd<kEndSync>;
  table.OnStartAtomic = TraceOnly<kStartAtomic, tSMLTK_GROUP, btsml_ShowGroup, smltk_FreeGroup>;
  table.OnEndAtomic = TraceEnd<kEndAtomic>;
  table.OnStartSequence = TraceOnly<kStartSequence, tSMLTK_GROUP, btsml_ShowGroup, smltk_FreeGroup>;
  table.OnEndSequence = TraceEnd<kEndSequence>;
  table.OnAddCmd = OnAddCmd;
  table.OnAlertCmd = OnAlertCmd;
  table.OnDeleteCmd = OnDeleteCmd;
  table.OnGetCmd = OnGetCmd;
  table.OnPutCmd = OnPutCmd;
  table.OnMapCmd = OnMapCmd;
  table.OnResultsCmd = OnResultsCmd;
  table.OnStatusCmd = OnStatusCmd;
  table.OnReplaceCmd = OnReplaceCmd;
  table.OnCopyCmd = TraceOnly<kCopy, tSMLTK_GENERIC, btsml_ShowGeneric, smltk_FreeGeneric>;
  table.OnExecCmd = TraceOnly<kExec, tSMLTK_EXEC, btsml_ShowExec, smltk_FreeExec>;
  table.OnSearchCmd = TraceOnly<kSearch, tSMLTK_SEARCH, btsml_ShowSearch, smltk_FreeSearch>;
  table.OnError = OnError;
  table.OnTransmitChunk = OnTransmitChunk;
  return table;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the pointer may be
// kept.
const tSMLTK_CALLBACKS* btsmls_SendReceiveCallbacks() {
  static const tSMLTK_CALLBACKS table = MakeTable();
  return &table;
}

WORD btsmls_XltOnStartMessage(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_HEADER* header);
WORD btsmls_XltOnEndMessage(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, BYTE final);
WORD btsmls_XltOnPutCmd(tSMLTK_INSTANCE_ID id, tSMLTK_CONTEXT context, tSMLTK_GET_PUT* put);

// Uses the same handlers except for the start and end of a message and for Put, which are replaced
// by the translating ones.
const tSMLTK_CALLBACKS* btsmls_TranslateCallbacks() {
  static const tSMLTK_CALLBACKS table = [] {
    tSMLTK_CALLBACKS t = MakeTable();
    t.OnStartMessage = btsmls_XltOnStartMessage;
    t.OnEndMessage = btsmls_XltOnEndMessage;
    t.OnPutCmd = btsmls_XltOnPutCmd;
    return t;
  }();
  return &table;
}

// Does not unwind anything: the calling handler runs on and must return by itself. With processing
// off, later handlers only show and free their elements, and btsmls_OnReceivedDataContinue ends
// its loop on the abort flag.
void btsmls_Abort(UINT32 code) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_TraceError("BTSML: btsmls_Abort(%d)", static_cast<int>(code));
  cb.processing = 0;
  cb.result = code;
  cb.abort = 1;
}

UINT16 btsmls_OnReceivedData(const BYTE* data, UINT32 length, bool process) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_OnReceivedData(%s)", process ? "PROCESS" : "DISPLAY");
  if (!process) {
    // For display the send buffer is run through the same handlers with processing off, so they
    // dump and free without acting. The flag must be on again before real data is handled.
    cb.processing = 0;
    smltk_ProcessReceived(cb.send_id, SMLTK_PROCESS_ALL);
    cb.processing = 1;
    return BTSMLS_STATE_KEEP;
  }
  smltk_DiscardBuffer(cb.receive_id);
  BYTE* area = nullptr;
  LONG room = 0;
  // Gives the free area of the receive buffer and its size. Both branches below unlock it again
  // and state how many bytes were written, 0 for a refused message.
  smltk_LockWrite(cb.receive_id, &area, &room);
  btsml_Trace("       rcv reports %d available, require %d", static_cast<int>(room), static_cast<int>(length));
  cb.processing = 1;
  cb.session_active = 1;
  // Keeps the decoding loop going until OnEndMessage clears it.
  cb.more_to_process = 1;
  cb.keep_received = 1;
  cb.waiting_credentials = 0;
  if (area == nullptr || length > static_cast<UINT32>(room) || length == 0) {
    // A message that does not fit is refused whole: nothing of it is decoded.
    smltk_UnlockWrite(cb.receive_id, 0);
    btsmls_Abort(SYNC_ERR_NO_RESOURCES);
  } else {
    std::memcpy(area, data, length);
    smltk_UnlockWrite(cb.receive_id, static_cast<LONG>(length));
    smltk_SetContext(cb.receive_id, 0);
  }
  // An aborted message takes this way too: the loop is skipped and the disconnect is posted there.
  return btsmls_OnReceivedDataContinue(false);
}

UINT16 btsmls_OnReceivedDataContinue(bool resolved) {
  tBTSMLS_CONTEXT& cb = Cb();
  btsml_Trace("BTSML: btsmls_OnReceivedDataContinue(%s)", resolved ? "RESOLVED" : "CONTINUE");
  UINT16 next = cb.state;
  bool waiting = false;
  while (!cb.abort && cb.more_to_process) {
    // One element per call, so that a wait for the user or a full reply can be dealt with between
    // two commands.
    if (smltk_ProcessReceived(cb.receive_id, SMLTK_PROCESS_NEXT) != SMLTK_OK) {
      // A message the toolkit cannot decode is not half applied as if it were whole.
      cb.more_to_process = 0;
      btsmls_Abort(SYNC_ERR_NO_RESOURCES);
    } else if (cb.waiting_ui) {
      btsml_Trace("       Waiting for UI...");
      // Leaves with the receive buffer untouched and more_to_process still set, so a later call
      // goes on with the command after the one that asked.
      next = BTSMLS_STATE_WAIT_UI;
      waiting = true;
      break;
    } else if (cb.more_to_process && btsmls_IsMessageFull()) {
      btsml_Trace("       Message Full, start new one");
      btsmls_EndMessage(cb.send_id, false);
      btsmls_SendMessage(cb.send_id, false);
      btsmls_StartMessage(cb.send_id, true, true);
    }
  }
  if (!cb.abort && !waiting) {
    smltk_DiscardBuffer(cb.receive_id);
    // Reached only when the whole message was decoded without an abort or a wait; its result is
    // the next state.
    next = btsmls_CompleteStateProcessing();
  }
  // Tested again and not joined to the branch above, because completing the state can itself
  // abort.
  if (cb.abort) {
    btsml_TraceError("       Aborting...");
    smltk_DiscardBuffer(cb.receive_id);
    cb.result = SYNC_ERR_NO_RESOURCES;
    sync_SendMessage(SYNC_SRVR_EVENT_DISCONNECTED, 0);
    return BTSMLS_STATE_COMPLETE;
  }
  return next;
}

}  // namespace tarnwell
