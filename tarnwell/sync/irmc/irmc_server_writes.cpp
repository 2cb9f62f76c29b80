// The IrMC server's writes: objects PUT into the PIM, deletions, and the sync command by which a
// phone asks the PC to synchronise.
#include <cstdio>
#include <cstring>
#include <string>

#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/irmc/irmc_server.h"
#include "tarnwell/sync/irmc/irmc_sync_command.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

using namespace platform::hosts;

namespace {

// What the objects callback made of the object of a PUT.
struct Update {
  // Set by the first call whatever its outcome, so that a second object in the same file is freed
  // and skipped.
  bool seen = false;
  // Stays false until the store has taken the object; a file that yields no object at all
  // therefore ends as a failure in sync_ResponseData.
  bool ok = false;
  std::string luid;
  tSYNC_ANCHOR anchor{};
};

// The value goes out with its terminating NUL, so "105" takes 4 bytes and 254 characters is the
// longest that fits a length of 255; a longer value is refused, not cut.
bool AddParam(tOBEX_HEADERS* p_hdrs, BYTE tag, const std::string& value) {
  if (value.size() + 1 > 255) return false;
  tOBEX_TRIPLET* param = OBEX_AddAppParam(p_hdrs);
  if (param == nullptr) return false;
  auto* bytes = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(value.size() + 1)));
  param->tag = tag;
  // The triplet is already in the headers here but has no value, so after a false the whole set
  // must be discarded, as BuildPutResponse's callers do.
  if (bytes == nullptr) return false;
  std::memcpy(bytes, value.c_str(), value.size() + 1);
  param->len = static_cast<UINT8>(value.size() + 1);
  param->p_value = bytes;
  return true;
}

// The answer's parameters: the LUID, and the change counter and time stamp the information
// log's SAT names. 0x20, or 0x50 when they could not be added.
tOBEX_RSP_CODE BuildPutResponse(tOBEX_HEADERS* p_hdrs, const std::string& luid, const tSYNC_ANCHOR& anchor) {
  while (p_hdrs->app_param_count > 0) OBEX_RemoveAppParam(p_hdrs, 0);
  bool ok = AddParam(p_hdrs, 1, luid);
  // With a SAT of "CT" both tests hold and the counter and time stamp are sent; "CC" gives the
  // counter alone, and an empty SAT leaves just the LUID.
  if (ok && std::strchr(sync_client_cb.sat, 'C') != nullptr)
    ok = AddParam(p_hdrs, 2, std::to_string(anchor.changeCounter));
  // strnlen stops at the array's end, so a time stamp that fills the array without a NUL is still
  // read within bounds.
  if (ok && std::strchr(sync_client_cb.sat, 'T') != nullptr)
    ok = AddParam(p_hdrs, 3, std::string(anchor.timeStamp, strnlen(anchor.timeStamp, sizeof anchor.timeStamp)));
  return ok ? OBEX_RSP_OK : OBEX_RSP_INTERNAL_SERVER_ERROR;
}

const char* UpdateName(bool added) { return added ? "ADDED" : "MODIFIED"; }

// OSIF_ReadObjects calls this with sync_ResponseData's Update as the context. A PUT that named a
// LUID modifies that item; one without a LUID looks for a matching item first. In both cases the
// object is added when there is nothing to modify. The callback owns the object it is handed and
// frees it on each way out.
void UpdateObjectsCB(DWORD kind, OSIF_OBJECT* object, DWORD result, void* context) {
  auto* update = static_cast<Update*>(context);
  if (update->seen) {  // one object per PUT: the answer carries one LUID
    SYNC_TRACE_WARNING("SYNC:  sync_UpdateObjectsCB - more than one object in a PUT; the others are skipped");
    sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
    return;
  }
  update->seen = true;
  if (object == nullptr || (result != OSIF_OK && result != OSIF_UNCHANGED && result != OSIF_EMPTY_OBJECT)) {
    SYNC_TRACE_ERROR("SYNC:  sync_UpdateObjectsCB Object parse error");
    if (object != nullptr) sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
    return;
  }
  const OSIF_OBJECT* in = object;
  // Preset so that a LUID which sync_LuidItem turns into 0 is treated like an item the store does
  // not have, and the object is added.
  DWORD status = OSIF_NOT_FOUND;
  DWORD item = 0;
  bool added = false;
  if (sync_client_cb.luid[0] != 0) {
    item = sync_LuidItem(sync_client_cb.luid);
    if (item != 0)
      status =
          sync_OSIF<OsifModifyObject>("OSIF_ModifyObject", sync_client_cb.osif_handle, item, in, &update->anchor);
    // An error other than not-found leaves this false, so the object is not added under a new
    // number and the failure is reported below.
    added = status == OSIF_NOT_FOUND;
  } else {
    status = sync_OSIF<OsifFindObject>("OSIF_FindObject", sync_client_cb.osif_handle, in, &item);
    if (status == OSIF_OK &&
        sync_OSIF<OsifObjectsConflict>("OSIF_ObjectsConflict", sync_client_cb.osif_handle, in, item) == 0) {
      // A match without conflict is updated in place, which keeps a repeated PUT from making a
      // duplicate.
      status =
          sync_OSIF<OsifModifyObject>("OSIF_ModifyObject", sync_client_cb.osif_handle, item, in, &update->anchor);
    } else if (status == OSIF_OK || status == OSIF_NOT_FOUND) {
      // A match that conflicts is left untouched, and the phone's object goes in beside it as a
      // new item.
      added = true;
    } else {
      SYNC_TRACE_ERROR("       ERROR in OSIF_FindObject(status='%s')", sync_OSIF_CodeToString(status));
    }
  }
  if (added)
    status = sync_OSIF<OsifAddObject>("OSIF_AddObject", sync_client_cb.osif_handle, in, &item, &update->anchor);
  // An added object is answered with the number the store gave it, even when the phone named
  // another: a PUT for "77" that is added as item 105 returns "105". A modified object keeps the
  // LUID the phone sent, or takes the found item's number if it sent none.
  const std::string luid =
      added || sync_client_cb.luid[0] == 0 ? std::to_string(item) : std::string(sync_client_cb.luid);
  if (status == OSIF_OK) {
    sync_client_cb.local_anchor = update->anchor;  // the store's latest change, for the phone's next questions
    update->ok = true;
    update->luid = luid;
    SYNC_TRACE("SYNC:  sync_UpdateObjectsCB - %s object '%s' (CC=%d TS=%s)", UpdateName(added), luid.c_str(),
               static_cast<int>(update->anchor.changeCounter), update->anchor.timeStamp);
  } else {
    SYNC_TRACE_ERROR("SYNC:  sync_UpdateObjectsCB error %s object '%s' (%s)", added ? "ADDING" : "MODIFYING",
                     luid.c_str(), sync_OSIF_CodeToString(status));
  }
  sync_OSIF<OsifFreeObject>("OSIF_FreeObject", kind, object);
}

// The data types the command file asks for.
BYTE GetSyncCommandTypes() {
  SYNC_TRACE("SYNC:  Getting SYNC COMMAND data types");
  // Cleared before the file is opened, so that a failed open cannot leave the types of a former
  // command behind.
  sync_client_cb.command_types = 0;
  const UINT16 file = sync_OpenStore(SYNC_CLIENT_ENGINE, sync_client_cb.temp_path.c_str(), 0, local_InitStore);
  if (file == 0) {
    SYNC_TRACE_ERROR("SYNC:  Unable to open SYNC COMMAND body file: %S", sync_client_cb.temp_path.c_str());
    return 0;
  }
  std::string body;
  char chunk[4096];
  for (UINT32 n; (n = sync_ReadStore(file, chunk, sizeof chunk)) > 0;) body.append(chunk, n);
  sync_CloseStore(file);
  sync_client_cb.command_types = sync_SyncCommandTypes(body);
  return sync_client_cb.command_types;
}

// Deletion (a PUT with a Name alone) and creation (a PUT with an empty body) both remove the
// named object.
UINT32 DeleteObject(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs, bool create) {
  // When sync_RefuseStray takes the request, nothing below may run: it would overwrite the shared
  // luid and send a confirmation of its own.
  if (sync_RefuseStray(server, session, p_hdrs, create ? tSYNC_REQUEST::kCreate : tSYNC_REQUEST::kDelete)) return 0;
  UINT16 store = SYNC_NO_STORE;
  BYTE type = 0;
  tOBEX_RSP_CODE rsp = OBEX_RSP_OK;
  tOBEX_HEADERS* answer = nullptr;
  // sync_ParseName writes the LUID to the shared control block, where the deletion below reads it.
  // A name of another type than an object is refused, as is a deletion while command_only is set.
  if (!sync_ParseName(p_hdrs, &store, &type, sync_client_cb.luid) || type != SYNC_OBJ_OBJECT ||
      sync_client_cb.command_only) {
    rsp = OBEX_RSP_BAD_REQUEST;
  } else {
    rsp = sync_OpenOSIF(store);
    // The counter is checked before anything is deleted, so a refusal leaves the object in place.
    if (rsp == OBEX_RSP_OK) rsp = sync_CheckMaxChangeCounter(p_hdrs);
  }
  if (rsp == OBEX_RSP_OK) {
    tSYNC_ANCHOR anchor{};
    const DWORD item = sync_LuidItem(sync_client_cb.luid);
    const DWORD status =
        item != 0 ? sync_OSIF<OsifDeleteObject>("OSIF_DeleteObject", sync_client_cb.osif_handle, item, &anchor)
                  : OSIF_NOT_FOUND;
    if (status == OSIF_OK) {
      sync_client_cb.local_anchor = anchor;
      answer = OBEX_AllocHeaders();
      rsp = answer != nullptr ? BuildPutResponse(answer, sync_client_cb.luid, anchor) : OBEX_RSP_INTERNAL_SERVER_ERROR;
    } else if (status == OSIF_NOT_FOUND) {
      SYNC_TRACE_WARNING("SYNC:  OSIF_DeleteObject error - object not found");
      rsp = OBEX_RSP_NOT_FOUND;
    } else {
      SYNC_TRACE_ERROR("SYNC:  OSIF_DeleteObject error - %s", sync_OSIF_CodeToString(status));
      rsp = OBEX_RSP_INTERNAL_SERVER_ERROR;
    }
  }
  OBEX_FreeHeaders(p_hdrs);
  // Headers go out with a successful answer alone; otherwise they are freed and the pointer
  // cleared, so the confirmation is not handed freed memory.
  if (rsp != OBEX_RSP_OK) {
    OBEX_FreeHeaders(answer);
    answer = nullptr;
  }
  if (create)
    OBEX_CreateCnf(server, session, 0, rsp, answer);
  else
    OBEX_DeleteCnf(server, session, 0, rsp, answer);
  sync_ResetWatchdog();
  return 0;
}

}  // namespace

// Parameters are built for OBEX_RSP_OK with both luid and anchor given; a sync command's answer
// and a CONTINUE pass null for both. If the building fails, the code turns into an internal error
// and goes out without headers.
void sync_GOEP_PutCnf(tOBEX_RSP_CODE rsp, const char* luid, const tSYNC_ANCHOR* anchor) {
  SYNC_TRACE("SYNC:  sync_GOEP_PutCnf");
  tOBEX_HEADERS* hdrs = nullptr;
  if (rsp == OBEX_RSP_OK && luid != nullptr && anchor != nullptr) {
    hdrs = OBEX_AllocHeaders();
    rsp = hdrs != nullptr ? BuildPutResponse(hdrs, luid, *anchor) : OBEX_RSP_INTERNAL_SERVER_ERROR;
    if (rsp != OBEX_RSP_OK) {
      OBEX_FreeHeaders(hdrs);
      hdrs = nullptr;
    }
  }
  const tOBEX_STATUS status = GOEP_PutCnf(sync_client_cb.server, sync_client_cb.session, rsp, hdrs);
  if (status != OBEX_SUCCESS) SYNC_TRACE_ERROR("SYNC:  Put Confirmation returns %s", OBEX_ErrText(status));
}

// Takes one packet of a PUT. The first sets up type, LUID, store and temporary file, later ones
// add their bodies, and putting tells the two apart. A final packet that succeeds gets no answer
// here: the message passes the type on, and sync_ResponseData confirms once the file has been
// processed.
UINT32 sync_OBEXServerPutCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerPut CB");
  if (sync_RefuseStray(server, session, p_hdrs, tSYNC_REQUEST::kPut)) return 0;
  tOBEX_RSP_CODE rsp = OBEX_RSP_OK;
  if (!sync_client_cb.putting) {
    // The first packet names the object; the type it gives holds for the whole PUT.
    sync_CloseTemp();
    UINT16 store = SYNC_NO_STORE;
    sync_client_cb.put_type = SYNC_OBJ_OBJECT;
    if (!sync_ParseName(p_hdrs, &store, &sync_client_cb.put_type, sync_client_cb.luid) ||
        (sync_client_cb.command_only && sync_client_cb.put_type != SYNC_OBJ_SYNC_COMMAND)) {
      rsp = OBEX_RSP_BAD_REQUEST;
    } else if (sync_client_cb.put_type == SYNC_OBJ_OBJECT && std::strcmp(sync_client_cb.luid, "0") == 0) {
      rsp = SYNC_RSP_METHOD_NOT_ALLOWED;  // the owner's card is not written by the phone
    } else {
      rsp = sync_OpenOSIF(store);
    }
    if (rsp == OBEX_RSP_OK) {
      // A fresh file, so that an object without body never reads a former one.
      sync_client_cb.temp = sync_OpenStore(SYNC_CLIENT_ENGINE, sync_client_cb.temp_path.c_str(), 1, local_InitStore);
      if (sync_client_cb.temp == 0) rsp = OBEX_RSP_INTERNAL_SERVER_ERROR;
    }
    // Set once name, store and file have been accepted, so that a packet after a failed start is
    // parsed as the start of a new PUT.
    sync_client_cb.putting = rsp == OBEX_RSP_OK;
  }
  if (rsp == OBEX_RSP_OK) rsp = sync_CheckMaxChangeCounter(p_hdrs);
  if (rsp == OBEX_RSP_OK && p_hdrs != nullptr && (p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) &&
      p_hdrs->body_len > 0 && p_hdrs->p_body != nullptr) {
    if (sync_WriteStore(sync_client_cb.temp, p_hdrs->p_body.get(), p_hdrs->body_len) != p_hdrs->body_len)
      rsp = OBEX_RSP_INTERNAL_SERVER_ERROR;
  }
  OBEX_FreeHeaders(p_hdrs);
  if (rsp != OBEX_RSP_OK) {
    sync_client_cb.putting = false;
    sync_CloseTemp();
    sync_GOEP_PutCnf(rsp, nullptr, nullptr);
  } else if (final) {
    sync_client_cb.putting = false;
    // The file is closed before the message goes out, because its reader opens it again by path.
    sync_CloseTemp();
    sync_SendMessage(SYNC_CLNT_EVENT_RESPONSE_DATA, sync_client_cb.put_type);
  } else {
    sync_GOEP_PutCnf(OBEX_RSP_CONTINUE, nullptr, nullptr);
  }
  sync_ResetWatchdog();
  return 0;
}

UINT32 sync_OBEXServerDeleteCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerDelete CB");
  return DeleteObject(server, session, p_hdrs, false);
}

UINT32 sync_OBEXServerCreateCB(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerCreateCB CB");
  return DeleteObject(server, session, p_hdrs, true);
}

namespace irmc_server {

// Finishes a PUT whose body lies complete in the temporary file, and confirms it exactly once on
// each path.
UINT16 sync_ResponseData(UINT32 type) {
  SYNC_TRACE("SYNC:  sync_ResponseData (object type=%d)", static_cast<int>(type));
  if (type == SYNC_OBJ_SYNC_COMMAND) {
    SYNC_TRACE("SYNC:  SYNC COMMAND Received");
    if (sync_client_cb.p_command == nullptr) {
      sync_GOEP_PutCnf(OBEX_RSP_FORBIDDEN, nullptr, nullptr);
      return 0xFFFF;
    }
    // A body that names no supported store gives 0 and is answered as a bad request.
    sync_GOEP_PutCnf(GetSyncCommandTypes() != 0 ? OBEX_RSP_OK : OBEX_RSP_BAD_REQUEST, nullptr, nullptr);
    return SYNC_CLNT_STATE_COMMAND;
  }
  if (type != SYNC_OBJ_OBJECT) {
    sync_GOEP_PutCnf(OBEX_RSP_BAD_REQUEST, nullptr, nullptr);
    return 0xFFFF;
  }
  Update update;
  // The outcome is read right after this call, from an Update on this stack frame, so the callback
  // has to run within it.
  const DWORD status =
      sync_OSIF<OsifReadObjects>("OSIF_ReadObjects", sync_client_cb.temp_path.c_str(),
                                      static_cast<OSIF_READ_CALLBACK>(UpdateObjectsCB), static_cast<void*>(&update));
  if (status != OSIF_OK) {
    SYNC_TRACE_ERROR("SYNC:  Error calling OSIF_ReadObjects - %s", sync_OSIF_CodeToString(status));
    sync_GOEP_PutCnf(OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr, nullptr);
  } else if (!update.ok) {
    // Reached when the file was read but held no object, or when its object could not be parsed or
    // stored.
    sync_GOEP_PutCnf(OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr, nullptr);
  } else {
    sync_GOEP_PutCnf(OBEX_RSP_OK, update.luid.c_str(), &update.anchor);
  }
  return 0xFFFF;
}

}  // namespace irmc_server

}  // namespace tarnwell
