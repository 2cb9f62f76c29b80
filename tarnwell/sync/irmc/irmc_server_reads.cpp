// The IrMC server's answers to GET: change counters, change logs, information logs, device
// information, the clock, single objects, whole stores and the owner's card.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/calendar.h"
#include "platform/base/text.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/irmc/irmc_server.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

using namespace platform::hosts;

namespace {

// Sent when there is no callback to ask for the owner's card, or when the answer is a refusal or
// names no file. The phone then still gets a well-formed card instead of an error.
constexpr char kEmptyVCard[] = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nTEL:\r\nEND:VCARD\r\n";

// Callers pass mode 1 to start a new file and 0 to open the one OSIF_WriteObject has just written
// at the same path. The result is 0 on failure. All answers built here share temp_path, so
// sync_RequestData closes the previous one first.
UINT16 OpenTemp(UINT16 mode) {
  return sync_OpenStore(SYNC_CLIENT_ENGINE, sync_client_cb.temp_path.c_str(), mode, local_InitStore);
}

void WriteText(UINT16 handle, const std::string& text) {
  sync_WriteStore(handle, text.data(), static_cast<UINT32>(text.size()));
}

// Answers the GET with the file, or with the failure when there is none.
void SendFile(UINT16 handle) {
  // Handle 0 means the open failed, so callers can pass the result of an open straight in. Any
  // other handle is handed over: sync_GOEP_GetCnf closes it after the last piece or on an error.
  if (handle == 0) {
    sync_GOEP_GetCnf(OBEX_RSP_INTERNAL_SERVER_ERROR, 0, true);
    return;
  }
  sync_GOEP_GetCnf(OBEX_RSP_OK, handle, true);
}

void SendChangeCounter() {
  SYNC_TRACE("SYNC:  sync_SendChangeCounter(store_id=%d)", static_cast<int>(sync_client_cb.store));
  const UINT16 temp = OpenTemp(1);
  if (temp == 0) {
    SYNC_TRACE_ERROR("       Unable to open temp file: %S", sync_client_cb.temp_path.c_str());
    SendFile(0);
    return;
  }
  // The counter goes out as decimal text with a line end: 5 is sent as the three bytes "5\r\n".
  WriteText(temp, std::to_string(sync_client_cb.local_anchor.changeCounter) + "\r\n");
  SYNC_TRACE("       Sent CC=%d", static_cast<int>(sync_client_cb.local_anchor.changeCounter));
  SendFile(temp);
}

// The change-log lines after the anchor named by the request; false on a failure of the log.
bool WriteChangeEntries(UINT16 temp, const char* anchorText, bool* incomplete) {
  tSYNC_ANCHOR anchor{};
  // The letter T tells a time stamp from a counter: 20240131T235959Z is copied as a stamp, while
  // 12 becomes change counter 12. The field not used stays zero.
  if (std::strchr(anchorText, 'T') != nullptr) {
    const std::size_t n = std::min(std::strlen(anchorText), sizeof anchor.timeStamp - 1);  // a stamp's length
    std::memcpy(anchor.timeStamp, anchorText, n);
    anchor.timeStamp[n] = '\0';
  } else
    anchor.changeCounter = static_cast<DWORD>(std::strtoul(anchorText, nullptr, 10));
  OSIF_CL_ENTRY entry{};
  DWORD status = sync_OSIF<OsifClGetFirstEntry>("OSIF_CL_GetFirstEntry", sync_client_cb.osif_handle,
                                                     static_cast<const OSIF_ANCHOR*>(&anchor), &entry);
  // The PIM cannot list changes from this anchor. That is no failure: nothing is written here, and
  // the caller sends "*" in place of the entries.
  if (status == OSIF_ANCHOR_UNKNOWN) {
    *incomplete = true;
    return true;
  }
  while (status == OSIF_OK) {
    char line[128];
    // One entry reads action:counter:stamp:id, for example M:3:20240131T235959Z:2. The precisions
    // keep the reads inside the entry's arrays, even when a stamp or id fills its array without a
    // terminating zero.
    std::snprintf(line, sizeof line, "%c:%u:%.*s:%.*s\r\n", entry.action, static_cast<unsigned>(entry.changeCounter),
                  static_cast<int>(sizeof entry.timeStamp), entry.timeStamp, static_cast<int>(sizeof entry.id),
                  entry.id);
    WriteText(temp, line);
    status = sync_OSIF<OsifClGetNextEntry>("OSIF_CL_GetNextEntry", sync_client_cb.osif_handle, &entry);
  }
  // The loop stops on any status but OSIF_OK, and only the end of the log is a normal end. After
  // any other the lines already written are incomplete, so the caller drops the file and answers
  // with an error.
  if (status != OSIF_END_OF_LOG) {
    SYNC_TRACE_ERROR("       error reading change log - %s", sync_OSIF_CodeToString(status));
    return false;
  }
  return true;
}

void CopyProp(UINT16 from, UINT16 to, const char* name) {
  char value[SYNC_MAX_NAME] = {};
  sync_FindProp(from, name, value, sizeof value);
  sync_AddProp(to, name, value);
}

// Builds the log as SN, DID, Total-Records and Maximum-Records, followed by the entries after the
// anchor or a single "*". The queries that can fail come before the temporary file is opened; the
// exits after that must close it themselves.
void SendChangeLog() {
  SYNC_TRACE("SYNC:  sync_SendChangeLog - Sending Change Log to Server");
  // The handle is kept between requests. It is 0 again once a GET of devinfo.txt has taken it
  // over.
  if (sync_client_cb.device_info == 0)
    sync_client_cb.device_info = sync_OpenDeviceInfo(SYNC_CLIENT_ENGINE, sync_client_cb.folder);
  if (sync_client_cb.device_info == 0) {
    SYNC_TRACE_ERROR("       ERROR - Device info could not be opened");
    SendFile(0);
    return;
  }
  DWORD count = 0;
  DWORD status = sync_OSIF<OsifGetObjectCount>("OSIF_GetObjectCount", sync_client_cb.osif_handle,
                                                    static_cast<DWORD>(255), &count);
  if (status != OSIF_OK) {
    SYNC_TRACE_ERROR("       OSIF_GetObjectCount error - %s", sync_OSIF_CodeToString(status));
    SendFile(0);
    return;
  }
  char databaseId[OSIF_DATABASE_ID_SIZE] = {};
  status = sync_OSIF<OsifClGetDatabaseId>("OSIF_CL_GetDatabaseId", sync_client_cb.osif_handle,
                                               static_cast<char*>(databaseId));
  if (status != OSIF_OK) {
    SYNC_TRACE_ERROR("       OSIF_GetDatabaseID error - %s", sync_OSIF_CodeToString(status));
    SendFile(0);
    return;
  }
  const UINT16 temp = OpenTemp(1);
  if (temp == 0) {
    SYNC_TRACE_ERROR("       ERROR - Can't open temp file '%S'", sync_client_cb.temp_path.c_str());
    SendFile(0);
    return;
  }
  // An information log that no GET has fetched is still open here; its handle would be lost when
  // the new one is stored.
  if (sync_client_cb.info_log) sync_CloseStore(sync_client_cb.info_log);
  BYTE changed = 0;
  sync_client_cb.info_log =
      sync_OpenInfoLog(SYNC_CLIENT_ENGINE, sync_client_cb.store, count, databaseId, &changed, sync_client_cb.folder);
  if (sync_client_cb.info_log == 0) {
    SYNC_TRACE_ERROR("       ERROR - Can't open Info Log");
    // This handle is not yet in sync_client_cb.temp, so neither SendFile(0) nor sync_CloseTemp
    // would close it.
    sync_CloseStore(temp);
    SendFile(0);
    return;
  }
  if (sync_client_cb.config_changed) changed = 1;
  CopyProp(sync_client_cb.device_info, temp, "SN");
  sync_AddProp(temp, "DID", databaseId);
  CopyProp(sync_client_cb.info_log, temp, "Total-Records");
  CopyProp(sync_client_cb.info_log, temp, "Maximum-Records");
  // Cleared first, so that the SAT of an earlier store cannot remain when this log has none.
  std::memset(sync_client_cb.sat, 0, sizeof sync_client_cb.sat);
  sync_FindProp(sync_client_cb.info_log, "SAT", sync_client_cb.sat, sizeof sync_client_cb.sat);
  bool incomplete = false;
  // With changed set the entries are not even asked for: the history no longer fits what the phone
  // knows, and "*" alone is sent.
  if (!changed && !WriteChangeEntries(temp, sync_client_cb.luid, &incomplete)) {
    sync_CloseStore(temp);
    SendFile(0);
    return;
  }
  if (changed || incomplete) WriteText(temp, "*\r\n");
  SendFile(temp);
}

void SendRealTimeClock() {
  SYNC_TRACE("SYNC:  sync_SendRealTimeClock - Sending Real Time Clock to Server");
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char text[40];
  // GetSystemTime gives UTC, hence the Z. One second before midnight on 31 January 2024 becomes
  // 20240131T235959Z.
  std::snprintf(text, sizeof text, "%4d%02d%02dT%02d%02d%02dZ\r\n", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  const UINT16 temp = OpenTemp(1);
  if (temp == 0) {
    SYNC_TRACE_ERROR("       ERROR - Could not create file: %S", sync_client_cb.temp_path.c_str());
    SendFile(0);
    return;
  }
  SYNC_TRACE("       Sending '%s'", text);
  WriteText(temp, text);
  SendFile(temp);
}

// The PIM itself writes each object to temp_path; this loop only fetches, writes and frees.
// OSIF_NO_MORE_OBJECTS is the only good end, and an empty store reaches it at the first call.
void SendStore() {
  SYNC_TRACE("SYNC:  sync_SendStore - Sending whole object store");
  OSIF_OBJECT object{};
  int sent = 0;
  DWORD status = sync_OSIF<OsifGetFirstObject>("OSIF_GetFirstObject", sync_client_cb.osif_handle,
                                                    static_cast<DWORD>(255), &object);
  while (status == OSIF_OK) {
    // The last argument is 1 for the first object, to start the file anew, and 0 for those that
    // are added to it: three objects give 1, 0, 0.
    const DWORD written = sync_OSIF<OsifWriteObject>(
        "OSIF_WriteObject", static_cast<DWORD>(sync_client_cb.store), static_cast<const OSIF_OBJECT*>(&object),
        sync_client_cb.temp_path.c_str(), static_cast<DWORD>(sent == 0 ? 1 : 0));
    // Freed before the result of the write is looked at, so a failed write does not leak the
    // object.
    sync_OSIF<OsifFreeObject>("OSIF_FreeObject", static_cast<DWORD>(sync_client_cb.store), &object);
    if (written != OSIF_OK) {  // a store sent without some of its objects would read as whole
      status = written;
      break;
    }
    ++sent;
    status = sync_OSIF<OsifGetNextObject>("OSIF_GetNextObject", sync_client_cb.osif_handle,
                                               static_cast<DWORD>(255), &object);
  }
  if (status != OSIF_NO_MORE_OBJECTS) {
    SYNC_TRACE_ERROR("SYNC:  OSIF error writing objects to file - %s", sync_OSIF_CodeToString(status));
    SendFile(0);
    return;
  }
  SYNC_TRACE("       Sent %d objects", sent);
  // Without objects nothing has written the file, so mode 1 starts an empty one rather than
  // sending what an earlier answer left there.
  SendFile(OpenTemp(sent == 0 ? 1 : 0));
}

// F/temp.txt holding the empty card; 0 when it cannot be written.
UINT16 WriteEmptyVCard() {
  const UINT16 temp = OpenTemp(1);
  if (temp != 0) WriteText(temp, kEmptyVCard);
  return temp;
}

void SendOwnersObject() {
  SYNC_TRACE("SYNC:  sync_SendOwnersObject - Request for Owner's Business Card");
  if (sync_client_cb.p_owner != nullptr) {
    SYNC_TRACE("SYNC:  Getting default business card from user");
    // No answer goes out here. The GET stays open until the user's decision arrives in
    // sync_SendOwnerAnswer.
    sync_client_cb.p_owner(SYNC_0VCF_REQ_GET, 0);
    return;
  }
  SYNC_TRACE("SYNC:  No callback set to get default business card from user");
  SYNC_TRACE("SYNC:  Sending an empty vCard.");
  SendFile(WriteEmptyVCard());
}

void SendObject() {
  SYNC_TRACE("SYNC:  sync_SendObject - Sending single object");
  // LUID 0 stands for the owner's card in the phone book alone; in another store it is looked up
  // like any other.
  if (sync_client_cb.store == SYNC_STORE_PHONEBOOK && std::strcmp(sync_client_cb.luid, "0") == 0) {
    SendOwnersObject();
    return;
  }
  const std::u16string id = platform::text::AnsiToUtf16(sync_client_cb.luid);
  auto* object = reinterpret_cast<OSIF_OBJECT*>(sync_client_cb.object);
  DWORD status = sync_OSIF<OsifGetObjectById>("OSIF_GetObjectById", sync_client_cb.osif_handle, id.c_str(),
                                                   sync_client_cb.object);
  // A missing object is told apart from a PIM failure: the phone sees Not Found here and an
  // internal error below. No object was fetched, so none is freed.
  if (status == OSIF_NOT_FOUND || status == OSIF_NO_CARD) {
    SYNC_TRACE_WARNING("       Object not found for LUID: %s", sync_client_cb.luid);
    sync_GOEP_GetCnf(OBEX_RSP_NOT_FOUND, 0, true);
    return;
  }
  if (status == OSIF_OK) {
    status = sync_OSIF<OsifWriteObject>("OSIF_WriteObject", static_cast<DWORD>(sync_client_cb.store),
                                             static_cast<const OSIF_OBJECT*>(object), sync_client_cb.temp_path.c_str(),
                                             static_cast<DWORD>(1));
    // Freed whether or not the write worked; status keeps the result of the write for the check
    // below.
    sync_OSIF<OsifFreeObject>("OSIF_FreeObject", static_cast<DWORD>(sync_client_cb.store), object);
  }
  if (status != OSIF_OK) {
    SYNC_TRACE_ERROR("       OSIF error writing object to file - %s", sync_OSIF_CodeToString(status));
    SendFile(0);
    return;
  }
  SendFile(OpenTemp(0));
}

}  // namespace

// Ends a transfer, and may be called when none is running. Clearing sending matters as much as
// closing the file: it makes the next GET count as a new request.
void sync_CloseTemp() {
  if (sync_client_cb.temp) sync_CloseStore(sync_client_cb.temp);
  sync_client_cb.temp = 0;
  sync_client_cb.sending = false;
}

// Sends one packet of an answer. With first set it takes over the handle and starts at the
// beginning; without it, it sends the next piece of the file already in temp. Any code but OK ends
// the transfer and closes both the handle and temp.
void sync_GOEP_GetCnf(tOBEX_RSP_CODE rsp, UINT16 handle, bool first) {
  SYNC_TRACE("SYNC:  sync_GOEP_GetCnf");
  tOBEX_STATUS status = OBEX_SUCCESS;
  if (rsp == OBEX_RSP_OK) {
    tOBEX_HEADERS* hdrs = OBEX_AllocHeaders();
    // The store is read where the packet carrying it goes out from.
    UINT16 room = 0;
    BYTE* body = OBEX_AllocBodyBlock(sync_client_cb.block_size, &room);
    if (hdrs == nullptr || body == nullptr) {
      if (body == nullptr)
        SYNC_TRACE_ERROR("SYNC:  Unable to get a buffer in 'sync_GOEP_GetCnf'");
      else
        SYNC_TRACE_ERROR("SYNC:  Unable to allocate headers in 'sync_GOEP_GetCnf'");
      OBEX_FreeHeaders(hdrs);
      OBEX_FreeBuf(body);
      // Goes to the error branch, which needs neither buffer, so this cannot repeat itself. The
      // handle is passed along to be closed there.
      sync_GOEP_GetCnf(OBEX_RSP_INTERNAL_SERVER_ERROR, handle, first);
      return;
    }
    if (first) {
      // A file left from an earlier answer is closed, but not when it is the very one about to be
      // sent.
      if (sync_client_cb.temp != 0 && sync_client_cb.temp != handle) sync_CloseStore(sync_client_cb.temp);
      // A file just written stands at its end; reading has to begin at its start.
      if (handle != 0) sync_SeekStore(handle, 0, 0);
      sync_client_cb.temp = handle;
      sync_client_cb.sending = handle != 0;
    }
    // The body is cut to what the phone's packets carry: one piece per GET.
    const UINT32 n = handle != 0 ? sync_ReadStore(handle, body + room, sync_client_cb.block_size) : 0;
    // A short read marks the end. With blocks of 1000, a file of 2500 bytes goes out as 1000, 1000
    // and 500; one of 2000 needs a third, empty piece to be final.
    const bool final = n < sync_client_cb.block_size;
    if (final) sync_CloseTemp();
    OBEX_SetBodyAt(hdrs, body, room, n, final);
    status = GOEP_GetCnf(sync_client_cb.server, sync_client_cb.session, nullptr, 0, final ? 1 : 0,
                         final ? OBEX_RSP_OK : OBEX_RSP_CONTINUE, hdrs);
  } else {
    status = OBEX_GetCnf(sync_client_cb.server, sync_client_cb.session, 0, rsp, 1, nullptr);
    // A handle that is also temp is left to sync_CloseTemp, so it is not closed twice.
    if (handle != 0 && handle != sync_client_cb.temp) sync_CloseStore(handle);
    sync_CloseTemp();
  }
  if (status != OBEX_SUCCESS) SYNC_TRACE_ERROR("SYNC:  Get Confirmation returns %s", OBEX_ErrText(status));
}

UINT32 sync_OBEXServerGetCB(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 /*final*/, tOBEX_HEADERS* p_hdrs) {
  SYNC_TRACE("SYNC:  OBEXServerGet CB");
  if (sync_RefuseStray(server, session, p_hdrs, tSYNC_REQUEST::kGet)) return 0;
  // A GET during a transfer asks for the next piece and is answered at once, whatever its headers
  // say. Otherwise it is a new request and is passed on as a message.
  if (sync_client_cb.sending && sync_client_cb.temp != 0) {
    sync_GOEP_GetCnf(OBEX_RSP_OK, sync_client_cb.temp, false);
    OBEX_FreeHeaders(p_hdrs);
  } else {
    // The headers travel as an offset, which sync_RequestData turns back into a pointer and then
    // frees.
    sync_SendMessage(SYNC_CLNT_EVENT_REQUEST_DATA, GKI_area_offset(p_hdrs));
  }
  sync_ResetWatchdog();
  return 0;
}

// Checks the session, the name and the store in that order, and the first that fails decides the
// answer. The parsed LUID goes into the control block, where the Send functions read it.
UINT16 sync_RequestData(UINT32 data) {
  SYNC_TRACE("SYNC:  sync_RequestData");
  tOBEX_HEADERS* hdrs = static_cast<tOBEX_HEADERS*>(GKI_area_address(data));
  UINT16 store = SYNC_NO_STORE;
  BYTE type = 0;
  if (sync_client_cb.command_only) {
    SYNC_TRACE_WARNING("       Got a request when only allowing SYNC COMMAND");
    sync_GOEP_GetCnf(OBEX_RSP_BAD_REQUEST, 0, true);
  } else if (!sync_ParseName(hdrs, &store, &type, sync_client_cb.luid)) {
    SYNC_TRACE_ERROR("SYNC:  sync_RequestData Error - Couldn't parse name");
    sync_GOEP_GetCnf(OBEX_RSP_BAD_REQUEST, 0, true);
  } else if (const tOBEX_RSP_CODE opened = sync_OpenOSIF(store); opened != OBEX_RSP_OK) {
    SYNC_TRACE_ERROR("SYNC:  Could not open OSIF in sync_RequestData");
    sync_GOEP_GetCnf(opened, 0, true);
  } else {
    sync_CloseTemp();
    switch (type) {
      case SYNC_OBJ_CHANGE_LOG: SendChangeLog(); break;
      case SYNC_OBJ_CHANGE_COUNTER: SendChangeCounter(); break;
      case SYNC_OBJ_OBJECT:
        // telecom/pb.vcf parses to an object without a LUID and so asks for the whole store.
        if (sync_client_cb.luid[0] != 0)
          SendObject();
        else
          SendStore();
        break;
      case SYNC_OBJ_INFO_LOG: {
        SYNC_TRACE("SYNC:  Sending Store Information to Server");
        const UINT16 log = sync_client_cb.info_log;
        // The transfer now owns the handle and will close it. Keeping it here would make the next
        // change log close it again; with 0, a second GET gets an empty body.
        sync_client_cb.info_log = 0;
        sync_GOEP_GetCnf(OBEX_RSP_OK, log, true);  // an empty body before any change log
        break;
      }
      case SYNC_OBJ_DEVICE_INFO: {
        if (sync_client_cb.device_info == 0)
          sync_client_cb.device_info = sync_OpenDeviceInfo(SYNC_CLIENT_ENGINE, sync_client_cb.folder);
        const UINT16 info = sync_client_cb.device_info;
        sync_client_cb.device_info = 0;
        if (info == 0) {
          SYNC_TRACE_ERROR("SYNC:  Error opening Device Information file");
        } else {
          SYNC_TRACE("SYNC:  Sending Device Information to Server");
        }
        SendFile(info);
        break;
      }
      case SYNC_OBJ_REAL_TIME_CLOCK: SendRealTimeClock(); break;
      default:
        SYNC_TRACE_ERROR("SYNC:  sync_RequestData Error - Invalid object type: %d", static_cast<int>(type));
        sync_GOEP_GetCnf(OBEX_RSP_INTERNAL_SERVER_ERROR, 0, true);
        break;
    }
  }
  OBEX_FreeHeaders(hdrs);
  return 0xFFFF;
}

// Finishes the GET that SendOwnersObject left open. A refusal, or an answer without a file name,
// still gives the phone the empty card; a named file that cannot be opened gives an internal error
// through SendFile.
void sync_SendOwnerAnswer(const tSYNC_OWNER_ANSWER& answer) {
  if (answer.request != SYNC_0VCF_REQ_GET) {
    SYNC_TRACE_ERROR("SYNC:  ERROR - PUT of 0.vcf not allowed");
    GOEP_PutCnf(sync_client_cb.server, sync_client_cb.session, SYNC_RSP_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  if (answer.answer != 0 || answer.file[0] == 0) {
    SendFile(WriteEmptyVCard());
    return;
  }
  SendFile(sync_OpenStore(SYNC_CLIENT_ENGINE, answer.file, 0, local_InitStore));
}

}  // namespace tarnwell
