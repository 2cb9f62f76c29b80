// The SyncML client engine's handling of the phone's commands: the callbacks of the receive
// instance (which also dump what the client itself sends), the statuses it answers with,
// authentication both ways, the phone's Alerts, objects stored in the PIM and mapped, and the
// phone's device information.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarnwell/sync/sml_auth.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_dump.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml/base64.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"

namespace tarnwell {

using namespace platform::hosts;

namespace {

// Independent of btsmlc_cb.act, so messages are still dumped after an abort has stopped their
// handling.
bool Dumping() { return btsmlc_cb.dump_level > 4; }

// The text of a PCDATA, cut to the field it goes into.
std::string Text(const tSMLTK_PCDATA* pcdata, std::size_t size) { return btsmlc_Cut(btsml_PcdataString(pcdata), size); }

// Uri and Name give null for a missing location, and Has takes null and an empty string alike as
// absent. Handlers can therefore test an optional field in one expression, as in
// Has(Uri(item->source)).
const tSMLTK_PCDATA* Uri(const tSMLTK_LOCATION* location) { return location != nullptr ? location->locURI : nullptr; }
const tSMLTK_PCDATA* Name(const tSMLTK_LOCATION* location) { return location != nullptr ? location->locName : nullptr; }
bool Has(const tSMLTK_PCDATA* pcdata) { return pcdata != nullptr && btsml_PcdataString(pcdata)[0] != 0; }

// The content may be read as a MetInf just when both the kind and the extension say so; for
// anything else, null included, the result is null and callers have one pointer to test.
const tSMLTK_METINF* MetInf(const tSMLTK_PCDATA* pcdata) {
  if (pcdata == nullptr || pcdata->kind != SMLTK_PCDATA_EXTENSION || pcdata->extension != SMLTK_EXT_METINF)
    return nullptr;
  return static_cast<const tSMLTK_METINF*>(pcdata->content);
}

const tSMLTK_ITEM* FirstItem(const tSMLTK_ITEM_LIST* items) { return items != nullptr ? items->item : nullptr; }

// An id that may name an object and enter the map table: at most 512 characters, none of them
// a line end, NUL or 0xFF.
bool SafeId(const tSMLTK_PCDATA* pcdata) {
  // A missing id passes, because OnAddOrReplace checks both of its ids here and one of them is
  // null.
  if (pcdata == nullptr) return true;
  if (pcdata->kind != SMLTK_PCDATA_STRING && pcdata->kind != SMLTK_PCDATA_OPAQUE) return false;
  if (pcdata->length < 0 || pcdata->length > 512) return false;
  // The loop goes by the length and not to a terminator, so a NUL in the middle of an id is found
  // too.
  const auto* bytes = static_cast<const BYTE*>(pcdata->content);
  for (LONG i = 0; i < pcdata->length; ++i)
    if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == 0 || bytes[i] == 0xFF) return false;
  return true;
}

// The first MetInf anchor of the items (in an item's data, else its meta) with a Next, and
// with a Last when asked.
const tSMLTK_ANCHOR* FindAnchor(const tSMLTK_ITEM_LIST* items, bool need_last) {
  for (const tSMLTK_ITEM_LIST* node = items; node != nullptr; node = node->next) {
    if (node->item == nullptr) continue;
    for (const tSMLTK_PCDATA* where : {node->item->data, node->item->meta}) {
      const tSMLTK_METINF* metinf = MetInf(where);
      if (metinf == nullptr || metinf->anchor == nullptr) continue;
      // An anchor without Next does not end the search: the item's meta and the later items still
      // get their turn. With need_last false the result's last may be null.
      if (metinf->anchor->next != nullptr && (!need_last || metinf->anchor->last != nullptr)) return metinf->anchor;
    }
  }
  return nullptr;
}

void TraceState(const char* handler) { btsml_Trace("BTSML: State: %s %s", btsmlc_StateName(btsmlc_cb.state), handler); }

// Writes a warning and nothing more: it neither answers the command nor ends the session.
void Unexpected(const char* handler) {
  btsml_TraceWarning("BTSML: WARNING: %s in unexpected state %s", handler, btsmlc_StateName(btsmlc_cb.state));
}

// SendStatus names the command it answers by this value and picks the header form of the status
// when it is "SyncHdr", so it has to be set before a status is sent.
void SetCurrentCmd(const char* name) { btsmlc_cb.current_cmd = name; }

void SaveLastRemCmdId(const tSMLTK_PCDATA* cmd_id) {
  btsmlc_cb.last_cmd_id = Text(cmd_id, 10);
  btsml_Trace("BTSML: btsmlc_SaveLastRemCmdId(%s)", btsmlc_cb.last_cmd_id.c_str());
}

void SaveLastRemMsgId(const tSMLTK_PCDATA* msg_id) {
  const std::string id = Text(msg_id, 10);
  // The ids are compared as numbers, so "10" follows "9", which a text comparison would deny. An
  // equal or lower id changes nothing, and text without a leading number counts as 0 and so cannot
  // replace the saved id.
  if (std::strtoul(id.c_str(), nullptr, 10) > std::strtoul(btsmlc_cb.last_msg_id.c_str(), nullptr, 10)) {
    btsmlc_cb.last_msg_id = id;
    btsml_Trace("BTSML: btsmlc_SaveLastRemMsgId(%s)", id.c_str());
  } else {
    btsml_Trace("BTSML: btsmlc_SaveLastRemMsgId(%s) - unchanged", id.c_str());
  }
}

void SaveServerSource(const tSMLTK_LOCATION* source) {
  if (!Has(Uri(source))) {
    btsml_TraceWarning("BTSML: WARNING: Unable to save server source");
    return;
  }
  // server_uri keeps the full address and is used in the header's status, while server_source
  // holds at most 512 characters of it. OnStartMessage calls this until server_source_known is
  // set, so the first header with a usable source decides.
  btsmlc_cb.server_uri = btsml_PcdataString(source->locURI);
  btsmlc_cb.server_source_known = true;
  btsmlc_cb.server_source = btsmlc_SaveString(btsmlc_Cut(btsmlc_cb.server_uri.c_str(), 512).c_str());
  btsml_Trace("BTSML: Save server source as '%s'", btsmlc_cb.server_source.c_str());
  if (Has(Name(source))) btsmlc_cb.server_name = btsml_PcdataString(source->locName);
}

tSMLTK_PCDATA_LIST* RefList(const std::string& text) {
  tSMLTK_PCDATA_LIST* list = smltk_NewPcdataList();
  if (list != nullptr) btsml_SetPcdata(&list->data, text.c_str());
  return list;
}

tSMLTK_CHAL* SetAuthChallenge() {
  btsml_Trace("BTSML: btsmlc_SetAuthChallenge(%s)", btsmlc_cb.md5 ? "MD5" : "BASIC");
  tSMLTK_CHAL* chal = smltk_NewChal();
  if (chal == nullptr) return nullptr;
  if (btsmlc_cb.md5) {
    // Zero-filled, so the nonce is an empty string when there is no local nonce. Eight raw bytes
    // become 12 Base64 characters, which leaves room for the terminator.
    char nonce[32] = {};
    DWORD size = sizeof nonce;
    const std::string raw = btsmlc_cb.local_nonce.substr(0, 8);
    if (!raw.empty())
      smltk_Base64Encode(nonce, &size, reinterpret_cast<const BYTE*>(raw.data()), static_cast<DWORD>(raw.size()));
    btsml_SetMetaPcdata(&chal->meta, BTSML_META_TYPE_NONCE, BTSML_AUTH_MD5, nonce);
  } else {
    btsml_SetMetaPcdata(&chal->meta, BTSML_META_TYPE_SIZE, BTSML_AUTH_BASIC, nullptr);
    // The format goes into the MetInf that btsml_SetMetaPcdata puts into meta, so there is nothing
    // to fill when that gave none.
    if (chal->meta != nullptr)
      btsml_SetPcdata(&static_cast<tSMLTK_METINF*>(chal->meta->content)->format, BTSML_FORMAT_B64);
  }
  return chal;
}

// Takes over the scheme and next nonce of the phone's challenge. False means that there was no
// MetInf to read; HeaderStatus aborts on that after a 401 or 407 but ignores it after a success. A
// challenge without a type or nonce leaves the current value as it was.
bool CheckChalData(const tSMLTK_CHAL* chal) {
  const tSMLTK_METINF* metinf = chal != nullptr ? MetInf(chal->meta) : nullptr;
  if (metinf == nullptr) return false;
  if (metinf->type != nullptr) btsmlc_cb.md5 = std::strcmp(btsml_PcdataString(metinf->type), BTSML_AUTH_MD5) == 0;
  if (metinf->nextNonce != nullptr) {
    const std::string text = btsml_PcdataString(metinf->nextNonce);
    // Starts as the text received, which stays in use when the format is not Base64 or the
    // decoding fails.
    std::string nonce = text;
    if (std::strcmp(btsml_PcdataString(metinf->format), BTSML_FORMAT_B64) == 0 && !text.empty()) {
      BYTE decoded[BTSMLC_NONCE_SIZE * 2] = {};
      DWORD size = sizeof decoded;
      // strnlen ends the nonce at the first zero byte, or at the decoded size if there is none, so
      // the buffer needs no terminator.
      if (smltk_Base64Decode(decoded, &size, text.c_str(), static_cast<DWORD>(text.size())) == SMLTK_OK)
        nonce.assign(reinterpret_cast<const char*>(decoded), strnlen(reinterpret_cast<const char*>(decoded), size));
    }
    btsmlc_cb.device_nonce = btsmlc_Cut(nonce.c_str(), BTSMLC_NONCE_SIZE);
  }
  btsml_Trace("BTSML: btsmlc_CheckChalData(%s) %s", btsmlc_cb.device_nonce.c_str(), btsmlc_cb.md5 ? BTSML_AUTH_MD5 : BTSML_AUTH_BASIC);
  return true;
}

// Whether the phone's credentials were accepted by this check.
bool CheckCredData(const tSMLTK_CRED* cred) {
  // Cleared first, so that credentials from an earlier header do not turn a 407 for this one into
  // a 401.
  btsmlc_cb.server_sent_cred = false;
  const tSMLTK_METINF* metinf = cred != nullptr ? MetInf(cred->meta) : nullptr;
  if (metinf == nullptr || cred->data == nullptr) return false;
  // The phone's own choice of scheme decides how its credentials are checked, and a later
  // challenge from SetAuthChallenge follows it.
  if (metinf->type != nullptr) btsmlc_cb.md5 = std::strcmp(btsml_PcdataString(metinf->type), BTSML_AUTH_MD5) == 0;
  btsmlc_cb.server_sent_cred = true;
  btsmlc_cb.server_cred = Text(cred->data, BTSML_CRED_SIZE);
  if (!btsmlc_IsServerAuthRequired()) {
    btsml_Trace("BTSML: btsmlc_CheckCredData(NOT_REQUIRED)");
    return false;
  }
  const bool pass =
      btsml_IsCredValid(btsmlc_cb.user.c_str(), btsmlc_cb.password.c_str(), btsmlc_cb.local_nonce.c_str(), btsmlc_cb.server_cred.c_str(), btsmlc_cb.md5);
  // Once this is set, btsmlc_IsServerAuthRequired is false and later calls return above. Thus 212
  // answers the message that brought the valid credentials, and the following headers get 200.
  if (pass) btsmlc_cb.server_accepted = true;
  btsml_Trace("BTSML: btsmlc_CheckCredData(%s) %s", pass ? "PASS" : "FAIL", btsmlc_cb.md5 ? BTSML_AUTH_MD5 : BTSML_AUTH_BASIC);
  return pass;
}

// The status of a command: code and references, with items when given (taken over).
void SendStatus(const char* code, const std::string& source_ref, const std::string& target_ref,
                tSMLTK_ITEM_LIST* items) {
  // After a refused header the remaining commands must not take effect: with accepted false,
  // Acting answers them with 500.
  if (std::strcmp(code, "401") == 0 || std::strcmp(code, "407") == 0) {
    btsmlc_cb.accepted = false;
    btsmlc_cb.switch_buffers = false;
  }
  tSMLTK_STATUS* status = smltk_NewStatus();
  if (status == nullptr) {
    // The items belong to this function even when it fails, so the caller must not free them in
    // either case.
    smltk_FreeItemList(items);
    return;
  }
  btsml_SetPcdata(&status->cmdID, btsmlc_NextCmdId().c_str());
  // The message reference comes from the saved id, so SaveLastRemMsgId has to run before the
  // header is answered.
  btsml_SetPcdata(&status->msgRef, btsmlc_cb.last_msg_id.c_str());
  btsml_SetPcdata(&status->cmd, btsmlc_cb.current_cmd.c_str());
  btsml_SetPcdata(&status->data, code);
  btsml_Trace("BTSML: btsmlc_SendCmdStatus(%s,%s)", btsmlc_cb.current_cmd.c_str(), code);
  // An ordinary command is referred to by its id and the references passed in. The header has no
  // command id: it is answered as "0", with the two session addresses in place of the arguments.
  if (btsmlc_cb.current_cmd != "SyncHdr") {
    btsml_SetPcdata(&status->cmdRef, btsmlc_cb.last_cmd_id.c_str());
    if (!source_ref.empty()) {
      btsml_Trace("       Source %s", source_ref.c_str());
      btsmlc_Set(status->sourceRefs, RefList(source_ref));
    }
    if (!target_ref.empty()) {
      btsml_Trace("       Target %s", target_ref.c_str());
      btsmlc_Set(status->targetRefs, RefList(target_ref));
    }
  } else {
    btsml_SetPcdata(&status->cmdRef, "0");
    btsmlc_Set(status->targetRefs, RefList(BTSMLC_OWN_URI));
    btsmlc_Set(status->sourceRefs, RefList(btsmlc_cb.server_uri));
    // While the phone has yet to prove itself, a header status carries the challenge whatever its
    // code is, so it has the nonce for its next try.
    if (btsmlc_IsServerAuthRequired()) btsmlc_Set(status->chal, SetAuthChallenge());
  }
  btsmlc_Set(status->items, items);
  smltk_StatusCmd(btsmlc_cb.snd, status);
  smltk_FreeStatus(status);
}

// ---- objects from the phone ----

void UpdateObjectsCB(DWORD kind, OSIF_OBJECT* object, DWORD result, void* /*context*/) {
  // The result travels back to StoreItem through item_status: 201 for an added object, 200 for a
  // modified one, 500 for a failure.
  btsmlc_cb.item_status = "200";
  // An unchanged or empty object is not a parse error and goes on to be stored.
  if (object == nullptr || (result != OSIF_OK && result != OSIF_UNCHANGED && result != OSIF_EMPTY_OBJECT)) {
    btsml_TraceError("BTSML: btsmlc_UpdateObjectsCB Object parse error");
    btsmlc_cb.item_status = "500";
    if (object != nullptr) sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
    return;
  }
  const OSIF_OBJECT* in = object;
  // The store raises the local change anchor itself: what the client writes is no change to send back.
  tSYNC_ANCHOR& anchor = btsmlc_cb.local_anchor;
  // Preset for a local id that btsmlc_ItemOf turns into 0: no replace is tried, and the object is
  // added as if the store had not found it.
  DWORD status = OSIF_NOT_FOUND;
  DWORD item = 0;
  bool added = false;
  // The bound keeps the store number inside the filter table; other stores use filter 0.
  const DWORD filter = btsmlc_cb.store < 7 ? btsmlc_cb.filters[btsmlc_cb.store] : 0;
  // A local id from the phone names the object to replace. If the store no longer has it, the
  // object is added under a new id, which then overwrites luid.
  if (!btsmlc_cb.luid.empty()) {
    item = btsmlc_ItemOf(btsmlc_cb.luid);
    if (item != 0) status = sync_OSIF<OsifReplaceObject>("OSIF_ReplaceObject", btsmlc_cb.osif, item, in, filter, &anchor);
    added = status == OSIF_NOT_FOUND;
  } else {
    // Without a local id the store is searched for a matching object. A match without conflict is
    // modified; a conflicting match or no match leads to an add, so differing data is kept as a
    // second object. Another search error falls through to the 500 below.
    status = sync_OSIF<OsifFindObject>("OSIF_FindObject", btsmlc_cb.osif, in, &item);
    if (status == OSIF_OK && sync_OSIF<OsifObjectsConflict>("OSIF_ObjectsConflict", btsmlc_cb.osif, in, item) == 0) {
      status = sync_OSIF<OsifModifyObject>("OSIF_ModifyObject", btsmlc_cb.osif, item, in, &anchor);
    } else if (status == OSIF_OK || status == OSIF_NOT_FOUND) {
      added = true;
    } else {
      btsml_TraceError("       ERROR in OSIF_FindObject(status='%s')", sync_OSIF_CodeToString(status));
    }
  }
  if (added) status = sync_OSIF<OsifAddObject>("OSIF_AddObject", btsmlc_cb.osif, in, &item, &anchor);
  // Has to precede the map entry and the status in StoreItem, which both use luid. An object added
  // as item 42 is reported as "42"; after a successful replace the id the phone sent stays.
  if (added || btsmlc_cb.luid.empty()) btsmlc_cb.luid = std::to_string(item);
  if (status == OSIF_OK) {
    btsml_Trace("BTSML: btsmlc_UpdateObjectsCB - %s object '%s' (CC=%d TS=%s)", added ? "ADDED" : "MODIFIED",
                btsmlc_cb.luid.c_str(), static_cast<int>(anchor.changeCounter), anchor.timeStamp);
    if (added) {
      btsmlc_cb.item_status = "201";
      // An object the phone named by a local id has no id of the phone's to map it to.
      if (!btsmlc_cb.guid.empty()) btsmlc_AddMapTableEntry(btsmlc_cb.luid, btsmlc_cb.guid);
    }
  } else {
    btsml_TraceError("BTSML: btsmlc_UpdateObjectsCB error %s object '%s' (%s)", added ? "ADDING" : "MODIFYING",
                     btsmlc_cb.luid.c_str(), sync_OSIF_CodeToString(status));
    btsmlc_cb.item_status = "500";
  }
  sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
}

// Appends an item's data to the object in transfer (a new one unless it continues it).
void SaveObject(const tSMLTK_PCDATA* data, const tSMLTK_PCDATA* command_meta, const tSMLTK_PCDATA* item_meta) {
  // The local id comes first, the phone's id second; one of them identifies the chunks that belong
  // together.
  const std::string id = !btsmlc_cb.luid.empty() ? btsmlc_cb.luid : btsmlc_cb.guid;
  btsml_Trace("BTSML: btsmlc_SaveObject(%s)", id.c_str());
  UINT16 file = 0;
  // The same id as the transfer in progress means a further chunk. StoreItem clears transfer_id
  // when an object is complete or has failed, so a later command with the same id starts a new
  // object.
  if (!id.empty() && id == btsmlc_cb.transfer_id) {
    file = sync_OpenStore(BTSMLC_ENGINE, btsmlc_cb.object_path.c_str(), 0, local_InitStore);
    if (file != 0) sync_SeekStore(file, 0, 2);
  } else {
    btsmlc_cb.obj_length = btsmlc_cb.obj_pos = btsmlc_cb.obj_expected = 0;
    file = sync_OpenStore(BTSMLC_ENGINE, btsmlc_cb.object_path.c_str(), 1, local_InitStore);
    // Read on the first chunk and kept for the whole transfer; the item's meta takes precedence
    // over the command's.
    btsmlc_cb.obj_expected = btsml_GetDataSize(item_meta != nullptr ? item_meta : command_meta);
  }
  btsmlc_cb.transfer_id = id;
  // An extension's content is a structure and not bytes to write, so it counts as empty, just like
  // missing data.
  const UINT32 length = data != nullptr && data->kind != SMLTK_PCDATA_EXTENSION && data->length > 0
                            ? static_cast<UINT32>(data->length)
                            : 0;
  if (file != 0) {
    if (length > 0) sync_WriteStore(file, data->content, length);
    sync_CloseStore(file);
  }
  btsmlc_cb.obj_length += length;
  btsmlc_cb.obj_pos += length;
  btsml_Trace("BTSML: btsmlc_SaveObject(%s), len:%d, expect:%d", id.c_str(), static_cast<int>(btsmlc_cb.obj_length),
              static_cast<int>(btsmlc_cb.obj_expected));
}

// Stores an Add's or Replace's item and answers it.
void StoreItem(const tSMLTK_GENERIC* command, const tSMLTK_ITEM* item) {
  SaveObject(item->data, command->meta, item->meta);
  const char* code = nullptr;
  // More chunks follow: 213 accepts this one. Without an announced size the end could not be
  // checked, so the answer is 411.
  if (item->flags & SMLTK_FLAG_MOREDATA) {
    code = btsmlc_cb.obj_expected != 0 ? "213" : "411";
  } else if (btsmlc_cb.obj_expected != 0 && btsmlc_cb.obj_expected != btsmlc_cb.obj_length) {
    // The total differs from the announced size: with 300 announced, chunks of 100 and 150 end at
    // 250. Clearing transfer_id lets a repeated transfer begin from zero and not append to this
    // one.
    code = "424";
    btsmlc_cb.transfer_id.clear();
  } else {
    // Preset to failure, because the callback that sets the real result does not run if no object
    // is read from the file.
    btsmlc_cb.item_status = "500";
    sync_OSIF<OsifReadObjects>("OSIF_ReadObjects", static_cast<LPCWSTR>(btsmlc_cb.object_path.c_str()),
                               static_cast<OSIF_READ_CALLBACK>(UpdateObjectsCB), static_cast<void*>(nullptr));
    code = btsmlc_cb.item_status.c_str();
    btsmlc_cb.transfer_id.clear();
  }
  // Copied because code may point into item_status, so the text stays valid whatever happens to
  // that string.
  const std::string status = code;
  // After an add, luid already holds the new local id, and the target reference tells it to the
  // phone.
  SendStatus(status.c_str(), btsmlc_cb.guid, btsmlc_cb.luid, nullptr);
}

// ---- the callbacks ----

WORD OnStartMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  if (Dumping()) btsml_ShowSyncHdr(header);
  if (btsmlc_cb.act) {
    TraceState("btsmlc_OnStartMessage");
    SetCurrentCmd("SyncHdr");
    if (!btsmlc_cb.server_source_known) SaveServerSource(header->source);
    if (const tSMLTK_METINF* metinf = MetInf(header->meta); metinf != nullptr && metinf->maxMsgSize != nullptr)
      btsmlc_SetMaxMessageSize(static_cast<UINT32>(std::strtoul(btsml_PcdataString(metinf->maxMsgSize), nullptr, 10)));
    btsmlc_cb.session_id = Text(header->sessionID, 10);
    btsml_Trace("BTSML: btsmlc_SaveSessionId(%s)", btsmlc_cb.session_id.c_str());
    // Worked out before the answer but acted on at the end, so that the phone still gets its 400
    // before the abort.
    const bool bad = header->target == nullptr || header->source == nullptr || header->target->locURI == nullptr ||
                     header->source->locURI == nullptr;
    // Without the phone's address there is no one to direct an answer to, so no message is started
    // and no status is sent.
    if (btsmlc_cb.server_source_known) {
      switch (btsmlc_cb.state) {
        case BTSMLC_STATE_PACKAGE_0:
        case BTSMLC_STATE_PACKAGE_4:
          // The outgoing message has to be started before the header's status, which goes into it.
          // Package 6 below sends its status without starting one.
          btsmlc_StartMessage(btsmlc_cb.snd, true);
          SaveLastRemMsgId(header->msgID);
          SendStatus(bad ? "400" : "200", "", "", nullptr);
          break;
        case BTSMLC_STATE_PACKAGE_6:
          SaveLastRemMsgId(header->msgID);
          SendStatus(bad ? "400" : "200", "", "", nullptr);
          break;
        case BTSMLC_STATE_PACKAGE_2: {
          btsmlc_StartMessage(btsmlc_cb.snd, true);
          // Runs before the code is chosen, because it updates the flags that the choice depends
          // on.
          const bool just_accepted = CheckCredData(header->cred);
          SaveLastRemMsgId(header->msgID);
          // A malformed header outranks authentication. While authentication is open, credentials
          // that failed give 401 and absent ones 407; 212 is for the message whose credentials
          // were just accepted, and a header that needs nothing gets 200.
          const char* code = "200";
          if (bad)
            code = "400";
          else if (btsmlc_IsServerAuthRequired())
            code = btsmlc_cb.server_sent_cred ? "401" : "407";
          else if (just_accepted)
            code = "212";
          SendStatus(code, "", "", nullptr);
          break;
        }
        default: Unexpected("btsmlc_OnStartMessage"); break;
      }
    }
    if (bad) btsmlc_Abort(2);
  }
  smltk_FreeHeader(header);
  return 0;
}

WORD OnEndMessage(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE final) {
  if (Dumping()) btsml_Trace("EndSyncHdr(%s)", final ? "FINAL" : "NOT FINAL");
  if (btsmlc_cb.act) {
    TraceState("btsmlc_OnEndMessage");
    // Just notes the end and whether it was the final message of the package; no answer is built
    // in this callback.
    btsmlc_cb.rcv_final = final != 0;
    btsmlc_cb.message_ended = true;
  }
  return 0;
}

// Common start of a command handler: false when it only dumps. Answers 500 when the received
// commands are not accepted (and then also gives false).
bool Acting(const char* handler, const char* name, const tSMLTK_PCDATA* cmd_id) {
  // A handler calls this before it sends anything, since it saves the command name and id that
  // SendStatus refers to. Whatever the result, the handler still has to free its command.
  if (!btsmlc_cb.act) return false;
  TraceState(handler);
  SetCurrentCmd(name);
  SaveLastRemCmdId(cmd_id);
  if (!btsmlc_cb.accepted) {
    SendStatus("500", "", "", nullptr);
    return false;
  }
  return true;
}

WORD OnStartSync(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_SYNC* sync) {
  if (Dumping()) btsml_ShowSync(sync);
  if (Acting("btsmlc_OnStartSync", "Sync", sync->cmdID)) {
    if (btsmlc_cb.state == BTSMLC_STATE_PACKAGE_4) {
      // A Sync has to name both databases. After the abort act is false, so the commands inside
      // this Sync are freed without an answer.
      if (Has(Uri(sync->source)) && Has(Uri(sync->target))) {
        SendStatus("200", btsml_PcdataString(sync->source->locURI), btsml_PcdataString(sync->target->locURI), nullptr);
      } else {
        SendStatus("400", "", "", nullptr);
        btsmlc_Abort(2);
      }
    } else {
      Unexpected("btsmlc_OnStartSync");
    }
  }
  smltk_FreeSync(sync);
  return 0;
}

WORD OnEndSync(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  if (Dumping()) btsml_Trace("EndSync");
  if (btsmlc_cb.act) TraceState("btsmlc_OnEndSync");
  return 0;
}

// Add and Replace differ in how the object is named, so both share this path. The chosen ids go
// into luid and guid, which StoreItem and its callback read instead of taking parameters.
WORD OnAddOrReplace(tSMLTK_GENERIC* command, bool add) {
  const char* handler = add ? "btsmlc_OnAddCmd" : "btsmlc_OnReplaceCmd";
  if (Dumping()) btsml_ShowGeneric(command);
  if (Acting(handler, add ? "Add" : "Replace", command->cmdID)) {
    if (btsmlc_cb.state != BTSMLC_STATE_PACKAGE_4) {
      Unexpected(handler);
    } else {
      const tSMLTK_ITEM* item = FirstItem(command->items);
      const tSMLTK_PCDATA* source = nullptr;
      const tSMLTK_PCDATA* target = nullptr;
      if (item != nullptr) {
        // An Add without a source address may be named by its LocName; a Replace gets no such
        // fallback.
        source = Has(Uri(item->source)) ? item->source->locURI : (add ? Name(item->source) : nullptr);
        if (!Has(source)) source = nullptr;
        // The target counts just for a Replace without a source, so one id at most is set. A
        // Replace with source "7" sets guid and searches for a match; one with target "12" sets
        // luid and replaces item 12 directly.
        if (!add && source == nullptr && Has(Uri(item->target))) target = item->target->locURI;
      }
      // The meta may stand at the item or at the command, but an id, a name for the object and
      // data are required. An incomplete command gets 400 and the session goes on.
      const bool whole = command->cmdID != nullptr && item != nullptr && (source != nullptr || target != nullptr) &&
                         (item->meta != nullptr || command->meta != nullptr) && item->data != nullptr;
      if (!whole) {
        SendStatus("400", "", "", nullptr);
      } else if (!SafeId(source) || !SafeId(target)) {
        btsml_TraceError("BTSML: %s - id refused", handler);
        SendStatus("400", "", "", nullptr);
      } else {
        // Both are written for each accepted command, so that an id left from the one before
        // cannot direct this object to the wrong place.
        btsmlc_cb.luid = target != nullptr ? btsml_PcdataString(target) : "";
        btsmlc_cb.guid = source != nullptr ? btsml_PcdataString(source) : "";
        btsml_Trace("BTSML: btsmlc_SaveLUID(%s)", btsmlc_cb.luid.empty() ? "(NULL)" : btsmlc_cb.luid.c_str());
        btsml_Trace("BTSML: btsmlc_SaveTempGUID(%s)", btsmlc_cb.guid.empty() ? "(NULL)" : btsmlc_cb.guid.c_str());
        StoreItem(command, item);
      }
    }
  }
  smltk_FreeGeneric(command);
  return 0;
}

WORD OnAddCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* add) { return OnAddOrReplace(add, true); }
WORD OnReplaceCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* replace) {
  return OnAddOrReplace(replace, false);
}

// Handles the Alert with which the phone opens the session: it picks and opens the store, answers,
// and then either asks for the login data or builds the client's own Alert.
void InitialAlert(const tSMLTK_ALERT* alert) {
  const tSMLTK_ITEM* item = FirstItem(alert->items);
  const tSMLTK_METINF* meta = item != nullptr ? MetInf(item->meta) : nullptr;
  // The Alert must have an id, a source address, a content type and the code 206. Without these
  // there is no store to choose, so the session is aborted with no status for the Alert.
  if (alert->cmdID == nullptr || item == nullptr || !Has(Uri(item->source)) || meta == nullptr ||
      meta->type == nullptr || std::strcmp(btsml_PcdataString(alert->data), "206") != 0) {
    btsmlc_Abort(2);
    return;
  }
  btsml_Trace("       Initial Alert from server (SYNC)");
  btsmlc_cb.fast_sync = false;
  const std::string uri = btsml_PcdataString(item->source->locURI);
  btsmlc_cb.server_store_uri = btsmlc_SaveString(uri.c_str());
  const BYTE store = btsmlc_getStoreType(uri.c_str(), btsml_PcdataString(meta->type));
  // Stays 400 when address and content type match no known store; a store that cannot be opened
  // gives 510.
  const char* code = "400";
  if (store != BTSML_STORE_NONE) {
    // Opening the store starts its session values afresh; the status still refers to this
    // message and command.
    const std::string msg = btsmlc_cb.last_msg_id, cmd = btsmlc_cb.last_cmd_id;
    code = btsmlc_OpenOSIF(store) == OBEX_RSP_OK ? "200" : "510";
    btsmlc_cb.last_msg_id = msg;
    btsmlc_cb.last_cmd_id = cmd;
  }
  SendStatus(code, btsmlc_cb.server_store_uri, "", nullptr);
  // The status has gone out by now. If the user or password is missing, the client's Alert is not
  // built here but has to wait for the login data.
  if (btsmlc_IsAuthUIRequired()) {
    btsmlc_RequestAuthData();
    return;
  }
  btsmlc_cb.server_db_uri = btsmlc_Cut(uri.c_str(), BTSMLC_TEXT_SIZE);
  btsmlc_BuildClientAlert(uri);
}

// Handles the phone's answer to the client's Alert, which settles the kind of sync: 200 is a fast
// one, 201 a slow one, and another code aborts. The reply returns the phone's Next anchor as
// confirmation.
void ServerAlert(const tSMLTK_ALERT* alert) {
  const tSMLTK_ITEM* item = FirstItem(alert->items);
  const std::string data = btsml_PcdataString(alert->data);
  if (alert->cmdID == nullptr || item == nullptr || !Has(Uri(item->source)) || (data != "200" && data != "201")) {
    btsmlc_Abort(2);
    return;
  }
  btsmlc_cb.fast_sync = data == "200";
  btsml_Trace("       Alert from server (%s)", btsmlc_cb.fast_sync ? "FASTSYNC" : "SLOWSYNC");
  // A slow sync starts from an empty anchor. It is cleared before the change log is built, in the
  // same order as in AlertStatus.
  if (!btsmlc_cb.fast_sync) btsmlc_cb.local_anchor = tSYNC_ANCHOR{};
  btsmlc_BuildLocalChangeLog();
  // Has to follow the change log, because it overwrites the anchor of the last sync with the
  // store's current one. A failure is traced and the sync goes on.
  const DWORD status = sync_OSIF<OsifClGetCurrentAnchor>("OSIF_CL_GetCurrentAnchor", btsmlc_cb.osif, &btsmlc_cb.local_anchor);
  if (status != OSIF_OK) btsml_TraceError("BTSML: OSIF_CL_GetCurrentAnchor error - %s", sync_OSIF_CodeToString(status));
  btsml_Trace("       local      - [%d,%s]", static_cast<int>(btsmlc_cb.local_anchor.changeCounter), btsmlc_cb.local_anchor.timeStamp);
  btsml_Trace("       fastSync   - %s", btsmlc_cb.fast_sync ? "TRUE" : "FALSE");
  // A slow sync's Alert may carry Next alone (SyncEvolution's first one does): no Last is an
  // empty one, and the Next is still the anchor the phone's next session refers to.
  if (const tSMLTK_ANCHOR* anchor = FindAnchor(alert->items, false); anchor != nullptr) {
    const std::string last = Text(anchor->last, BTSMLC_ANCHOR_SIZE);
    // A differing Last is traced but changes nothing: the kind of sync was already set by the
    // Alert's code.
    if (!btsmlc_cb.device_last.empty() && btsmlc_cb.device_last != last)
      btsml_Trace("       Anchor mismatch: received [%s], expected [%s]", last.c_str(), btsmlc_cb.device_last.c_str());
    btsmlc_cb.device_last = last;
    btsmlc_cb.device_next = Text(anchor->next, BTSMLC_ANCHOR_SIZE);
  }
  tSMLTK_ITEM* answer = smltk_NewItem();
  if (answer != nullptr) btsml_SetMetaPcdata(&answer->data, BTSML_META_ANCHOR_NEXT, btsmlc_cb.device_next.c_str(), nullptr);
  tSMLTK_ITEM_LIST* items = smltk_NewItemList();
  if (items != nullptr) {
    btsmlc_Set(items->item, answer);
  } else {
    // With no list to hold it, the item is still owned here and has to be freed; otherwise
    // SendStatus takes over both.
    smltk_FreeItem(answer);
  }
  SendStatus("200", btsml_PcdataString(item->source->locURI), "", items);
}

WORD OnAlertCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_ALERT* alert) {
  if (Dumping()) btsml_ShowAlert(alert);
  if (Acting("btsmlc_OnAlertCmd", "Alert", alert->cmdID)) {
    // The state tells the two Alerts apart: in package 0 the phone opens the session, in package 2
    // it answers the client. Elsewhere an Alert is logged and gets no status.
    if (btsmlc_cb.state == BTSMLC_STATE_PACKAGE_0)
      InitialAlert(alert);
    else if (btsmlc_cb.state == BTSMLC_STATE_PACKAGE_2)
      ServerAlert(alert);
    else
      Unexpected("btsmlc_OnAlertCmd");
  }
  smltk_FreeAlert(alert);
  return 0;
}

WORD OnDeleteCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* del) {
  if (Dumping()) btsml_ShowGeneric(del);
  if (Acting("btsmlc_OnDeleteCmd", "Delete", del->cmdID)) {
    if (btsmlc_cb.state != BTSMLC_STATE_PACKAGE_4) {
      Unexpected("btsmlc_OnDeleteCmd");
    } else {
      const tSMLTK_ITEM* item = FirstItem(del->items);
      const tSMLTK_PCDATA* target = nullptr;
      // The object is named by its local id in the target address, or in the target's LocName if
      // there is no address.
      if (item != nullptr) target = Has(Uri(item->target)) ? item->target->locURI : Name(item->target);
      if (del->cmdID == nullptr || !Has(target) || !SafeId(target)) {
        SendStatus("400", "", "", nullptr);
      } else {
        btsmlc_cb.luid = btsml_PcdataString(target);
        // A Delete concerns a local id alone, so the phone's id from an earlier command is
        // dropped.
        btsmlc_cb.guid.clear();
        // An id that yields 0 cannot name an object; the store is not called and the answer is
        // 211, as for an object that is already gone.
        const DWORD id = btsmlc_ItemOf(btsmlc_cb.luid);
        tSYNC_ANCHOR anchor{};
        const DWORD status =
            id != 0 ? sync_OSIF<OsifDeleteObject>("OSIF_DeleteObject", btsmlc_cb.osif, id, &anchor) : OSIF_NOT_FOUND;
        const char* code = "200";
        if (status == OSIF_OK) {
          btsml_Trace("BTSML: Local object deleted (%s)", btsmlc_cb.luid.c_str());
          // The deletion gives the store a new change anchor, which has to be passed on here,
          // since unlike UpdateObjectsCB this handler lets the store write to a local one.
          btsmlc_UpdateLocalAnchor(anchor.changeCounter, anchor.timeStamp);
        } else {
          btsml_TraceError("       Error deleting object - %s", sync_OSIF_CodeToString(status));
          code = status == OSIF_NOT_FOUND ? "211" : "500";
        }
        SendStatus(code, "", btsmlc_cb.luid, nullptr);
      }
    }
  }
  smltk_FreeGeneric(del);
  return 0;
}

WORD OnGetCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GET_PUT* get) {
  if (Dumping()) btsml_ShowGetPut(get);
  if (Acting("btsmlc_OnGetCmd", "Get", get->cmdID)) {
    if (btsmlc_cb.state != BTSMLC_STATE_PACKAGE_2) {
      Unexpected("btsmlc_OnGetCmd");
    } else {
      const tSMLTK_ITEM* item = FirstItem(get->items);
      const std::string target = item != nullptr ? btsml_PcdataString(Uri(item->target)) : "";
      // The address depends on the protocol version in use. A Get for anything else, even the
      // other version's address, aborts the session.
      const char* expected = btsmlc_cb.version == BTSML_VERSION_1_1 ? "./devinf11" : "./devinf12";
      if (get->cmdID != nullptr && target == expected) {
        btsml_Trace("       Get for client capabilities");
        // The Get has its status beside the Results: a phone cannot end the session while a
        // command of its own waits for one (SyncEvolution waits for it forever).
        SendStatus("200", "", target, nullptr);
        btsmlc_ProcessCapabilities(BTSMLC_CAPS_RESULTS);
      } else {
        btsmlc_Abort(2);
      }
    }
  }
  smltk_FreeGetPut(get);
  return 0;
}

WORD OnResultsCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_RESULTS* results) {
  if (Dumping()) btsml_ShowResults(results);
  // Done without Acting, so Results that arrive after a refused header are dropped in silence and
  // not answered with 500.
  if (btsmlc_cb.act && btsmlc_cb.accepted) {
    TraceState("btsmlc_OnResultsCmd");
    SetCurrentCmd("Results");
    SaveLastRemCmdId(results->cmdID);
    SendStatus(btsmlc_SaveServerCapabilities(results->items) ? "200" : "500", "", "", nullptr);
  }
  smltk_FreeResults(results);
  return 0;
}

// Evaluates the phone's answer to the client's header. A success may bring the nonce for the next
// message; 401 and 407 lead to a request for login data; any other failure ends the session.
void HeaderStatus(const tSMLTK_STATUS* status, const std::string& code) {
  UINT32 error = 0;
  if (btsml_IsSuccessStatusCode(status->data, &error)) {
    // 212 accepts the client for the session, so client_accepted is set. A 200 leaves that flag
    // alone, but its challenge is read as well to keep the nonce current.
    if (code == "212") {
      btsmlc_cb.client_accepted = true;
      CheckChalData(status->chal);
      btsml_Trace("       Client authentication credentials accepted");
    } else if (code == "200") {
      CheckChalData(status->chal);
    }
    return;
  }
  if (code == "401" || code == "407") {
    if (code == "401") {
      btsml_Trace("       Client authentication credentials rejected");
      // The rejected login is wiped so that it is not sent again, and auth_retry marks the coming
      // request as a repeated one.
      btsmlc_cb.user.clear();
      btsmlc_cb.password.clear();
      btsmlc_cb.auth_retry = true;
    } else {
      btsml_Trace("       Client authentication credentials missing");
      btsmlc_cb.auth_required = true;
    }
    btsmlc_cb.switch_buffers = false;
    // Without a challenge neither the scheme nor the nonce for a new attempt is known, so asking
    // the user would be pointless.
    if (!CheckChalData(status->chal)) {
      btsmlc_Abort(2);
      return;
    }
    btsmlc_RequestAuthData();
    return;
  }
  btsmlc_Abort(2);
}

// Checks that the phone returned the anchor the client sent in its Alert. With local_next at 1024
// the status must carry Next "1024"; another value or a missing anchor aborts.
void AlertStatus(const tSMLTK_STATUS* status, const std::string& code) {
  btsml_Trace("       Status for Alert");
  if (btsmlc_cb.state != BTSMLC_STATE_PACKAGE_2) return;
  const std::string expected = std::to_string(btsmlc_cb.local_next);
  // The phone refuses a fast sync. The client switches to a slow one by clearing its anchor and
  // building the change log again, but the anchor in this status must still match.
  if (code == "508") {
    btsml_Trace("       Forcing slow sync");
    btsmlc_cb.fast_sync = false;
    btsmlc_cb.local_anchor = tSYNC_ANCHOR{};
    btsmlc_BuildLocalChangeLog();
  }
  const tSMLTK_ANCHOR* anchor = FindAnchor(status->items, false);
  const std::string received = anchor != nullptr ? btsml_PcdataString(anchor->next) : "";
  if (anchor != nullptr && received == expected) {
    btsml_Trace("       Anchor correct [%s]", received.c_str());
    return;
  }
  btsml_Trace("       Anchor mismatch: received [%s], expected [%s]", received.c_str(), expected.c_str());
  btsmlc_Abort(2);
}

WORD OnStatusCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_STATUS* status) {
  if (Dumping()) btsml_ShowStatus(status);
  // Acting is not used, because a status gets no status in return; last_cmd_id keeps the id of the
  // last real command.
  if (btsmlc_cb.act) {
    const std::string code = btsml_PcdataString(status->data);
    const std::string command = btsml_PcdataString(status->cmd);
    TraceState("btsmlc_OnStatusCmd");
    btsml_Trace("       Status %s for %s", code.c_str(), command.c_str());
    SetCurrentCmd("Status");
    UINT32 error = 0;
    switch (btsmlc_cb.state) {
      case BTSMLC_STATE_PACKAGE_2:
      case BTSMLC_STATE_PACKAGE_4:
        // Reference 0 is the header. It is handled even while accepted is false, since it may be
        // the very answer that settles authentication.
        if (btsml_IdMatch(0, status->cmdRef)) {
          HeaderStatus(status, code);
        } else if (btsmlc_cb.accepted) {
          const bool success = btsml_IsSuccessStatusCode(status->data, &error);
          // 508 is no success code, yet for the Alert it asks for a slow sync and goes to
          // AlertStatus. A 508 for another command is ignored, while other failures abort.
          if ((success || code == "508") && btsml_IdMatch(btsmlc_cb.alert_cmd_id, status->cmdRef))
            AlertStatus(status, code);
          else if (!success && code != "508")
            btsmlc_Abort(2);
        }
        break;
      case BTSMLC_STATE_PACKAGE_6:
        // The table is dropped once the phone has confirmed the Map; after a failure the entries
        // stay.
        if (btsml_IsSuccessStatusCode(status->data, &error) && command == "Map") btsmlc_RemoveMapTable();
        break;
      default: Unexpected("btsmlc_OnStatusCmd"); break;
    }
  }
  smltk_FreeStatus(status);
  return 0;
}

// ---- commands the client only traces ----

WORD TraceOnly(const char* handler) {
  // These commands are freed by their callbacks and get no status, not even 500 while commands are
  // refused. The return value of 0 lets the parsing go on.
  if (btsmlc_cb.act && btsmlc_cb.accepted) TraceState(handler);
  return 0;
}

WORD OnStartAtomic(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GROUP* group) {
  if (Dumping()) btsml_ShowGroup(group);
  smltk_FreeGroup(group);
  return TraceOnly("btsmlc_OnStartAtomic");
}
WORD OnEndAtomic(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  if (Dumping()) btsml_Trace("EndAtomic");
  return TraceOnly("btsmlc_OnEndAtomic");
}
WORD OnStartSequence(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GROUP* group) {
  if (Dumping()) btsml_ShowGroup(group);
  smltk_FreeGroup(group);
  return TraceOnly("btsmlc_OnStartSequence");
}
WORD OnEndSequence(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  if (Dumping()) btsml_Trace("EndSequence");
  return TraceOnly("btsmlc_OnEndSequence");
}
WORD OnPutCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GET_PUT* put) {
  if (Dumping()) btsml_ShowGetPut(put);
  smltk_FreeGetPut(put);
  return TraceOnly("btsmlc_OnPutCmd");
}
WORD OnMapCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_MAP* map) {
  if (Dumping()) btsml_ShowMap(map);
  smltk_FreeMap(map);
  return TraceOnly("btsmlc_OnMapCmd");
}
WORD OnCopyCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GENERIC* copy) {
  if (Dumping()) btsml_ShowGeneric(copy);
  smltk_FreeGeneric(copy);
  return TraceOnly("btsmlc_OnCopyCmd");
}
WORD OnExecCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_EXEC* exec) {
  if (Dumping()) btsml_ShowExec(exec);
  smltk_FreeExec(exec);
  return TraceOnly("btsmlc_OnExecCmd");
}
WORD OnSearchCmd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_SEARCH* search) {
  if (Dumping()) btsml_ShowSearch(search);
  smltk_FreeSearch(search);
  return TraceOnly("btsmlc_OnSearchCmd");
}
WORD OnError(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  if (Dumping()) btsml_Trace("btsmlc_OnError");
  return TraceOnly("btsmlc_OnError");
}
WORD OnTransmitChunk(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT) {
  if (Dumping()) btsml_Trace("btsmlc_OnTransmitChunk");
  return TraceOnly("btsmlc_OnTransmitChunk");
}

}  // namespace

// The entries are matched by position, so their order has to follow the members of
// tSMLTK_CALLBACKS; many of the handlers share a signature, and a swap of those would compile.
const tSMLTK_CALLBACKS btsmlc_callbacks = {
    OnStartMessage, OnEndMessage, OnStartSync, OnEndSync,    OnStartAtomic, OnEndAtomic,  OnStartSequence, OnEndSequence,
    OnAddCmd,       OnAlertCmd,   OnDeleteCmd, OnGetCmd,     OnPutCmd,      OnMapCmd,     OnResultsCmd,    OnStatusCmd,
    OnReplaceCmd,   OnCopyCmd,    OnExecCmd,   OnSearchCmd,  OnError,       OnTransmitChunk};

// Sets two flags and returns, so the calling handler runs on and has to return or free its command
// itself. With act false the later callbacks do no more than dump and free.
void btsmlc_Abort(int reason) {
  btsml_Trace("BTSML: btsmlc_Abort(%d)", reason);
  btsmlc_cb.act = false;
  btsmlc_cb.abort = true;
}

// The form without items for the rest of the engine. It answers the command named in current_cmd
// with the ids saved last, so these must still belong to the command meant.
void btsmlc_SendCmdStatus(const char* code, const std::string& source_ref, const std::string& target_ref) {
  SendStatus(code, source_ref, target_ref, nullptr);
}

// Authentication is settled for each direction on its own: client_accepted is set by the phone's
// 212 and server_accepted by CheckCredData. This one asks whether the client still has to prove
// itself.
bool btsmlc_IsClientAuthRequired() {
  const bool yes = btsmlc_cb.auth_required && !btsmlc_cb.client_accepted;
  btsml_Trace("BTSML: btsmlc_IsClientAuthRequired(%s)", yes ? "TRUE" : "FALSE");
  return yes;
}

// Also decides whether a header status carries a challenge, so it turns false as soon as
// CheckCredData accepts the phone.
bool btsmlc_IsServerAuthRequired() {
  const bool yes = btsmlc_cb.auth_required && !btsmlc_cb.server_accepted;
  btsml_Trace("BTSML: btsmlc_IsServerAuthRequired(%s)", yes ? "TRUE" : "FALSE");
  return yes;
}

bool btsmlc_IsAuthUIRequired() {
  const tBTSMLC_CB& c = btsmlc_cb;
  // The user is asked when neither side has been accepted yet and the user name or the password is
  // empty. With both present the stored login is tried first.
  const bool yes = c.auth_required && !c.client_accepted && !c.server_accepted && (c.user.empty() || c.password.empty());
  btsml_Trace("BTSML: btsmlc_IsAuthUIRequired(%s)", yes ? "TRUE" : "FALSE");
  return yes;
}

}  // namespace tarnwell
