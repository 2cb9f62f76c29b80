/*
 * Runs the object-push server as a state machine around one control block that serves one OBEX
 * session at a time. A request moves the state to a pending value and is put to the application
 * through the registered callback; the answer is applied at once, or later through
 * OppServerAuthorize if the callback returned OAPP_PENDING. Incoming objects are written block by
 * block to a file and then given to the object store, while a GET sends the owner's business card.
 * Registration must come before any request, and entry points copy their text arguments before
 * handing work to the BTU task.
 */
#include "tarnwell/profiles/opp_server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/hosts/ferrow_api.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/peer_names.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/oapp_server_common.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/opp_store.h"
#include "tarnwell/profiles/opp_trace.h"
#include "tarnwell/profiles/wide_fields.h"
#include "tarnwell/profiles/pim_if.h"
#include "tarnwell/profiles/profile_btu.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

namespace {

using Text = std::u16string;

// Looked up by state number, so the order has to follow the values of the OPP_SRV_ states.
constexpr const char* kStateNames[] = {
    "OPP Service Stopped", "OPP Closed", "OPP Open Pending",      "OPP Open",  "OPP Get Pending",
    "OPP Get",             "OPP Get Done Pending", "OPP Put Pending", "OPP Put Empty Pending", "OPP Put",
    "OPP Put Done Pending", "OPP Close Pending"};

constexpr UINT32 kMaxPath = 260;
constexpr UINT16 kAcceptedMtu = 64000;
// Holds from registration until a session opens; OnOpen then derives the size from the peer's MTU.
constexpr UINT16 kFirstBlockSize = 63940;
// The handle the control block holds from registration until the engine's is known.
constexpr tOBEX_HANDLE kPlaceholder = 1;

// Everything about the one server and its current session. A session of 0 means that none is held,
// which is what OnOpen tests before taking a new one.
struct tOPP_SERVER_CB {
  tOPP_FILE file;
  WCHAR default_card[kMaxPath];
  WCHAR folder[kMaxPath];          // where incoming objects are written
  WCHAR default_folder[kMaxPath];  // the inbox
  UINT32 state;
  tOBEX_HANDLE server;
  tOBEX_HANDLE session;
  UINT16 session_id;
  UINT16 block_size;
  UINT8 scn;
  // Zero makes a PUT to an existing file fail with 0x49, unless the application named the path or
  // the object is the command object.
  UINT8 overwrite;
  // Counts blocks with data for the current object; empty bodies are left out.
  UINT32 blocks;
  UINT32 server_id;
  BD_ADDR peer;
  DEV_CLASS peer_class;
  BD_NAME peer_name;
  tOPP_SERVER_CBACK p_cback;
  // The request's headers, owned here while a PUT awaits its answer. WriteBlock takes them out,
  // and DropTransfer frees them.
  tOBEX_HEADERS* p_hdrs;
  // Nonzero when the request at hand completes the object, which makes WriteBlock close and store
  // the file.
  UINT32 final;
  UINT32 length;
  UINT8 create;
  UINT8 sync;         // the session carried "telecom/push.txt"
  UINT8 sync_object;  // the current object is "telecom/push.txt"
  // Objects completed in this session, reported together with last_name when it closes.
  UINT32 objects;
  WCHAR last_name[OPP_PATH_UNITS];
  WCHAR sync_path[OPP_PATH_UNITS];
  tOPP_TYPE_MASK mask;
};

// Only the BTU task touches the control block (see the header).
tOPP_SERVER_CB cb;

std::atomic<const tOPP_SERVER_HOOKS*> g_hooks{nullptr};

// What the callers' threads know: the registered id and the engine's handle.
std::atomic<UINT32> g_server_id{0};
std::atomic<tOBEX_HANDLE> g_engine_server{0};

// ---- Small helpers ---------------------------------------------------------------------------------

using wide_fields::Copy;
using wide_fields::DropTrailingBackslash;
using wide_fields::Len;

std::string Narrow(const WCHAR* text) {
  std::string out;
  if (!text) return out;
  // UTF-8 needs at most 3 bytes for a UTF-16 unit, so 4 per unit hold a full path. The zeroed last
  // byte is never offered to the conversion and ends the text.
  char buffer[4 * OPP_PATH_UNITS] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
  return buffer;
}

Text WidenAnsi(const std::string& text) {
  WCHAR out[kMaxPath] = {};
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out, kMaxPath - 1);
  return out;
}

const char* StateName(UINT32 state) { return oapp_state_name(kStateNames, std::size(kStateNames), state); }


// Calls from other threads run on the BTU task (see profile_btu.h).
void OnBtu(const std::function<void()>& work) {
  const tOPP_SERVER_HOOKS* hooks = g_hooks.load();
  ProfileOnBtu(hooks ? hooks->caller_holds_lock : nullptr, work, "OPP Server");
}

// A change to the same state returns early, so the hooks do not run twice. The hooks read
// cb.session, which sets an order for callers: the session is stored before OPP_SRV_OPEN_PENDING
// and cleared after OPP_SRV_CLOSED.
void SetState(UINT32 next, const char* event) {
  if (cb.state == next) return;
  OPP_TRACE("OPP Server: state change %s to %s on event %s", StateName(cb.state), StateName(next), event);
  cb.state = next;
  const tOPP_SERVER_HOOKS* hooks = g_hooks.load();
  if (!hooks) return;
  // The service keys its table by the whole session handle: the low 16 bits alone are 0 for the
  // engine's first session slot, which the table takes for a free entry.
  if (next == OPP_SRV_CLOSED && hooks->session_closed) hooks->session_closed(cb.session);
  if (next == OPP_SRV_OPEN_PENDING && hooks->session_open)
    hooks->session_open(cb.session, cb.peer, OBEX_GetServerPortHandle(cb.server, cb.session));
}

void StateError(const char* what, const char* detail) {
  OPP_TRACE_ERROR("OPP Server: State transition error in state %s.  %s %s", StateName(cb.state), what, detail);
}

// Without a callback each question counts as authorized. An answer or a forced close during the
// callback may already have moved the state, so callers compare it with their pending state before
// applying the returned answer; otherwise one request could be answered twice.
tOAPP_AUTHORIZATION Raise(UINT32 event, UINT32 value, const WCHAR* text) {
  if (!cb.p_cback) return OAPP_AUTHORIZED;
  return cb.p_cback(event, cb.peer, cb.peer_class, cb.peer_name, value, text);
}

// A header set carrying the answer's text as a Description; null without text or buffers.
tOBEX_HEADERS* Description(const WCHAR* text) {
  const std::size_t n = Len(text);
  if (n == 0) return nullptr;
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  if (!h) return nullptr;
  // Counts the terminator and is cut to 0x7FFF units, because the allocation size is a UINT16:
  // 0x7FFF units are 65534 bytes, the largest even number that fits.
  const std::size_t units = std::min<std::size_t>(n + 1, 0x7FFF);
  auto* value = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(units * sizeof(WCHAR))));
  if (!value) {
    OBEX_FreeHeaders(h);
    return nullptr;
  }
  std::memcpy(value, text, (units - 1) * sizeof(WCHAR));
  value[units - 1] = 0;
  h->flags |= OBEX_HF_DESCRIPTION;
  h->p_description = value;
  h->description_len = static_cast<UINT32>(units);
  return h;
}

// Gives up the current object. A partly received file is deleted, a file being sent is merely
// closed, and a received file already closed stays on disk. Clearing the pointer keeps a second
// call from freeing the same headers.
void DropTransfer() {
  opp_close_file(&cb.file, TRUE);
  OBEX_FreeHeaders(cb.p_hdrs);
  cb.p_hdrs = nullptr;
}

// ---- Forced closes -----------------------------------------------------------------------------------

// A request of a session that is not the current one: only that session is refused.
void RefuseStranger(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs, const char* what) {
  OBEX_FreeHeaders(hdrs);
  OPP_TRACE_ERROR("OPP Server: Rejecting %s from OBEX for unknown server/session 0x%08X/0x%08X", what,
                  static_cast<unsigned>(server), static_cast<unsigned>(session));
  // Confirms with the handles passed in rather than those in the control block, so the current
  // session goes on undisturbed.
  OBEX_CloseCnf(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
}

// The three forced closes differ in whom they tell: ForceToObex the engine, ForceQuiet the
// application, ForceFull both. The state changes while cb.session is still set, because the
// session_closed hook reads it.
void ForceToObex() {
  OPP_TRACE("OPP Server: Forcing session 0x%08X closed to OBEX", static_cast<unsigned>(cb.session));
  DropTransfer();
  const tOBEX_HANDLE session = cb.session;
  SetState(OPP_SRV_CLOSED, "Force Session Closed");
  cb.session = 0;
  OBEX_CloseCnf(cb.server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
}

void ForceFull() {
  // Saved first, because ForceToObex clears cb.session and the event still has to name the
  // session.
  const tOBEX_HANDLE session = cb.session;
  OPP_TRACE("OPP Server: Forcing session 0x%08X closed", static_cast<unsigned>(session));
  ForceToObex();
  Raise(OPP_SRV_EVT_CLOSE, session, nullptr);
}

// For cases where the engine refused a confirm, or where the caller sends its own, as OnClose
// does.
void ForceQuiet() {
  const tOBEX_HANDLE session = cb.session;
  DropTransfer();
  SetState(OPP_SRV_CLOSED, "Force Session Closed");
  cb.session = 0;
  Raise(OPP_SRV_EVT_CLOSE, session, nullptr);
}

// ---- Connect ---------------------------------------------------------------------------------------

tOPP_TYPE_MASK MaskOf(const CBTOPPServiceCfg& cfg) {
  tOPP_TYPE_MASK mask = 0;
  if (cfg.m_acceptBusinessCards) mask |= OPP_TYPE_VCARD21 | OPP_TYPE_VCARD30;
  if (cfg.m_acceptCalendarItems) mask |= OPP_TYPE_VCAL10;
  // Either the calendar setting or the one for other files brings in iCalendar; both are compared
  // with 1, unlike the nonzero tests around them.
  if (cfg.m_acceptCalendarItems == 1 || cfg.m_acceptOther == 1) mask |= OPP_TYPE_ICAL20;
  if (cfg.m_acceptEmailMessages) mask |= OPP_TYPE_VMSG;
  if (cfg.m_acceptNotes) mask |= OPP_TYPE_VNOTE;
  // Other files need a configured inbox as well as the setting; with an empty directory the bit
  // stays off.
  if (cfg.m_acceptOther && !cfg.m_inboxDirectory.empty()) mask |= OPP_TYPE_OTHER;
  return mask;
}

// Applies the answer to an open. The text is the receive folder when authorized and the
// description sent to the peer when denied. Any other answer changes nothing, so the request stays
// pending.
void ConnectAnswer(tOAPP_AUTHORIZATION answer, const WCHAR* text) {
  if (answer == OAPP_AUTHORIZED) {
    SetState(OPP_SRV_OPEN, "Open Authorization");
    // Read anew for each connection, so the mask, inbox and default card replace those given at
    // registration.
    CBTOPPServiceCfg cfg;
    cfg.Read();
    if (Len(text)) {
      Copy(cb.folder, kMaxPath, text);
      OPP_TRACE("OPP Server: Default PIM Item Transfer Folder overridden with %s.", Narrow(text).c_str());
    } else {
      // Emptied first, so that a failing GetTempPathW does not leave the previous session's folder
      // in use.
      cb.folder[0] = 0;
      GetTempPathW(kMaxPath, cb.folder);
    }
    Copy(cb.default_folder, kMaxPath, WidenAnsi(cfg.m_inboxDirectory).c_str());
    // NewObject puts its own backslash between folder and name, and GetTempPathW returns a path
    // that ends in one.
    DropTrailingBackslash(cb.folder);
    DropTrailingBackslash(cb.default_folder);
    cb.mask = MaskOf(cfg);
    Copy(cb.default_card, kMaxPath, WidenAnsi(cfg.m_defaultBusinessCard).c_str());
    opp_reset_file(&cb.file);
    const tOBEX_STATUS status = OBEX_OpenCnf(cb.server, cb.session, 0, OBEX_RSP_OK, kAcceptedMtu, nullptr);
    if (status != OBEX_SUCCESS) {
      OPP_TRACE_ERROR("OPP Server: open failed due to %d", status);
      ForceFull();
    }
  } else if (answer == OAPP_DENIED) {
    OPP_TRACE("OPP Server: open failed due to reject by application");
    // The handle is kept locally because cb.session is cleared before the confirm goes out.
    const tOBEX_HANDLE session = cb.session;
    SetState(OPP_SRV_CLOSED, "Open Authorization Denied");
    cb.session = 0;
    OBEX_CloseCnf(cb.server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, Description(text));
  }
}

// Three checks refuse an open before anything of the session is stored: a session already held, a
// wrong state or server, and a Target header. The refusal travels in OBEX_OpenCnf; the return
// value is 0 either way.
UINT32 OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* hdrs) {
  // The engine can call in before OppServerRegister has stored the real handle, so the first
  // callback's handle replaces the placeholder.
  if (cb.server == kPlaceholder && cb.state != OPP_SRV_STOPPED) cb.server = server;
  if (cb.session != 0) {
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, 0, nullptr);
    return 0;
  }
  if (cb.state != OPP_SRV_CLOSED || server != cb.server) {
    StateError("Open", "indication");
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, 0, nullptr);
    return 0;
  }
  // Object push connects to the default OBEX service, without a Target header; an open that
  // carries one is meant for another service.
  if (hdrs && (hdrs->flags & OBEX_HF_TARGET)) {
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_FORBIDDEN, 0, nullptr);
    return 0;
  }
  cb.session = session;
  cb.session_id = static_cast<UINT16>(session & 0xFFFF);
  cb.objects = 0;
  cb.last_name[0] = 0;
  // Clears the name left by an earlier session, which OnClose could otherwise report for this one.
  opp_clear_last_pim_object_name();
  // An MTU of 1024 gives blocks of 992 bytes, and 64 or less gives 32. The size thus never becomes
  // 0, which opp_read_file rejects.
  cb.block_size = static_cast<UINT16>(mtu > 64 ? mtu - 32 : 32);
  cb.sync = 0;
  cb.sync_object = 0;
  std::memset(cb.peer, 0, sizeof cb.peer);
  OBEX_GetServerSessionBdAddr(server, session, cb.peer);
  const tOPP_SERVER_HOOKS* hooks = g_hooks.load();
  if (hooks && hooks->find_device) {
    DEV_CLASS cls{};
    BD_NAME name{};
    if (hooks->find_device(cb.peer, cls, name)) {
      std::memcpy(cb.peer_class, cls, sizeof cls);
      std::memcpy(cb.peer_name, name, sizeof name);
    }
  }
  OBEX_FreeHeaders(hdrs);
  SetState(OPP_SRV_OPEN_PENDING, "Open Indication");
  const tOAPP_AUTHORIZATION answer = Raise(OPP_SRV_EVT_OPEN_AUTH, session, nullptr);
  if (cb.state == OPP_SRV_OPEN_PENDING && answer != OAPP_PENDING) ConnectAnswer(answer, nullptr);
  return 0;
}

// ---- PUT and create ----------------------------------------------------------------------------------

// The Type header as text (null without one); kept in the buffer given.
const char* TypeOf(const tOBEX_HEADERS* hdrs, std::string& buffer) {
  if (!hdrs || !(hdrs->flags & OBEX_HF_TYPE) || hdrs->p_type == nullptr) return nullptr;
  buffer.assign(reinterpret_cast<const char*>(hdrs->p_type.get()), hdrs->type_len);
  // Ends the text at the first zero byte, whether or not the header's length counted a terminator:
  // 13 bytes of "text/x-vcard" with its zero become 12 characters. The returned pointer lives as
  // long as the buffer is unchanged.
  buffer.resize(strnlen(buffer.c_str(), buffer.size()));
  return buffer.c_str();
}

// Falls back on cb.file.file_name, so NewObject has to set that name before it calls here.
BOOLEAN TypeAllowed(const tOBEX_HEADERS* hdrs) {
  std::string type;
  return opp_srv_type_allowed(cb.mask, TypeOf(hdrs, type), cb.file.file_name);
}

// Picks the confirm by cb.create, which must therefore be set before even an early refusal. If the
// engine does not take the confirm, the session is ended without sending it another one.
void Answer(UINT32 status, tOBEX_RSP_CODE rsp) {
  const tOBEX_STATUS sent = cb.create ? OBEX_CreateCnf(cb.server, cb.session, status, rsp, nullptr)
                                      : OBEX_PutCnf(cb.server, cb.session, status, rsp, nullptr);
  if (sent != OBEX_SUCCESS) ForceQuiet();
}

// Ends the object but not the session: back in OPP_SRV_OPEN, the peer may push again. The
// application gets its done event before the peer gets the refusal, with the path that the close
// left in the record.
void AbnormalPut(tOBEX_RSP_CODE rsp) {
  DropTransfer();
  cb.sync_object = 0;
  SetState(OPP_SRV_OPEN, "Abnormal PUT Termination");
  Raise(OPP_SRV_EVT_PUT_DONE, cb.session, cb.file.path);
  Answer(1, rsp);
}

tOBEX_RSP_CODE StoreFailure(DWORD result) {
  switch (result) {
    case OPP_NOT_FOUND: return OBEX_RSP_NOT_FOUND;
    case OPP_TYPE_NOT_ACCEPTED: return OBEX_RSP_FORBIDDEN;
    case OPP_NAME_TOO_LONG: return 0x4E;
    default: return OBEX_RSP_INTERNAL_SERVER_ERROR;
  }
}

void WriteBlock() {
  // Taking the headers out of the control block makes this function their sole owner; AbnormalPut
  // then finds null and cannot free them again.
  tOBEX_HEADERS* hdrs = std::exchange(cb.p_hdrs, nullptr);
  // A request without body data is no error. It writes nothing, and if it is final the object ends
  // as it stands, possibly as an empty file.
  if (hdrs && (hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && hdrs->p_body != nullptr && hdrs->body_len) {
    if (!opp_write_file(&cb.file, hdrs->p_body.get(), hdrs->body_len)) {
      OBEX_FreeHeaders(hdrs);
      OPP_TRACE_ERROR("OPP Server: File Write Failed");
      AbnormalPut(OBEX_RSP_DATABASE_FULL);
      return;
    }
    ++cb.blocks;
  }
  OBEX_FreeHeaders(hdrs);
  // The state stays OPP_SRV_PUT, so the peer's next block comes back here through OnPut.
  if (!cb.final) {
    Answer(0, OBEX_RSP_CONTINUE);
    return;
  }
  // Closed before the card is parsed and the object stored, as both work on the finished file.
  // FALSE keeps it on disk.
  opp_close_file(&cb.file, FALSE);
  OPP_TRACE("OPP Server: Wrote out file of %d blocks", static_cast<int>(cb.blocks));
  WCHAR card_name[kMaxPath] = {};
  if (CPimIF::GetDataType(cb.file.path) == 0) {
    platform::hosts::CBTvCard card;
    char utf8[kMaxPath * 3] = {};
    if (card.Parse(cb.file.path) && card.getName(utf8, sizeof utf8 - 1) > 0) {
      // A name that converts completely takes at most 255 units and a terminator, which leaves 5
      // of the 260 units for ".vcf" and its own terminator.
      MultiByteToWideChar(CP_UTF8, 0, utf8, -1, card_name, 256);
      card_name[256] = 0;
      const std::size_t n = Len(card_name);
      Copy(card_name + n, kMaxPath - n, u".vcf");
    }
  }
  // The command object skips the store. It stays where it was written, and its path is kept for
  // the event that CloseAnswer raises after the session.
  if (!cb.sync_object) {
    const DWORD result = opp_store_object(&cb.file, cb.default_folder, FALSE, cb.mask);
    if (result != OPP_OK) {
      OPP_TRACE_ERROR("OPP Server: Error processing object file (0x%08x)", static_cast<unsigned>(result));
      OPP_TRACE_ERROR("            File - %s", Narrow(cb.file.path).c_str());
      AbnormalPut(StoreFailure(result));
      return;
    }
  } else {
    cb.sync = 1;
    Copy(cb.sync_path, OPP_PATH_UNITS, cb.file.path);
  }
  Copy(cb.last_name, OPP_PATH_UNITS, Len(card_name) ? card_name : cb.file.path);
  ++cb.objects;
  cb.sync_object = 0;
  if (cb.p_cback) {
    // In this state Authorize ignores answers, so a reply to the done event cannot disturb the
    // session.
    SetState(OPP_SRV_PUT_DONE_PENDING, "Last PUT Event");
    Raise(OPP_SRV_EVT_PUT_DONE, cb.session, cb.file.path);
  }
  SetState(OPP_SRV_OPEN, "Last PUT Event");
  // The peer hears OK after the object is stored and the application told, so a store failure can
  // still be reported as a refusal.
  Answer(0, OBEX_RSP_OK);
}

void PutAnswer(tOAPP_AUTHORIZATION answer, const WCHAR* text) {
  if (answer == OAPP_AUTHORIZED) {
    SetState(OPP_SRV_PUT, "PUT Authorization from Application");
    // A path from the application is used as given: neither the type check nor the overwrite check
    // applies to it.
    if (Len(text)) {
      Copy(cb.file.path, OPP_PATH_UNITS, text);
      OPP_TRACE("OPP Server: Using override file %s %s received from application", Narrow(text).c_str(), "");
    } else if (!cb.sync_object) {
      if (!TypeAllowed(cb.p_hdrs)) {
        OPP_TRACE_ERROR("OPP Server: Invalid Type for %s", cb.create ? "CREATE" : "PUT");
        AbnormalPut(OBEX_RSP_FORBIDDEN);
        return;
      }
      if (!cb.overwrite && btIsFile(cb.file.path)) {
        OPP_TRACE_ERROR("OPP Server: PUT File exists");
        AbnormalPut(0x49);
        return;
      }
    }
    BYTE error = 0;
    if (!opp_open_file(&cb.file, u"wb", &error)) {
      OPP_TRACE_ERROR("OPP Server: Cannot create PUT File (open_err=%d", error);
      AbnormalPut(opp_open_failure_rsp(error));
      return;
    }
    // The first block arrived with the request itself and has waited in cb.p_hdrs for this answer.
    WriteBlock();
  } else if (answer == OAPP_DENIED) {
    OPP_TRACE("OPP Server: PUT rejected by application");
    AbnormalPut(OBEX_RSP_FORBIDDEN);
  }
}

// A new object in state 3: from a PUT or (create set) a create.
void NewObject(bool create, UINT8 final, tOBEX_HEADERS* hdrs) {
  const char* what = create ? "CREATE" : "PUT";
  // Set before the first check, because Answer needs it to refuse with the matching confirm.
  cb.create = create ? 1 : 0;
  cb.sync_object = 0;
  cb.blocks = 0;
  if (!OBEX_HasName(hdrs)) {
    OBEX_FreeHeaders(hdrs);
    OPP_TRACE_ERROR("OPP Server: Rejecting %s Request with no Name header", what);
    Answer(1, OBEX_RSP_BAD_REQUEST);
    return;
  }
  WCHAR raw[OPP_PATH_UNITS] = {};
  // Copied by length and terminated here, so the header need not bring a terminator. A name cut at
  // 260 units cannot pass the path check below.
  const std::size_t units = std::min<std::size_t>(hdrs->name_len, kMaxPath);
  std::memcpy(raw, hdrs->p_name.get(), units * sizeof(WCHAR));
  raw[std::min<std::size_t>(units, kMaxPath)] = 0;
  WCHAR name[OPP_PATH_UNITS] = {};
  opp_name_via_code_page(name, raw, kMaxPath);
  // Runs before the plain-name check, so "a/b.vcf" is judged and stored as "axb.vcf".
  opp_replace_bad_chars(name);
  OBEX_FreeHeaders(cb.p_hdrs);
  cb.p_hdrs = nullptr;
  // Compared with the raw name, since the cleaned one reads "telecomxpush.txt" and would not
  // match.
  const bool sync = Text(raw) == u"telecom/push.txt";
  // Creates are measured like PUTs: the path must fit.
  if (Len(cb.folder) + Len(name) + 1 >= kMaxPath) {
    OBEX_FreeHeaders(hdrs);
    OPP_TRACE_ERROR("OPP Server: Resulting pathname is too long for %s", what);
    Answer(1, 0x4E);
    return;
  }
  // The peer's name must be a plain file name here, as every name a peer gives.
  if (!sync && !btIsPlainFileName(name)) {
    OBEX_FreeHeaders(hdrs);
    OPP_TRACE_ERROR("OPP Server: Rejecting %s Request with a bad Name header", what);
    Answer(1, OBEX_RSP_BAD_REQUEST);
    return;
  }
  Copy(cb.file.file_name, OPP_PATH_UNITS, sync ? u"push.txt" : name);
  Copy(cb.file.path, OPP_PATH_UNITS, cb.folder);
  const std::size_t n = Len(cb.file.path);
  cb.file.path[n] = u'\\';
  Copy(cb.file.path + n + 1, OPP_PATH_UNITS - n - 1, cb.file.file_name);
  if (sync) {
    cb.sync_object = 1;
  } else if (!TypeAllowed(hdrs)) {
    OBEX_FreeHeaders(hdrs);
    OPP_TRACE_ERROR("OPP Server: Invalid File Type for %s", what);
    Answer(1, OBEX_RSP_FORBIDDEN);
    return;
  }
  cb.length = (hdrs->flags & OBEX_HF_LENGTH) ? hdrs->length : 0;
  // From here the control block owns the headers; the refusals above each had to free them.
  cb.p_hdrs = hdrs;
  // A create is a complete object in one request, so the first WriteBlock also finishes it.
  cb.final = create ? 1 : final;
  SetState(OPP_SRV_PUT_PENDING, create ? "CREATE Indication" : "PUT Indication");
  // The command object is asked about like any other push.
  const tOAPP_AUTHORIZATION answer = Raise(OPP_SRV_EVT_PUT_AUTH, cb.session, cb.file.path);
  if (cb.state == OPP_SRV_PUT_PENDING && answer != OAPP_PENDING) PutAnswer(answer, nullptr);
}

// The test for 0 is needed because cb.session is 0 while no session is held, and a zero handle
// would otherwise match.
bool Ours(tOBEX_HANDLE server, tOBEX_HANDLE session) {
  if (cb.server == kPlaceholder && cb.state != OPP_SRV_STOPPED) cb.server = server;
  return server == cb.server && session == cb.session && session != 0;
}

UINT32 OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* hdrs) {
  if (!Ours(server, session)) {
    RefuseStranger(server, session, hdrs, "PUT");
    return 0;
  }
  switch (cb.state) {
    case OPP_SRV_STOPPED:
    case OPP_SRV_CLOSED:
      OPP_TRACE_ERROR("OPP Server: Rejecting PUT from OBEX while in state '%s'", StateName(cb.state));
      // These headers were never stored in the control block, so ForceToObex would not free them.
      OBEX_FreeHeaders(hdrs);
      ForceToObex();
      return 0;
    case OPP_SRV_OPEN:
      NewObject(false, final, hdrs);
      return 0;
    case OPP_SRV_PUT:
      // A further block of the object already authorized: the new headers replace the old ones,
      // and the application is not asked again.
      OBEX_FreeHeaders(cb.p_hdrs);
      cb.p_hdrs = hdrs;
      cb.final = final;
      WriteBlock();
      return 0;
    // The peer sent a request while another was still waiting for its answer or a GET was running.
    // The session is closed, and the application is told.
    default:
      OPP_TRACE_ERROR("Unexpected PUT request received");
      OBEX_FreeHeaders(hdrs);
      ForceFull();
      return 0;
  }
}

UINT32 OnCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  OPP_TRACE("OPP Server: Create Event");
  if (!Ours(server, session)) {
    RefuseStranger(server, session, hdrs, "CREATE");
    return 0;
  }
  switch (cb.state) {
    case OPP_SRV_STOPPED:
    case OPP_SRV_CLOSED:
      OBEX_FreeHeaders(hdrs);
      ForceToObex();
      return 0;
    case OPP_SRV_OPEN:
      NewObject(true, 1, hdrs);
      return 0;
    // A running PUT ends here too: a create has no follow-up requests, so outside OPP_SRV_OPEN it
    // is out of turn.
    default:
      OPP_TRACE_ERROR("Unexpected CREATE request received");
      OBEX_FreeHeaders(hdrs);
      ForceFull();
      return 0;
  }
}

// ---- GET ---------------------------------------------------------------------------------------------

void GetRefuse(tOBEX_RSP_CODE rsp) { OBEX_GetCnf(cb.server, cb.session, 1, rsp, 1, nullptr); }

// For failures after the state has left OPP_SRV_OPEN. The application was asked about this GET, so
// it also gets the done event; GetRefuse serves requests turned down before that.
void AbnormalGet(tOBEX_RSP_CODE rsp) {
  opp_close_file(&cb.file, FALSE);
  OBEX_FreeHeaders(cb.p_hdrs);
  cb.p_hdrs = nullptr;
  SetState(OPP_SRV_OPEN, "Abnormal GET Termination");
  Raise(OPP_SRV_EVT_GET_DONE, cb.session, cb.file.path);
  if (OBEX_GetCnf(cb.server, cb.session, 1, rsp, 1, nullptr) != OBEX_SUCCESS) ForceQuiet();
}

// Takes ownership of the headers. The first block brings a set with name and length from
// GetAnswer; later blocks pass null and get an empty set.
void SendBlock(tOBEX_HEADERS* hdrs) {
  if (!hdrs) hdrs = OBEX_AllocHeaders();
  if (!hdrs) {
    AbnormalGet(OBEX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  BYTE* buffer = nullptr;
  UINT16 room = 0;
  WORD read = 0;
  const int status = opp_read_file(&cb.file, cb.block_size, &buffer, &room, &read);
  if (status == OPP_READ_ERROR) {
    if (buffer) OBEX_FreeBuf(buffer);
    OBEX_FreeHeaders(hdrs);
    OPP_TRACE_ERROR("Opp Server: Error reading file %s", Narrow(cb.file.path).c_str());
    AbnormalGet(OBEX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // A short block marks the end: at 992 bytes a block, a file of 2000 goes out as 992, 992 and 16.
  // A file of exactly 1984 needs a third, empty block, which opp_read_file reports as
  // OPP_READ_END.
  const bool last = read < cb.block_size;
  OBEX_SetBodyAt(hdrs, buffer, room, read, last);
  tOBEX_RSP_CODE rsp = OBEX_RSP_CONTINUE;
  if (last) {
    opp_close_file(&cb.file, FALSE);
    // Held during the event so that Authorize ignores a reply to it, then left for OPP_SRV_OPEN
    // before the confirm, after which the peer may send its next request.
    SetState(OPP_SRV_GET_DONE_PENDING, "Get Done");
    Raise(OPP_SRV_EVT_GET_DONE, cb.session, cb.file.path);
    SetState(OPP_SRV_OPEN, "Get Done");
    rsp = OBEX_RSP_OK;
  }
  if (OBEX_GetCnf(cb.server, cb.session, 0, rsp, 1, hdrs) != OBEX_SUCCESS) ForceQuiet();
}

void GetAnswer(tOAPP_AUTHORIZATION answer, const WCHAR* text) {
  if (answer == OAPP_AUTHORIZED) {
    SetState(OPP_SRV_GET, "GET Authorization from Application");
    if (Len(text)) Copy(cb.file.path, OPP_PATH_UNITS, text);
    BYTE error = 0;
    // The path is empty if neither the PIM nor the application supplied one; the peer then gets
    // "not found".
    if (!Len(cb.file.path) || !opp_open_file(&cb.file, u"rb", &error)) {
      OPP_TRACE_ERROR("OPP Server: Cannot find file %s to send", Narrow(cb.file.path).c_str());
      AbnormalGet(OBEX_RSP_NOT_FOUND);
      return;
    }
    tOBEX_HEADERS* hdrs = OBEX_AllocHeaders();
    if (!hdrs) {
      OPP_TRACE_ERROR("OPP Server: Cannot allocate buffer for OBEX headers");
      AbnormalGet(OBEX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    // opp_open_file has just taken file_name and size from the path, so a file substituted by the
    // application goes out under its own name. The length includes the terminator.
    const std::size_t units = Len(cb.file.file_name) + 1;
    auto* name = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(units * sizeof(WCHAR))));
    if (!name) {
      OBEX_FreeHeaders(hdrs);
      OPP_TRACE_ERROR("Opp Server:  Cannot allocate memory for name header");
      AbnormalGet(OBEX_RSP_INTERNAL_SERVER_ERROR);
      return;
    }
    std::memcpy(name, cb.file.file_name, units * sizeof(WCHAR));
    hdrs->flags |= OBEX_HF_NAME | OBEX_HF_LENGTH;
    hdrs->p_name = name;
    hdrs->name_len = static_cast<UINT32>(units);
    hdrs->length = cb.file.size;
    SendBlock(hdrs);
  } else if (answer == OAPP_DENIED) {
    OPP_TRACE("OPP Server: GET File exists");
    AbnormalGet(OBEX_RSP_FORBIDDEN);
  }
}

UINT32 OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* hdrs) {
  if (!Ours(server, session)) {
    RefuseStranger(server, session, hdrs, "GET");
    return 0;
  }
  switch (cb.state) {
    case OPP_SRV_STOPPED:
    case OPP_SRV_CLOSED:
      OPP_TRACE_ERROR("OPP Server: Rejecting GET from OBEX while in state '%s'", StateName(cb.state));
      OBEX_FreeHeaders(hdrs);
      ForceToObex();
      return 0;
    case OPP_SRV_OPEN: {
      // Both answers are taken before the headers are freed on the next step.
      const bool named = OBEX_HasName(hdrs);
      const bool card = hdrs && OBEX_CompareType(hdrs, "text/x-vcard") == 0;
      OBEX_FreeHeaders(hdrs);
      if (named) {
        OPP_TRACE_ERROR("OPP Server: Rejecting GET Request Name header");
        GetRefuse(OBEX_RSP_FORBIDDEN);
        return 0;
      }
      if (!card) {
        OPP_TRACE_ERROR("OPP Server: Rejecting GET Request missing/invalid 'Type' header");
        GetRefuse(0x45);
        return 0;
      }
      CBTOPPServiceCfg cfg;
      // Read for each request, so a changed setting takes effect within a running session.
      cfg.Read();
      if (!cfg.m_sendBusinessCardOnRequest) {
        OPP_TRACE_ERROR("OPP Server: Rejecting GET Request - not allowed");
        GetRefuse(0x45);
        return 0;
      }
      WCHAR path[kMaxPath] = {};
      CPimIF pim(0);
      const DWORD result = pim.GetOwnerCardFile(path);
      // Having no card is not a failure yet: the application is still asked and may supply a file,
      // and GetAnswer refuses if the path remains empty.
      if (result != PIM_CARD_OK && result != PIM_CARD_NONE) {
        OPP_TRACE_ERROR("OPP Server: Could not get the Default Business card from PIM");
        GetRefuse(OBEX_RSP_NOT_FOUND);
        return 0;
      }
      opp_reset_file(&cb.file);
      Copy(cb.file.path, OPP_PATH_UNITS, path);
      SetState(OPP_SRV_GET_PENDING, "GET Indication");
      const tOAPP_AUTHORIZATION answer = Raise(OPP_SRV_EVT_GET_AUTH, session, cb.file.path);
      if (cb.state == OPP_SRV_GET_PENDING && answer != OAPP_PENDING) GetAnswer(answer, nullptr);
      return 0;
    }
    case OPP_SRV_GET:
      // A follow-up GET merely asks for the next block; its headers are not looked at.
      OBEX_FreeHeaders(hdrs);
      SendBlock(nullptr);
      return 0;
    default:
      OPP_TRACE_ERROR("Unexpected GET request received");
      OBEX_FreeHeaders(hdrs);
      ForceFull();
      return 0;
  }
}

// ---- Abort, setpath, delete, close ---------------------------------------------------------------

UINT32 OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  OBEX_FreeHeaders(hdrs);
  // An abort from a session that is not the current one is still confirmed with OK, but the
  // current transfer is left alone.
  if (!Ours(server, session)) {
    OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
    return 0;
  }
  // Drops the running transfer and returns to OPP_SRV_OPEN, so the session survives. No done event
  // is raised for the dropped object.
  if (cb.state != OPP_SRV_OPEN) {
    DropTransfer();
    cb.sync_object = 0;
    OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
    SetState(OPP_SRV_OPEN, "Abort Event");
    return 0;
  }
  OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

void CloseAnswer(tOAPP_AUTHORIZATION answer, const WCHAR* text) {
  OPP_TRACE("OPP Server: Application returned authorization code %s for session 0x%08X", OAPP_AuthorizationName(answer),
            static_cast<unsigned>(cb.session));
  // A denial closes the session just like an authorization, since the peer is already leaving.
  // Other answers keep the close pending.
  if (answer != OAPP_AUTHORIZED && answer != OAPP_DENIED) return;
  if (answer == OAPP_DENIED) OPP_TRACE("OPP Server: Received invalid authorization code %d", static_cast<int>(answer));
  const tOBEX_HANDLE session = cb.session;
  SetState(OPP_SRV_CLOSED, "Close Authorization");
  cb.session = 0;
  OBEX_CloseCnf(cb.server, session, 0, OBEX_RSP_OK, Description(text));
  // Raised after the close has been confirmed, with 0 in place of a session. The flag is cleared
  // first, so one session raises the event once.
  if (cb.sync) {
    cb.sync = 0;
    Raise(OPP_SRV_EVT_SYNC_COMMAND, 0, cb.sync_path);
  }
}

UINT32 OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  OBEX_FreeHeaders(hdrs);
  if (cb.server == kPlaceholder && cb.state != OPP_SRV_STOPPED) cb.server = server;
  if (server != cb.server || session != cb.session || session == 0 || cb.state == OPP_SRV_STOPPED) {
    if (session == cb.session) SetState(OPP_SRV_CLOSED, "Close Indication");
    OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
    return 0;
  }
  // A partly written object goes; a finished command object stays for the application.
  opp_close_file(&cb.file, TRUE);
  // A close in the middle of a request skips the question and the summary of received objects:
  // ForceQuiet reports the close, and the confirm follows at once.
  if (cb.state != OPP_SRV_OPEN) {
    ForceQuiet();
    SetState(OPP_SRV_CLOSED, "Close Indication");
    OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
    return 0;
  }
  SetState(OPP_SRV_CLOSE_PENDING, "Close Indication");
  // The summary precedes the close question and carries the object count as its value. For data
  // types 1 and 3 the noted PIM object name, if there is one, replaces last_name.
  if (cb.p_cback && cb.objects) {
    Text name = cb.last_name;
    const DWORD type = CPimIF::GetDataType(cb.last_name);
    const Text pim_name = opp_last_pim_object_name();
    if ((type == 3 || type == 1) && !pim_name.empty()) name = pim_name;
    Raise(OPP_SRV_EVT_OBJECTS_RECEIVED, cb.objects, name.c_str());
  }
  const tOAPP_AUTHORIZATION answer = Raise(OPP_SRV_EVT_CLOSE, session, nullptr);
  if (answer != OAPP_PENDING && cb.state == OPP_SRV_CLOSE_PENDING) CloseAnswer(answer, nullptr);
  return 0;
}

// Filled by position, so the order must follow the members of tOBEX_SERVER_CALLBACKS. Setpath and
// delete go to shared handlers that refuse them.
const tOBEX_SERVER_CALLBACKS kCallbacks = {OnOpen, opp_refuse_setpath, OnPut, OnCreate, opp_refuse_delete, OnGet, OnAbort, OnClose};

void Authorize(tOBEX_HANDLE session, UINT32 event, tOAPP_AUTHORIZATION answer, const WCHAR* text) {
  // An answer that comes after its session has ended, or names another one, is dropped here.
  if (session == 0 || session != cb.session) return;
  OPP_TRACE("OPP Server: Authorization API called for session 0x%X with authorization = %s",
            static_cast<unsigned>(session), OAPP_AuthorizationName(answer));
  // An answer counts if its event fits the pending state; a mismatch is ignored and leaves the
  // request waiting.
  switch (cb.state) {
    case OPP_SRV_OPEN_PENDING:
      if (event == OPP_SRV_EVT_OPEN_AUTH) ConnectAnswer(answer, text);
      return;
    case OPP_SRV_GET_PENDING:
      if (event == OPP_SRV_EVT_GET_AUTH) GetAnswer(answer, text);
      return;
    case OPP_SRV_PUT_PENDING:
    case OPP_SRV_PUT_EMPTY_PENDING:
      if (event == OPP_SRV_EVT_PUT_AUTH || event == OPP_SRV_EVT_PUT_EMPTY_AUTH) PutAnswer(answer, text);
      return;
    case OPP_SRV_CLOSE_PENDING:
      if (event == OPP_SRV_EVT_CLOSE) CloseAnswer(answer, text);
      return;
    case OPP_SRV_GET_DONE_PENDING:
    case OPP_SRV_PUT_DONE_PENDING:
      return;
    default:
      // With nothing pending, an answer other than one to a done event means that the application
      // and the server disagree, and the session is closed.
      if (event != OPP_SRV_EVT_PUT_DONE && event != OPP_SRV_EVT_GET_DONE) ForceFull();
      return;
  }
}

}  // namespace

// ---- Type acceptance ---------------------------------------------------------------------------------

BOOLEAN opp_srv_type_allowed(tOPP_TYPE_MASK mask, const char* type, const WCHAR* name) {
  if (mask == OPP_TYPE_ALL) return TRUE;
  // A matching type can only allow. One that is not accepted falls through to the extension:
  // "text/x-vcard" with a mask of just OPP_TYPE_VNOTE still passes for "a.vnt".
  if (type) {
    // Lowers the peer's text but not the constant, which must be written in lower case. Both must
    // end together, so a mere prefix does not match.
    auto same = [type](const char* text) {
      std::size_t i = 0;
      for (; type[i] && text[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(type[i])) != text[i]) return false;
      return type[i] == 0 && text[i] == 0;
    };
    tOPP_TYPE_MASK need = OPP_TYPE_OTHER;
    // The type does not tell the versions apart, so either bit of the pair is enough.
    if (same("text/x-vcard")) need = OPP_TYPE_VCARD21 | OPP_TYPE_VCARD30;
    else if (same("text/x-vcalendar")) need = OPP_TYPE_VCAL10 | OPP_TYPE_ICAL20;
    else if (same("text/x-vmsg")) need = OPP_TYPE_VMSG;
    else if (same("text/x-vnote")) need = OPP_TYPE_VNOTE;
    if (mask & need) {
      OPP_TRACE("OPP Server: Put type is %s;  %s", type, "allowed");
      return TRUE;
    }
  }
  if (!Len(name)) {
    OPP_TRACE("OPP Server: Put type is bad;  NOT allowed");
    return FALSE;
  }
  // The last dot counts: "a.b.vcf" gives "vcf". A name without a dot gives an empty extension and
  // needs OPP_TYPE_OTHER.
  const WCHAR* dot = nullptr;
  for (const WCHAR* p = name; *p; ++p)
    if (*p == u'.') dot = p;
  std::string ext;
  if (dot)
    for (const WCHAR* p = dot + 1; *p && ext.size() < 10; ++p)
      ext.push_back(*p < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(*p))) : '?');
  tOPP_TYPE_MASK need = OPP_TYPE_OTHER;
  if (ext == "vcf") need = OPP_TYPE_VCARD21;
  else if (ext == "vcd") need = OPP_TYPE_VCARD30;
  else if (ext == "vcs") need = OPP_TYPE_VCAL10;
  else if (ext == "ics") need = OPP_TYPE_ICAL20;
  else if (ext == "vmg") need = OPP_TYPE_VMSG;
  else if (ext == "vnt") need = OPP_TYPE_VNOTE;
  const bool allowed = (mask & need) != 0;
  OPP_TRACE("OPP Server: Put type is %s;  %s", need == OPP_TYPE_OTHER ? "unknown" : ext.c_str(),
            allowed ? "allowed" : "NOT allowed");
  return allowed ? TRUE : FALSE;
}

tOPP_SERVER_STATE opp_srv_state() {
  UINT32 state = 0;
  // Writes to a local by reference, so OnBtu has to have finished the work when it returns.
  OnBtu([&] { state = cb.state; });
  return static_cast<tOPP_SERVER_STATE>(state);
}

// ---- Entry points ------------------------------------------------------------------------------------

void OppServerSetHooks(const tOPP_SERVER_HOOKS* hooks) { g_hooks.store(hooks); }

void OppServerRegister(const WCHAR* inbox_folder, const WCHAR* default_card, tOPP_TYPE_MASK type_mask, UINT8 scn,
                       UINT8 overwrite, tOPP_SERVER_CBACK p_cback, UINT32* p_server_id, UINT32* p_result) {
  OPP_TRACE("OPP Server: Server Open");
  if (p_result) *p_result = 0;
  UINT32 expected = 0;
  // One registration exists at a time, under id 1. A second call gets the same id and result 0,
  // but its settings are not applied.
  if (!g_server_id.compare_exchange_strong(expected, 1)) {
    if (p_server_id) *p_server_id = 1;
    return;
  }
  if (p_server_id) *p_server_id = 1;
  const Text inbox = inbox_folder ? Text(inbox_folder) : Text();
  const Text card = default_card ? Text(default_card) : Text();
  // The control block is complete before the engine learns of the server, because a callback may
  // arrive before OBEX_ServerRegister returns.
  OnBtu([=] {
    // Leftovers go first: the assignment below would overwrite the file handle and header pointer
    // without releasing them.
    opp_close_file(&cb.file, TRUE);
    OBEX_FreeHeaders(cb.p_hdrs);
    cb = tOPP_SERVER_CB{};
    opp_reset_file(&cb.file);
    Copy(cb.default_folder, kMaxPath, inbox.c_str());
    DropTrailingBackslash(cb.default_folder);
    Copy(cb.default_card, kMaxPath, card.c_str());
    cb.server_id = 1;
    cb.server = kPlaceholder;
    cb.overwrite = overwrite;
    cb.scn = scn;
    cb.p_cback = p_cback;
    cb.mask = type_mask;
    cb.block_size = kFirstBlockSize;
    cb.state = OPP_SRV_CLOSED;
  });
  tOBEX_HANDLE handle = 0;
  const tOBEX_STATUS status = OBEX_ServerRegister(TRUE, nullptr, scn, &kCallbacks, &handle);
  UINT32 result = 0;
  if (status == OBEX_SUCCESS) {
    OPP_TRACE("OBEX Object Push:  Listening for connection");
    g_engine_server.store(handle);
    OnBtu([handle] {
      // Leaves the handle alone if a callback has already put it in, or if a close has meanwhile
      // set it to 0.
      if (cb.server == kPlaceholder) cb.server = handle;
    });
  } else {
    OPP_TRACE_ERROR("OBEX Object Push:  OBEX registration failed;  error %d", status);
    result = status == OBEX_ERR_RESOURCES ? OPP_NO_RESOURCES
             : status == OBEX_ERR_PARAM   ? OPP_BAD_PARAMETER
                                          : OPP_ENGINE_FAILURE;
  }
  OPP_TRACE("OppServerRegister() status %d (%s);  server handle %lx", static_cast<int>(result),
            result == 0 ? "success" : "failure", static_cast<unsigned long>(handle));
  if (p_result) *p_result = result;
}

UINT32 OPP_Server_Close(UINT32 server_id) {
  OPP_TRACE("OPP Server Close:  handle %lx", static_cast<unsigned long>(server_id));
  UINT32 expected = server_id;
  // The exchange lets one of several concurrent callers do the close. Id 0 needs its own test,
  // since it would match the value stored while nothing is registered.
  if (server_id == 0 || !g_server_id.compare_exchange_strong(expected, 0)) {
    OPP_TRACE("OPP_Server_Close():  status %d (%s)", 1, "nothing to close");
    return 1;
  }
  // The engine lets the channel go at once, so that a new registration may take it.
  if (const tOBEX_HANDLE engine = g_engine_server.exchange(0)) OBEX_ServerUnregister(engine);
  OnBtu([] {
    // With the state stopped and both handles at 0, late engine callbacks find nothing to act on:
    // Ours rejects them, and OnOpen refuses because of the state.
    SetState(OPP_SRV_STOPPED, "OBEX Deregistration");
    DropTransfer();
    cb.server = 0;
    cb.session = 0;
    cb.scn = 0;
  });
  OPP_TRACE("OPP_Server_Close():  status %d (%s)", 0, "success");
  return 0;
}

void OppServerAuthorize(tOBEX_HANDLE session, UINT32 event, tOAPP_AUTHORIZATION authorization, const WCHAR* text) {
  // Null is remembered apart from the copy, so that it reaches Authorize as null and not as an
  // empty text.
  const bool hasText = text != nullptr;
  const Text copy = hasText ? Text(text) : Text();
  OnBtu([=] { Authorize(session, event, authorization, hasText ? copy.c_str() : nullptr); });
}

}  // namespace tarnwell
