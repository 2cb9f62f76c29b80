/*
 * Pushes files to a peer's object push server and pulls objects from it, for one client at a time,
 * whose state sits in opp_cli_cb. The public calls run their work on the BTU task and wait for it;
 * the engine's callbacks run there too, so the shared state needs no lock. Connect registers with
 * the engine and sends the open request, and once OpenRsp has set the state to OPEN a push or a
 * pull may start. From then on each answer drives the next block, until the sink hears the result.
 */
#include "tarnwell/profiles/opp_client.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/peer_names.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/opp_store.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

constexpr UINT32 kHandle = 1;

struct tOPP_CLIENT_CB {
  tOPP_FILE file{};
  UINT32 state = OPP_CLIENT_CLOSED;
  tOBEX_HANDLE obex_handle = 0;
  tOBEX_HANDLE session = 0;
  UINT16 mtu = OPP_CLIENT_MTU;
  BD_ADDR peer{};
  UINT32 block_count = 0;
  IOPPSink* sink = nullptr;
  UINT32 handle = 0;
  WCHAR inbox[MAX_PATH] = {};
  UINT32 data_type = 0;
  // Why the client itself sent an ABORT. opp_send_abort sets it, and AbortRsp takes it and puts it
  // back to zero when the answer comes.
  UINT32 abort_reason = 0;
  UINT32 store_mode = 0;
};

tOPP_CLIENT_CB opp_cli_cb;

const char* const kStateNames[] = {"OPP Closing",   "OPP Closed",    "OPP Opening", "OPP Open",
                                   "OPP Put",       "OPP Put Last",  "OPP Get First", "OPP Get",
                                   "OPP Abort",     "OPP Internal Abort", "OPP Disconnect"};

// Abort reasons: what the answer to an ABORT of the client's own reports.
enum : UINT32 {
  kAbortUser = 0,
  kAbortRead = 1,
  kAbortWrite = 2,
  kAbortCreate = 3,
  kAbortNoName = 4,
  kAbortLocked = 5,
  kAbortDenied = 6,
  kAbortFull = 7,
};

std::string Narrow(const WCHAR* text) {
  return text ? platform::text::Utf16ToUtf8(std::u16string_view(text)) : std::string("NULL");
}

std::size_t Units(const WCHAR* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

void SetState(UINT32 state, const char* event) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP Client:  state change %s to %s on event %s",
             opp_client_state_name(opp_cli_cb.state), opp_client_state_name(state), event);
  opp_cli_cb.state = state;
}

void StateError(const char* event) {
  obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  State transition error in state %s.  %s %s",
             opp_client_state_name(opp_cli_cb.state), event, "");
}

// Leaves sink, state and file alone. Callers that still have to tell the sink copy the handle
// first, because it is zero afterwards.
void ClearClient() {
  opp_cli_cb.handle = 0;
  opp_cli_cb.session = 0;
  opp_cli_cb.obex_handle = 0;
}

void Unregister() {
  // The registration is found through obex_handle, which ClearClient zeroes, so this must run
  // before ClearClient; the other way round the engine would keep the registration.
  if (opp_cli_cb.obex_handle != 0) OBEX_ClientUnregister(opp_cli_cb.obex_handle);
}

// The Description of an answer, taken out of the header set; null when none or empty.
std::optional<std::u16string> TakeDescription(tOBEX_HEADERS* p_hdrs) {
  if (p_hdrs == nullptr || !(p_hdrs->flags & OBEX_HF_DESCRIPTION) || p_hdrs->p_description == nullptr) return {};
  const WCHAR* text = p_hdrs->p_description;
  // The length may or may not count the terminator, so the scan stops at whichever comes first:
  // "Busy" sent with a length of 5 gives 4 units.
  std::size_t n = 0;
  while (n < p_hdrs->description_len && text[n] != 0) ++n;
  if (n == 0) return {};
  return std::u16string(text, n);
}
const WCHAR* TextOf(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

WCHAR* GkiUnicode(const WCHAR* text, UINT32* units) {
  // The count includes the terminator, as units does on return: "a.vcf" is 5 units, so 6 are
  // reported and 12 bytes copied. text must not be null.
  const std::size_t n = Units(text) + 1;
  auto* copy = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(n * sizeof(WCHAR))));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n * sizeof(WCHAR));
  *units = static_cast<UINT32>(n);
  return copy;
}

// Sends an ABORT; a refusal ends the client.
void transmit_error(UINT32 error);

// Callers set the state first. If the engine refuses the request, transmit_error closes the client
// in here, and a state set afterwards would show a client that no longer exists.
UINT32 opp_send_abort(UINT32 reason) {
  const tOBEX_STATUS status = OBEX_AbortReq(opp_cli_cb.obex_handle, opp_cli_cb.session, nullptr);
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP Client:  opp_send_abort(%d) returns %d", static_cast<int>(reason), status);
  if (status == OBEX_SUCCESS) {
    opp_cli_cb.abort_reason = reason;
  } else {
    SetState(OPP_CLIENT_DISCONNECT, "abort trasmit error");
    transmit_error(status);
  }
  return status;
}

tOBEX_STATUS opp_send_open_req(tOBEX_HANDLE client, tOBEX_HANDLE* p_session, UINT8 scn, const BYTE* peer,
                               tOBEX_HEADERS* p_hdrs) {
  obex_trace(BT_TRACE_LEVEL_API, "OPP:  SEND Open Req:  handle %#lx, scn %d", static_cast<unsigned long>(client), scn);
  const tOBEX_STATUS status = GOEP_OpenReq(client, p_session, scn, peer, p_hdrs);
  OBEX_TRACE_ERROR(status);
  return status;
}

// Name and body buffers become the header set's; the body (from opp_read_file) starts room bytes
// into its buffer.
tOBEX_STATUS opp_send_push_req(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN final, WCHAR* p_name,
                               UINT32 nameUnits, BYTE* p_body, UINT16 room, UINT32 bodyLen, UINT32 totalLen) {
  obex_trace(BT_TRACE_LEVEL_API, "OPP:  SEND Push Req:  cli %#lx, session %#lx, final %s",
             static_cast<unsigned long>(client), static_cast<unsigned long>(session), final ? "TRUE" : "FALSE");
  obex_trace(BT_TRACE_LEVEL_API, "    name %s, bodyLen %ld, totalLen %ld", Narrow(p_name).c_str(),
             static_cast<long>(bodyLen), static_cast<long>(totalLen));
  tOBEX_HEADERS* p_hdrs = OBEX_AllocHeaders();
  // Both buffers are released here too, so a caller has given them up whatever this returns and
  // must not free them again.
  if (p_hdrs == nullptr) {
    OBEX_FreeBuf(p_name);
    OBEX_FreeBuf(p_body);
    return OBEX_ERR_RESOURCES;
  }
  if (p_name != nullptr) {
    p_hdrs->flags |= OBEX_HF_NAME;
    p_hdrs->p_name = p_name;
    p_hdrs->name_len = nameUnits;
  }
  // Only the first block carries the total. Later blocks pass 0 and have no Length header, and
  // neither does the push of an empty file.
  if (totalLen != 0) {
    p_hdrs->flags |= OBEX_HF_LENGTH;
    p_hdrs->length = totalLen;
  }
  OBEX_SetBodyAt(p_hdrs, p_body, room, bodyLen, final);
  const tOBEX_STATUS status = OBEX_PutReq(client, session, final, p_hdrs);
  OBEX_TRACE_ERROR(status);
  return status;
}

tOBEX_STATUS opp_send_pull_req(tOBEX_HANDLE client, tOBEX_HANDLE session, BOOLEAN final, const char* type) {
  obex_trace(BT_TRACE_LEVEL_API, "OPP:  SEND Pull Req:  cli %#lx, session %#lx, final %s",
             static_cast<unsigned long>(client), static_cast<unsigned long>(session), final ? "TRUE" : "FALSE");
  obex_trace(BT_TRACE_LEVEL_API, "      name %s, type %s, p_headers %#x", "NULL", type ? type : "NULL", 0u);
  tOBEX_HEADERS* p_hdrs = OBEX_AllocHeaders();
  if (p_hdrs == nullptr) return OBEX_FAIL;
  if (type != nullptr) {
    // The type is sent with its terminator: "text/x-vcard" has 12 characters and gives a type_len
    // of 13.
    const std::size_t n = std::strlen(type) + 1;
    auto* p_type = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(n)));
    if (p_type == nullptr) {
      OBEX_FreeHeaders(p_hdrs);
      return OBEX_ERR_RESOURCES;
    }
    std::memcpy(p_type, type, n);
    p_hdrs->flags |= OBEX_HF_TYPE;
    p_hdrs->p_type = p_type;
    p_hdrs->type_len = static_cast<UINT32>(n);
  }
  const tOBEX_STATUS status = OBEX_GetReq(client, session, final, p_hdrs);
  OBEX_TRACE_ERROR(status);
  return status;
}

// Ends the client at once after a request that could not be sent: no answer will come to finish
// the work, so the file, the registration and the state are all settled here.
void transmit_error(UINT32 error) {
  obex_trace(BT_TRACE_LEVEL_ERROR, "OPP transmit error %d", static_cast<int>(error));
  if (opp_cli_cb.handle == 0) return;
  opp_close_file(&opp_cli_cb.file, TRUE);
  Unregister();
  // Sink and handle are copied because the client is wiped before OnClose runs; the sink then
  // finds the slot already free.
  IOPPSink* sink = opp_cli_cb.sink;
  const UINT32 handle = opp_cli_cb.handle;
  ClearClient();
  opp_cli_cb.sink = nullptr;
  opp_cli_cb.state = OPP_CLIENT_CLOSED;
  if (sink) sink->OnClose(handle, u"Transmit error", OPP_TRANSMIT_ERROR);
}

// The numbers are opp_open_file's. CreatePullFile sorts the same numbers into abort reasons, so
// both places must agree: error 4 gives OPP_FULL here, and there kAbortFull, which AbortResultOf
// also turns into OPP_FULL.
UINT32 FileOpenResult(BYTE error) {
  switch (error) {
    case 1:
      return OPP_LOCKED;
    case 3:
      return OPP_ACCESS_DENIED;
    case 4:
    case 7:
      return OPP_FULL;
    default:
      return OPP_NOT_FOUND;
  }
}

// ---- The engine's callbacks (BTU task) -----------------------------------------------------

UINT32 OpenRsp(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT16 peer_mtu,
               tOBEX_HEADERS* p_hdrs) {
  opp_cli_cb.block_count = 0;
  UINT32 result = 0;
  UINT16 port = 0;
  bool forget_sink = false;
  if (status == OBEX_ERR_RESOURCES) {
    opp_cli_cb.handle = 0;
    opp_cli_cb.session = 0;
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  open failed because of lack of resources");
    SetState(OPP_CLIENT_CLOSED, "no resources");
    result = OPP_NO_RESOURCES;
  } else if (rsp == OBEX_RSP_OK) {
    opp_cli_cb.session = session;
    port = OBEX_GetClientPortHandle(opp_cli_cb.obex_handle, session);
    opp_cli_cb.mtu = peer_mtu;
    SetState(OPP_CLIENT_OPEN, "Open Response");
  } else if (rsp == OBEX_RSP_SERVICE_UNAVAILABLE) {
    opp_cli_cb.session = session;
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  open failed because the service is unavailable");
    SetState(OPP_CLIENT_CLOSED, "Service Unavailable");
    result = OPP_SERVICE_UNAVAILABLE;
    Unregister();
    // The sink must still get OnOpen below, so it is forgotten only after it has been copied.
    forget_sink = true;
  } else {
    // A refusal (0x41 Unauthorized among them) is no open session: the client disconnects.
    opp_cli_cb.session = session;
    SetState(OPP_CLIENT_CLOSING, "Service Denied");
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  unexpected OPEN response %d", static_cast<int>(rsp));
    // opp_map_obex_response gives 0 for OBEX_SUCCESS whatever the code, so a delivered refusal is
    // passed on as OBEX_ERR_RESPONSE: with 0x41 the result is OPP_FORBIDDEN instead of 0.
    result = opp_map_obex_response(status == OBEX_SUCCESS ? OBEX_ERR_RESPONSE : status, rsp);
    // When this request goes out, the sink hears twice: OnOpen with the refusal now, and OnClose
    // with result 0 once the close is answered, because the state is then CLOSING.
    if (OBEX_CloseReq(opp_cli_cb.obex_handle, session, nullptr) != OBEX_SUCCESS) {
      SetState(OPP_CLIENT_DISCONNECT, "Service Denied");
      OBEX_FreeHeaders(p_hdrs);
      // The sink has heard of the end through OnClose.
      transmit_error(OBEX_FAIL);
      return 0;
    }
  }
  OBEX_FreeHeaders(p_hdrs);
  IOPPSink* sink = opp_cli_cb.sink;
  const UINT32 handle = opp_cli_cb.handle;
  if (forget_sink) {
    ClearClient();
    opp_cli_cb.sink = nullptr;
  }
  if (sink)
    sink->OnOpen(handle, result, port);
  else
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  No registered callback for OnOpen()");
  return 0;
}

bool IsPutSuccess(tOBEX_RSP_CODE rsp) {
  return rsp == OBEX_RSP_CONTINUE || rsp == OBEX_RSP_OK || rsp == OBEX_RSP_CREATED || rsp == OBEX_RSP_ACCEPTED;
}

// Drives the push: PushFile sends the first block, and each good answer in state PUT reads and
// sends the next one. At the end of the file a final packet goes out and the state becomes
// PUT_LAST, whose answer brings OnPut.
UINT32 PutRsp(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  const std::optional<std::u16string> description = TakeDescription(p_hdrs);
  OBEX_FreeHeaders(p_hdrs);
  ++opp_cli_cb.block_count;
  UINT32 result = 0;
  switch (opp_cli_cb.state) {
    case OPP_CLIENT_CLOSED:
    case OPP_CLIENT_OPENING:
    case OPP_CLIENT_OPEN:
      StateError("Put Event");
      break;
    case OPP_CLIENT_PUT:
      if (status == OBEX_SUCCESS && IsPutSuccess(rsp)) {
        BYTE* p_block = nullptr;
        UINT16 room = 0;
        WORD got = 0;
        // Gives 0 for a block, 1 at the end of the file and another value for a failed read. The
        // buffer goes to the request in the first two cases and is freed here in the third.
        const int read = opp_read_file(&opp_cli_cb.file, opp_cli_cb.mtu, &p_block, &room, &got);
        const UINT32 size = opp_cli_cb.file.size;
        if (read == 0) {
          // Data blocks from here are not marked final, even the one with the file's last byte;
          // the end is found on the next answer. So a push that outgrows its first block finishes
          // with an extra, empty packet.
          const tOBEX_STATUS sent = opp_send_push_req(opp_cli_cb.obex_handle, opp_cli_cb.session, FALSE, nullptr, 0,
                                                      p_block, room, got, 0);
          if (sent != OBEX_SUCCESS) {
            obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Error on put %#x", sent);
            transmit_error(sent);
            return 0;
          }
          if (opp_cli_cb.sink)
            opp_cli_cb.sink->OnProgress(opp_cli_cb.handle, 1, opp_cli_cb.data_type, opp_cli_cb.file.file_name,
                                        opp_cli_cb.file.count, size, 0);
          return 0;
        }
        if (read == 1) {
          // The end of the file: an empty End of Body.
          const tOBEX_STATUS sent = opp_send_push_req(opp_cli_cb.obex_handle, opp_cli_cb.session, TRUE, nullptr, 0,
                                                      p_block, room, 0, 0);
          if (sent != OBEX_SUCCESS) {
            obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Error on put %#x", sent);
            transmit_error(sent);
            return 0;
          }
          if (opp_cli_cb.sink)
            opp_cli_cb.sink->OnProgress(opp_cli_cb.handle, 1, opp_cli_cb.data_type, opp_cli_cb.file.file_name, size,
                                        size, 0);
          // Nothing more is read, so the file need not stay open for the last answer. Its
          // file_name is still used then, for OnPut.
          opp_close_file(&opp_cli_cb.file, FALSE);
          SetState(OPP_CLIENT_PUT_LAST, "Put Confirmation;  file done");
          return 0;
        }
        OBEX_FreeBuf(p_block);
        obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  Error reading file %s.  Aborting transfer",
                   Narrow(opp_cli_cb.file.path).c_str());
        opp_close_file(&opp_cli_cb.file, FALSE);
        // OPEN, not ABORT: that is how AbortRsp tells an ABORT of the client's own from one the
        // user asked for.
        SetState(OPP_CLIENT_OPEN, "Failed to read from file");
        opp_send_abort(kAbortRead);
        result = OPP_FILE_READ_ERROR;
      } else {
        obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Put Confirmation received with error 0x%X",
                   static_cast<unsigned>(rsp));
        opp_close_file(&opp_cli_cb.file, FALSE);
        SetState(OPP_CLIENT_OPEN, "Put failed");
        result = opp_map_obex_response(status, rsp);
      }
      break;
    // A block was still under way when the user aborted. Its answer is dropped, because AbortRsp
    // will report the end.
    case OPP_CLIENT_ABORT:
      return 0;
    case OPP_CLIENT_PUT_LAST:
      SetState(OPP_CLIENT_OPEN, "Put Confirmation");
      if (status != OBEX_SUCCESS || !IsPutSuccess(rsp)) result = opp_map_obex_response(status, rsp);
      break;
    default:
      StateError("Put Event");
      SetState(OPP_CLIENT_OPEN, "Put Confirmation");
      if (status != OBEX_SUCCESS || !IsPutSuccess(rsp)) result = opp_map_obex_response(status, rsp);
      break;
  }
  if (opp_cli_cb.state == OPP_CLIENT_OPEN || opp_cli_cb.state == OPP_CLIENT_CLOSED) {
    if (opp_cli_cb.sink)
      opp_cli_cb.sink->OnPut(opp_cli_cb.handle, opp_cli_cb.file.file_name, TextOf(description), result);
    else
      obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  No registered callback for OnPut()");
  }
  return 0;
}

// The name of a pulled object that came without a usable one: "unnamedNN.ext", the first whose
// file does not exist in the folder where the object is created.
bool MakeUnnamed(const WCHAR* folder, WCHAR* name, std::size_t capacity) {
  const char* ext = opp_data_type_extension(opp_cli_cb.data_type);
  for (int n = 1; n <= 255; ++n) {
    char text[32];
    // Two hex digits: for data type 1 the tenth try is unnamed0a.vcf and the last is
    // unnamedff.vcf. With all 255 taken the pull is given up.
    std::snprintf(text, sizeof text, "unnamed%02x.%s", n, ext ? ext : "");
    const std::u16string candidate = platform::text::Utf8ToUtf16(text);
    std::u16string path(folder);
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    path += candidate;
    if (btIsFile(path.c_str())) continue;
    if (candidate.size() + 1 > capacity) return false;
    std::memcpy(name, candidate.c_str(), (candidate.size() + 1) * sizeof(WCHAR));
    obex_trace(BT_TRACE_LEVEL_EVENT, "OPP Client:  Temporary filename created: '%s'", text);
    return true;
  }
  return false;
}

// The first block of a pull: the transfer file in the temporary folder. False when it could not
// be made (an ABORT went out).
bool CreatePullFile(tOBEX_HEADERS* p_hdrs) {
  WCHAR folder[MAX_PATH] = {};
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small. Either
  // way the folder is left empty, and the file goes to the current directory.
  if (n == 0 || n >= MAX_PATH) folder[0] = 0;
  WCHAR name[MAX_PATH] = {};
  if (p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_NAME) && p_hdrs->p_name != nullptr) {
    std::u16string given(p_hdrs->p_name, Units(p_hdrs->p_name) < p_hdrs->name_len ? Units(p_hdrs->p_name)
                                                                                   : p_hdrs->name_len);
    // Folder, name and terminator must fit in MAX_PATH, 260 units: a folder of 250 and a name of
    // 10 make 261, so the name is dropped.
    if (Units(folder) + given.size() + 1 > MAX_PATH) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Name from header too large (%d) to be used for filename",
                 static_cast<int>(given.size()));
    } else if (!btIsPlainFileName(given.c_str())) {
      // A peer's name that is no plain file name (a path, a device) is not used.
      obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Name from header refused: %s", Narrow(given.c_str()).c_str());
    } else {
      opp_name_via_code_page(name, given.c_str(), MAX_PATH);
    }
  }
  // Covers each way to end up without a name: none sent, too long, refused, or nothing left after
  // the code page conversion.
  if (name[0] == 0 && !MakeUnnamed(folder, name, MAX_PATH)) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Could not create file for get command");
    SetState(OPP_CLIENT_OPEN, "Failed to create file on get");
    opp_send_abort(kAbortNoName);
    return false;
  }
  opp_reset_file(&opp_cli_cb.file);
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += name;
  // A path that is too long is cut, and then the extra unit copied is not a terminator; the next
  // line puts one in the last place.
  std::memcpy(opp_cli_cb.file.path, path.c_str(), (std::min<std::size_t>(path.size(), OPP_PATH_UNITS - 1) + 1) * 2);
  opp_cli_cb.file.path[OPP_PATH_UNITS - 1] = 0;
  BYTE error = 0;
  if (opp_open_file(&opp_cli_cb.file, u"wb", &error)) {
    SetState(OPP_CLIENT_GET, "First block received");
    return true;
  }
  obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Could not open file %s", Narrow(opp_cli_cb.file.path).c_str());
  const UINT32 reason = error == 1 ? kAbortLocked : error == 3 ? kAbortDenied : (error == 4 || error == 7) ? kAbortFull
                                                                                                           : kAbortCreate;
  SetState(OPP_CLIENT_OPEN, "Failed to create file on get");
  opp_send_abort(reason);
  return false;
}

// Drives the pull: each CONTINUE has its body written and a further GET sent, and OK closes the
// file, stores the object and brings OnGet. Pull sends the first request; the file is only created
// when the first good answer arrives, so a pull refused at once makes none.
UINT32 GetRsp(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT8, tOBEX_HEADERS* p_hdrs) {
  const std::optional<std::u16string> description = TakeDescription(p_hdrs);
  ++opp_cli_cb.block_count;
  UINT32 result = 0;
  if (status == OBEX_SUCCESS && (rsp == OBEX_RSP_OK || rsp == OBEX_RSP_CONTINUE)) {
    bool report = false;
    switch (opp_cli_cb.state) {
      case OPP_CLIENT_GET_FIRST:
        // On failure report stays false, because the answer to the ABORT brings the result. On
        // success control falls through, as the first answer can carry data like the others.
        if (!CreatePullFile(p_hdrs)) break;
        [[fallthrough]];
      case OPP_CLIENT_GET: {
        report = true;
        if (p_hdrs->flags & OBEX_HF_LENGTH) opp_cli_cb.file.size = p_hdrs->length;
        // An answer without data is not an error: an empty object ends with an OK whose End of
        // Body holds nothing.
        if ((p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && p_hdrs->body_len > 0) {
          if (!opp_write_file(&opp_cli_cb.file, p_hdrs->p_body, p_hdrs->body_len)) {
            result = OPP_FILE_WRITE_ERROR;
            opp_close_file(&opp_cli_cb.file, TRUE);
            SetState(OPP_CLIENT_OPEN, "Failed write");
            opp_send_abort(kAbortWrite);
            break;
          }
        } else {
          obex_trace(BT_TRACE_LEVEL_EVENT, "OPP:  no body;  0 bytes to write");
        }
        const UINT32 total = opp_cli_cb.file.size;
        if (opp_cli_cb.sink)
          opp_cli_cb.sink->OnProgress(opp_cli_cb.handle, 2, opp_cli_cb.data_type, opp_cli_cb.file.file_name,
                                      opp_cli_cb.file.count, total, 0);
        if (rsp == OBEX_RSP_OK) {
          opp_close_file(&opp_cli_cb.file, FALSE);
          if (opp_cli_cb.store_mode == OPP_STORE_NOTHING) {
            obex_trace(BT_TRACE_LEVEL_EVENT, "OPP Client:  App does NOT want object '%s' saved to PIM or Inbox.",
                       Narrow(opp_cli_cb.file.file_name).c_str());
          } else {
            result = opp_store_object(&opp_cli_cb.file, opp_cli_cb.inbox, TRUE, 0xFF);
          }
          SetState(OPP_CLIENT_OPEN, "Get Confirmation;  file done");
        } else {
          tOBEX_HEADERS* p_next = OBEX_AllocHeaders();
          if (p_next == nullptr || OBEX_GetReq(opp_cli_cb.obex_handle, opp_cli_cb.session, TRUE, p_next) !=
                                       OBEX_SUCCESS) {
            SetState(OPP_CLIENT_DISCONNECT, "Get failed");
            OBEX_FreeHeaders(p_hdrs);
            transmit_error(OPP_TRANSMIT_ERROR);
            return 0;
          }
        }
        break;
      }
      case OPP_CLIENT_ABORT:
        break;
      default:
        StateError("Get Event");
        break;
    }
    OBEX_FreeHeaders(p_hdrs);
    // While blocks are still coming the state is GET and nothing is reported; report also keeps
    // stray answers in other states quiet.
    if (report && (opp_cli_cb.state == OPP_CLIENT_OPEN || opp_cli_cb.state == OPP_CLIENT_CLOSED)) {
      if (opp_cli_cb.sink)
        opp_cli_cb.sink->OnGet(opp_cli_cb.handle, opp_cli_cb.file.file_name, TextOf(description), result);
      else
        obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  No registered callback for OnGet()");
    }
    return 0;
  }
  OBEX_FreeHeaders(p_hdrs);
  obex_trace(BT_TRACE_LEVEL_ERROR, "Opp Client:  Error getting data;  0x%X", static_cast<unsigned>(rsp));
  opp_close_file(&opp_cli_cb.file, TRUE);
  // A refusal ends the pull and not the session: back in OPEN, another push or pull can start.
  SetState(OPP_CLIENT_OPEN, "Get rejected");
  result = opp_map_obex_response(status, rsp);
  if (opp_cli_cb.sink) opp_cli_cb.sink->OnGet(opp_cli_cb.handle, opp_cli_cb.file.file_name, TextOf(description), result);
  return 0;
}

// Only a push reads a file, so kAbortRead is the one reason reported through OnPut; the other
// failures arise while a pull is creating or writing its file.
UINT32 AbortResultOf(UINT32 reason, bool* get) {
  *get = reason != kAbortRead;
  switch (reason) {
    case kAbortRead:
      return OPP_FILE_READ_ERROR;
    case kAbortWrite:
      return OPP_FILE_WRITE_ERROR;
    case kAbortCreate:
    case kAbortNoName:
      return OPP_BAD_FILE_NAME;
    case kAbortLocked:
      return OPP_LOCKED;
    case kAbortDenied:
      return OPP_ACCESS_DENIED;
    case kAbortFull:
      return OPP_FULL;
    default:
      return 0;
  }
}

// The state tells whose ABORT was answered. OPEN means the client's own, after a file failure, and
// ends in OnPut or OnGet; ABORT means the user's and ends in OnAbort. In the transfer states
// neither of them had asked, and the transfer is ended with OnAbort as well.
UINT32 AbortRsp(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP:  Abort Event with response 0x%X", static_cast<unsigned>(rsp));
  const std::optional<std::u16string> description = TakeDescription(p_hdrs);
  OBEX_FreeHeaders(p_hdrs);
  IOPPSink* sink = opp_cli_cb.sink;
  const UINT32 handle = opp_cli_cb.handle;
  switch (opp_cli_cb.state) {
    case OPP_CLIENT_CLOSING:
    case OPP_CLIENT_CLOSED:
    case OPP_CLIENT_OPENING:
      StateError("Abort Event");
      break;
    case OPP_CLIENT_OPEN: {
      const UINT32 reason = std::exchange(opp_cli_cb.abort_reason, 0);
      bool get = false;
      const UINT32 result = AbortResultOf(reason, &get);
      if (result == 0 || sink == nullptr) break;
      // Reason 4 reports no name.
      const WCHAR* name = reason == kAbortNoName ? nullptr : opp_cli_cb.file.file_name;
      if (get)
        sink->OnGet(handle, name, TextOf(description), result);
      else
        sink->OnPut(handle, name, TextOf(description), result);
      break;
    }
    case OPP_CLIENT_PUT:
    case OPP_CLIENT_PUT_LAST:
    case OPP_CLIENT_GET_FIRST:
    case OPP_CLIENT_GET:
      opp_close_file(&opp_cli_cb.file, TRUE);
      SetState(OPP_CLIENT_OPEN, "Abort Event");
      if (sink) sink->OnAbort(handle, TextOf(description), 0);
      break;
    case OPP_CLIENT_ABORT:
      SetState(OPP_CLIENT_OPEN, "User Abort Event");
      if (sink) sink->OnAbort(handle, TextOf(description), 0);
      break;
    default:
      StateError("Get Event");
      break;
  }
  return 0;
}

// The end of the session, asked for or not. What it means to the sink depends on the state it met,
// so that is saved before SetState overwrites it.
UINT32 CloseRsp(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP:  Connection close event");
  const UINT32 before = opp_cli_cb.state;
  SetState(OPP_CLIENT_CLOSED, "Close Response");
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP:  Close response == %d", static_cast<int>(rsp));
  const std::optional<std::u16string> description = TakeDescription(p_hdrs);
  OBEX_FreeHeaders(p_hdrs);
  opp_close_file(&opp_cli_cb.file, TRUE);
  Unregister();
  const UINT32 handle = opp_cli_cb.handle;
  ClearClient();
  IOPPSink* sink = opp_cli_cb.sink;
  if (sink == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  No registered callback for OnClose()");
  } else if (before == OPP_CLIENT_CLOSING || before == OPP_CLIENT_CLOSED) {
    sink->OnClose(handle, TextOf(description), 0);
  } else if (before == OPP_CLIENT_OPENING) {
    // The engine ends a CONNECT that the peer refused here, with the peer's answer: that answer
    // is the result, as for the open callback (Unauthorized is a refusal too).
    UINT32 result = OPP_CLOSED_BEFORE_OPEN;
    // Service Unavailable is singled out because the table files 0x53 under OPP_TYPE_NOT_ACCEPTED.
    // Another refusal such as 0x43 goes through the table and gives OPP_FORBIDDEN; an end without
    // an error answer stays OPP_CLOSED_BEFORE_OPEN.
    if (status == OBEX_FAIL && rsp >= OBEX_RSP_FIRST_ERROR)
      result = rsp == OBEX_RSP_SERVICE_UNAVAILABLE ? OPP_SERVICE_UNAVAILABLE : opp_map_obex_response(status, rsp);
    sink->OnOpen(handle, result, 0);
  } else {
    sink->OnClose(handle, TextOf(description), OPP_TRANSMIT_ERROR);
  }
  return 0;
}

const tOBEX_CLIENT_CALLBACKS kCallbacks = {OpenRsp, nullptr, PutRsp, GetRsp, AbortRsp, CloseRsp};

// ---- Operations, on the BTU task -----------------------------------------------------------

UINT32 Connect(const BYTE* peer, UINT8 scn, IOPPSink* sink, const WCHAR* inbox, UINT32 storeMode, UINT32* handle) {
  if (opp_cli_cb.handle != 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  State transition error in state %s.  %s %s",
               opp_client_state_name(opp_cli_cb.state), "Handle Already Allocated", "");
    return OPP_CLIENT_EXISTS;
  }
  const WCHAR* folder = inbox ? inbox : u".";
  const std::size_t n = std::min<std::size_t>(Units(folder), MAX_PATH - 1);
  std::memcpy(opp_cli_cb.inbox, folder, n * sizeof(WCHAR));
  opp_cli_cb.inbox[n] = 0;
  obex_trace(BT_TRACE_LEVEL_EVENT, "Opp Client:  inbox is %s", Narrow(opp_cli_cb.inbox).c_str());
  opp_cli_cb.state = OPP_CLIENT_CLOSED;
  opp_cli_cb.mtu = OPP_CLIENT_MTU;
  opp_cli_cb.block_count = 0;
  opp_cli_cb.store_mode = storeMode;
  // Sink, handle and the rest are in place before the engine is called, since its callbacks read
  // them from opp_cli_cb.
  opp_cli_cb.sink = sink;
  opp_cli_cb.handle = kHandle;
  // Written even if a later step fails, so the return value and not the handle says whether there
  // is a client.
  if (handle) *handle = kHandle;
  opp_cli_cb.abort_reason = 0;
  std::memcpy(opp_cli_cb.peer, peer, sizeof(BD_ADDR));
  opp_reset_file(&opp_cli_cb.file);
  const tOBEX_STATUS status = OBEX_ClientRegister(TRUE, &kCallbacks, &opp_cli_cb.obex_handle);
  // Failures up to the open request are only returned; the sink is dropped without a call. After a
  // return of 0 the outcome comes through OnOpen.
  if (status != OBEX_SUCCESS) {
    SetState(OPP_CLIENT_CLOSED, "OBEX Open Error");
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Failed to open.  status = 0x%X", status);
    ClearClient();
    opp_cli_cb.sink = nullptr;
    return status == OBEX_ERR_RESOURCES ? OPP_NO_RESOURCES
           : status == OBEX_ERR_PARAM   ? OPP_BAD_PARAMETER
                                        : OPP_ENGINE_FAILURE;
  }
  if (opp_send_open_req(opp_cli_cb.obex_handle, &opp_cli_cb.session, scn, peer, nullptr) != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  could not open ");
    SetState(OPP_CLIENT_CLOSED, "Open Req Failed");
    Unregister();
    ClearClient();
    opp_cli_cb.sink = nullptr;
    return OPP_GENERAL_FAILURE;
  }
  SetState(OPP_CLIENT_OPENING, "OBEX Open");
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP Client:  Client Open returns status = %d;  client handle %lx", 0,
             static_cast<unsigned long>(kHandle));
  return 0;
}

// Asks the peer to disconnect; CloseRsp then finishes the work and calls OnClose. A second call
// while CLOSING gives up waiting for the answer, frees the client at once and does not call the
// sink.
UINT32 Close(UINT32 handle) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP Client:  Disconnect");
  // With no client the stored handle is zero, so a zero argument would match it; the second test
  // catches that.
  if (handle != opp_cli_cb.handle || handle == 0) return OPP_NOT_CURRENT_CLIENT;
  if (opp_cli_cb.state == OPP_CLIENT_CLOSING || opp_cli_cb.state == OPP_CLIENT_CLOSED) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "OPP:  Forced close");
    Unregister();
    SetState(OPP_CLIENT_CLOSED, "OBEX Forced Close");
    ClearClient();
    obex_trace(BT_TRACE_LEVEL_EVENT, "OPP Client:  Deregistered");
    return 0;
  }
  UINT32 result = 0;
  const tOBEX_STATUS status = OBEX_CloseReq(opp_cli_cb.obex_handle, opp_cli_cb.session, nullptr);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP Client:  Close returns status = %d", status);
    result = OPP_GENERAL_FAILURE;
  }
  // Set even if the request failed, so the next Close takes the forced path and still frees the
  // client.
  SetState(OPP_CLIENT_CLOSING, "Close Request");
  return result;
}

// Sends the first block itself and leaves the rest to PutRsp. A failure to open, read or send is
// returned, with the state still OPEN and no call to the sink; after 0 the result comes through
// OnPut.
UINT32 PushFile(UINT32 handle, UINT32 dataType, const WCHAR* path) {
  opp_cli_cb.file.path[0] = 0;
  if (handle != opp_cli_cb.handle || handle == 0) return OPP_NOT_CURRENT_CLIENT;
  if (opp_cli_cb.state != OPP_CLIENT_OPEN) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "Cannot accept Put Request for %s", Narrow(path).c_str());
    return OPP_BAD_STATE;
  }
  if (path == nullptr) return OPP_BAD_PARAMETER;
  opp_reset_file(&opp_cli_cb.file);
  const std::size_t n = std::min<std::size_t>(Units(path), OPP_PATH_UNITS - 1);
  std::memcpy(opp_cli_cb.file.path, path, n * sizeof(WCHAR));
  opp_cli_cb.file.path[n] = 0;
  BYTE error = 0;
  if (!opp_open_file(&opp_cli_cb.file, u"rb", &error)) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  Cannot open file %s", Narrow(path).c_str());
    return FileOpenResult(error);
  }
  opp_cli_cb.data_type = dataType;
  UINT32 nameUnits = 0;
  WCHAR* p_name = GkiUnicode(opp_cli_cb.file.file_name, &nameUnits);
  if (p_name == nullptr) {
    opp_close_file(&opp_cli_cb.file, FALSE);
    obex_trace(BT_TRACE_LEVEL_ERROR, "Cannot open file %s", Narrow(path).c_str());
    return OPP_FILE_READ_ERROR;
  }
  BYTE* p_block = nullptr;
  UINT16 room = 0;
  WORD got = 0;
  // The first block shares its packet with the name and length headers, so less than the mtu is
  // read. A result of 2 is a failed read.
  const int read = opp_read_file(
      &opp_cli_cb.file, static_cast<WORD>(opp_first_block_size(opp_cli_cb.mtu, Units(opp_cli_cb.file.file_name))),
      &p_block, &room, &got);
  if (read == 2) {
    OBEX_FreeBuf(p_block);
    OBEX_FreeBuf(p_name);
    opp_close_file(&opp_cli_cb.file, FALSE);
    obex_trace(BT_TRACE_LEVEL_ERROR, "Cannot open file %s", Narrow(path).c_str());
    return OPP_FILE_READ_ERROR;
  }
  // An empty file still sends an (empty) End-of-Body.
  const bool final = read == 1 || opp_cli_cb.file.count >= opp_cli_cb.file.size;
  // A file that fits goes out in one packet: 100 bytes with space for 300 leave count and size
  // both at 100, so final is true. With 500 bytes count is 300, final is false and PutRsp carries
  // on.
  const tOBEX_STATUS sent = opp_send_push_req(opp_cli_cb.obex_handle, opp_cli_cb.session, final, p_name, nameUnits,
                                              p_block, room, read == 1 ? 0 : got, opp_cli_cb.file.size);
  if (sent != OBEX_SUCCESS) {
    opp_close_file(&opp_cli_cb.file, FALSE);
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  Error sending file %s", Narrow(path).c_str());
    return OPP_TRANSMIT_ERROR;
  }
  if (final) {
    opp_close_file(&opp_cli_cb.file, FALSE);
    SetState(OPP_CLIENT_PUT_LAST, "Put Request");
  } else {
    SetState(OPP_CLIENT_PUT, "Put Request");
  }
  opp_cli_cb.block_count = 0;
  return 0;
}

UINT32 Pull(UINT32 handle, UINT32 dataType) {
  if (handle != opp_cli_cb.handle || handle == 0) return OPP_NOT_CURRENT_CLIENT;
  if (opp_cli_cb.state != OPP_CLIENT_OPEN) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "Opp Client:  Invalid state for Pull request");
    return OPP_BAD_STATE;
  }
  // Checked before anything is sent, so that no object is fetched that could not be delivered to
  // the inbox.
  if (!btIsFolder(opp_cli_cb.inbox)) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "Opp Client:  PIM Item Transfer Folder %s is invalid",
               Narrow(opp_cli_cb.inbox).c_str());
    return OPP_BAD_TRANSFER_FOLDER;
  }
  // Types 1 and 2 both ask for text/x-vcard, so the peer cannot tell them apart; data_type does,
  // when a name has to be made up.
  const char* type = opp_data_type_mime(dataType);
  if (type == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "Opp Client:  Cannot get data type %lx (%s)", static_cast<unsigned long>(dataType),
               "NULL");
    return OPP_NOT_FOUND;
  }
  opp_cli_cb.data_type = dataType;
  opp_reset_file(&opp_cli_cb.file);
  const tOBEX_STATUS status = opp_send_pull_req(opp_cli_cb.obex_handle, opp_cli_cb.session, TRUE, type);
  if (status == OBEX_FAIL) return 1;
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "Opp Client:  Transmit failed");
    return OPP_TRANSMIT_ERROR;
  }
  obex_trace(BT_TRACE_LEVEL_EVENT, "Opp Client:  Sent request for %s", type);
  SetState(OPP_CLIENT_GET_FIRST, "valid Get request");
  return 0;
}

UINT32 Abort(UINT32 handle) {
  if (handle != opp_cli_cb.handle || handle == 0) return OPP_NOT_CURRENT_CLIENT;
  // A range test, so it relies on the numeric order OPEN, PUT, PUT_LAST, GET_FIRST, GET. A new
  // state between them would become one that can be aborted.
  if (opp_cli_cb.state >= OPP_CLIENT_OPEN && opp_cli_cb.state <= OPP_CLIENT_GET) {
    opp_close_file(&opp_cli_cb.file, TRUE);
    SetState(OPP_CLIENT_ABORT, "Abort Request");
    opp_send_abort(kAbortUser);
    // The result is 0 even if the ABORT could not be sent; the sink then hears of it through
    // OnClose.
    return 0;
  }
  obex_trace(BT_TRACE_LEVEL_ERROR, "Opp Client:  Invalid state for Abort request");
  // Outside that range, for example while opening, an abort becomes a close, and the caller still
  // gets OPP_BAD_STATE.
  Close(handle);
  return OPP_BAD_STATE;
}

// Drops the client without asking the peer to disconnect and without a call to the sink, which is
// forgotten before the file is closed. An unknown handle counts as already gone and gives 0.
UINT32 Deregister(UINT32 handle) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP App:  Deregister(handle %d)", static_cast<int>(handle));
  if (handle == 0 || handle != opp_cli_cb.handle) return 0;
  Unregister();
  ClearClient();
  opp_cli_cb.sink = nullptr;
  opp_close_file(&opp_cli_cb.file, TRUE);
  SetState(OPP_CLIENT_CLOSED, "OBEX Deregistration");
  return 0;
}

// Runs an operation on the BTU task; an ended task gives the engine's failure.
template <class Body>
UINT32 OnBtu(Body body) {
  UINT32 result = OPP_ENGINE_FAILURE;
  BTU_RunAndWait([&] { result = body(); });
  return result;
}

}  // namespace

const char* opp_client_state_name(UINT32 state) {
  return state < std::size(kStateNames) ? kStateNames[state] : "???";
}

const char* opp_data_type_extension(UINT32 dataType) {
  switch (dataType) {
    case 1: return "vcf";
    case 2: return "vcd";
    case 4: return "vcs";
    case 8: return "ics";
    case 16: return "vnt";
    case 32: return "vmg";
    default: return nullptr;
  }
}

const char* opp_data_type_mime(UINT32 dataType) {
  switch (dataType) {
    case 1:
    case 2: return "text/x-vcard";
    case 4:
    case 8: return "text/x-vcalendar";
    case 16: return "text/x-vnote";
    case 32: return "text/x-vmsg";
    default: return nullptr;
  }
}

UINT32 opp_first_block_size(UINT32 mtu, std::size_t nameUnits) {
  // PUT opcode and length 3, Connection ID 5, Name 3 + 2 per unit with its terminator, Length 5,
  // Body header 3.
  const std::size_t room = 3 + 5 + 3 + 2 * (nameUnits + 1) + 5 + 3;
  // With an mtu of 400 and a name of 5 units room is 3 + 5 + 3 + 12 + 5 + 3 = 31, which leaves 369
  // bytes. An mtu of 31 or less gives 1, where the subtraction would reach zero or wrap round.
  return mtu > room ? static_cast<UINT32>(mtu - room) : 1;
}

// The engine's status decides first; the peer's code counts only for OBEX_FAIL and
// OBEX_ERR_RESPONSE.
UINT32 opp_map_obex_response(tOBEX_STATUS status, tOBEX_RSP_CODE rsp) {
  switch (status) {
    case OBEX_SUCCESS:
      return 0;
    case OBEX_FAIL:
    case OBEX_ERR_RESPONSE:
      break;
    case OBEX_ERR_RESOURCES:
      return OPP_CLIENT_EXISTS;
    case OBEX_ERR_NO_CB:
      return OPP_ENGINE_FAILURE;
    case OBEX_ERR_DUP_SERVER:
    case OBEX_ERR_CLOSED:
    case OBEX_ERR_ABORTED:
    case OBEX_ERR_STATE:
    case OBEX_ERR_NA:
      return OPP_BAD_STATE;
    case OBEX_ERR_UNK_APP:
      return OPP_NOT_CURRENT_CLIENT;
    case OBEX_ERR_PARAM:
    case OBEX_ERR_HEADER:
    case OBEX_ERR_TOO_BIG:
      return OPP_BAD_PARAMETER;
    case OBEX_ERR_TIMEOUT:
      return OPP_TIMEOUT;
    default:
      return 1;
  }
  // The final bit is taken off so that both forms of a code match: 0xC3 becomes 0x43 and gives
  // OPP_FORBIDDEN.
  switch (rsp & ~static_cast<tOBEX_RSP_CODE>(OBEX_FINAL_BIT)) {
    case 0x31: case 0x32: case 0x33: case 0x35: case 0x44: case 0x4A:
      return OPP_NOT_FOUND;
    case 0x34: case 0x41: case 0x42: case 0x43: case 0x45: case 0x46: case 0x47: case 0x49:
      return OPP_FORBIDDEN;
    case 0x40: case 0x4B: case 0x4D: case 0x52:
      return OPP_BAD_REQUEST;
    case 0x48: case 0x54:
      return OPP_TIMEOUT;
    case 0x4C:
      return OPP_ACCESS_DENIED;
    case 0x4E:
      return OPP_NAME_TOO_LONG;
    case 0x4F: case 0x51: case 0x53: case 0x55:
      return OPP_TYPE_NOT_ACCEPTED;
    case 0x50:
      return OPP_GENERAL_FAILURE;
    case 0x60:
      return OPP_FULL;
    case 0x61:
      return OPP_LOCKED;
    default:
      return 1;
  }
}

// The unnamed BYTE is ignored. peer and inbox are copied, so they need only last for the call;
// sink is kept and called later, on the BTU task.
UINT32 OPP_Connect(const BYTE* peer, UINT8 scn, IOPPSink* sink, const WCHAR* inbox, BYTE, UINT32 storeMode,
                   UINT32* handle) {
  if (peer == nullptr) return OPP_BAD_PARAMETER;
  return OnBtu([&] { return Connect(peer, scn, sink, inbox, storeMode, handle); });
}
UINT32 OPP_Close(UINT32 handle) {
  return OnBtu([&] { return Close(handle); });
}
UINT32 OPP_ClientPushFile(UINT32 handle, UINT32 dataType, const WCHAR* path) {
  return OnBtu([&] { return PushFile(handle, dataType, path); });
}
UINT32 OPP_ClientPull(UINT32 handle, UINT32 dataType) {
  return OnBtu([&] { return Pull(handle, dataType); });
}
UINT32 OPP_ClientAbort(UINT32 handle) {
  return OnBtu([&] { return Abort(handle); });
}
UINT32 OPP_ClientDeregister(UINT32 handle) {
  return OnBtu([&] { return Deregister(handle); });
}
// Cuts the sink off from a client that goes on working; its later results are traced or dropped.
// Because this waits for the BTU task, a call from another thread returns only when no sink call
// is still running, so the sink can then be destroyed.
void OPP_ClientReleaseSink(UINT32 handle) {
  BTU_RunAndWait([&] {
    if (handle != 0 && handle == opp_cli_cb.handle) opp_cli_cb.sink = nullptr;
  });
}

namespace opp_client_testing {
UINT32 State() {
  UINT32 state = OPP_CLIENT_CLOSED;
  BTU_RunAndWait([&] { state = opp_cli_cb.state; });
  return state;
}
UINT16 Mtu() {
  UINT16 mtu = 0;
  BTU_RunAndWait([&] { mtu = opp_cli_cb.mtu; });
  return mtu;
}
}  // namespace opp_client_testing

}  // namespace tarnwell
