/*
 * Serves OBEX clients that push images or read the imaging capabilities, with one state record for
 * the imaging server and one for the print server. The engine enters through kCallbacks; the
 * handlers here take the lock, find the record, check server, session and state, and ask the
 * application through Raise. An immediate answer is acted on at once, while a pending one comes
 * later through BIP_ServerAuthorize into the same answer functions. Application and hook calls run
 * without the lock, so a handler compares state and session again before it uses a returned
 * answer. BipServerRegister has to run before requests can be served.
 */
#include "tarnwell/profiles/bip_responder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/kernel/critical_section.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/peer_names.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/oapp_server_common.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/opp_store.h"
#include "tarnwell/profiles/opp_trace.h"
#include "tarnwell/profiles/wide_fields.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

// The formats offered here and the extensions accepted by bip_capability_extension belong
// together: a format added to one has to be added to the other, or the print server refuses files
// it advertises.
const char kBipCapabilities[] =
    "<imaging-capabilities version=\"1.0\">"
    "<image-formats encoding=\"JPEG\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "<image-formats encoding=\"BMP\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "<image-formats encoding=\"GIF\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "<image-formats encoding=\"PNG\" pixel=\"0*0-65535*65535\" maxsize=\"2758320\" />"
    "</imaging-capabilities>";

namespace {

using Text = std::u16string;

// The terminating zero is left out, since the text goes to the peer as a counted body.
constexpr UINT32 kCapabilitiesSize = sizeof kBipCapabilities - 1;
static_assert(sizeof kBipCapabilities - 1 == 356);

// Looked up by state number, so the order has to follow the values of the BIP_SRV_ states.
constexpr const char* kStateNames[] = {
    "BIP Service Stopped", "BIP Closed",      "BIP Open Pending",     "BIP Open",
    "BIP Get Pending",     "BIP Get",         "BIP Get Done Pending", "BIP Put Pending",
    "BIP Put Empty Pending", "BIP Put",       "BIP Put Done Pending", "BIP Close Pending",
    "BIP Printing"};

// Counts the terminating zero, so a path that fits has at most 259 units.
constexpr UINT32 kMaxPath = 260;
constexpr UINT16 kAcceptedMtu = 64000;
constexpr UINT16 kFirstMtu = 63940;
// In OBEX the top two bits of a header id give its encoding: 0x71 has 01, a byte sequence, and
// 0x30 has 00, Unicode text.
constexpr UINT8 kUserImageDescriptor = 0x71;
constexpr UINT8 kUserImageHandle = 0x30;
constexpr char16_t kImageHandle[] = u"1000001";

constexpr BYTE kImagePush[16] = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                                 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
constexpr BYTE kImagePrinting[16] = {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5,
                                     0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};

// Everything known about one server and its single session. The fields are read and changed under
// the lock, and whatever is needed while the lock is let go is copied out first.
struct tBIP_INSTANCE {
  tOPP_FILE file;           // the image being written (path and name of the current file)
  UINT32 length;            // from the Length header
  WCHAR name[kMaxPath + 1];  // the received object's name
  // The default folder, worked out again at each accepted connect by ChooseFolders and kept
  // between sessions.
  WCHAR inbox[kMaxPath];
  // Where this session's images go when their type has no folder of its own; the inbox, unless the
  // application named another folder with its answer.
  WCHAR transfer[kMaxPath];
  UINT32 state;
  tOBEX_HANDLE server;  // the id (1 or 2) until the engine's handle is known; 0 when not registered
  tOBEX_HANDLE session;
  UINT16 session_id;
  UINT16 mtu;
  UINT8 scn;
  UINT8 rename;
  UINT32 blocks;
  UINT32 server_id;
  BD_ADDR peer;
  BD_NAME peer_name;
  DEV_CLASS peer_class;
  tBIP_SERVER_CBACK p_cback;
  // Owned by the instance: the headers of a PUT that waits for the application or for WriteBlock.
  // Whoever takes them out must clear the field, because DropPending frees what it finds here.
  tOBEX_HEADERS* p_hdrs;
  UINT8 final;
  // Offset of the next capabilities byte to send, carried from one GET request to the next.
  UINT32 caps_pos;
  UINT8 print;
  // Points at one of the two constant targets above, not into the request's headers, so it stays
  // valid after those are freed.
  const BYTE* target;
  // Complete images only; a count above zero makes OnClose raise the objects event with last_path.
  UINT32 objects;  // received in the session
  WCHAR last_path[kMaxPath + 1];
};

// Index 0 is the imaging server and index 1 the print server, as the print argument of the entry
// points selects.
tBIP_INSTANCE g_instances[2];
CRITICAL_SECTION g_section;
// Each user loads the pointer once into a local, so the null test and the call see the same table
// even if another thread swaps it.
std::atomic<const tBIP_SERVER_HOOKS*> g_hooks{nullptr};

CRITICAL_SECTION* Section() {
  // The initialisation of a function-local static runs once even when several threads arrive
  // together, so the section is ready before anyone enters it.
  static const bool made = [] {
    InitializeCriticalSection(&g_section);
    return true;
  }();
  (void)made;
  return &g_section;
}

// The instance lock, let go around every call out of the responder.
class Guard {
 public:
  Guard() { EnterCriticalSection(Section()); }
  ~Guard() { LeaveCriticalSection(Section()); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  template <class F>
  auto Outside(F&& call) {
    // Takes the lock back when Outside is left, after the call's result has been made and also if
    // the call throws. The enclosing Guard therefore still holds the lock that its destructor
    // gives up.
    struct Relock {
      ~Relock() { EnterCriticalSection(Section()); }
    } relock;
    LeaveCriticalSection(Section());
    return call();
  }
};

// ---- Small helpers -----------------------------------------------------------------------------

using wide_fields::Copy;
using wide_fields::DropTrailingBackslash;
using wide_fields::Len;

std::string Narrow(const WCHAR* text) { return text ? platform::text::Utf16ToUtf8(text) : std::string(); }

std::string Ansi(const WCHAR* text) { return text ? platform::text::Utf16ToAnsi(text) : std::string(); }

Text WidenAnsi(const std::string& text) { return platform::text::AnsiToUtf16(text); }

const char* StateName(UINT32 state) { return oapp_state_name(kStateNames, std::size(kStateNames), state); }


// The instance whose server handle this is: the imaging one, else the print one.
tBIP_INSTANCE& InstanceOf(tOBEX_HANDLE server) {
  // An unknown handle also lands on the print instance, so a caller has to compare the handle with
  // in.server before it trusts the match.
  return g_instances[0].server == server ? g_instances[0] : g_instances[1];
}

// May let the lock go while a hook runs, so a caller can't assume that the instance is unchanged
// afterwards. The new state is stored before the hook, and a thread that enters meanwhile sees it.
void SetState(Guard& guard, tBIP_INSTANCE& in, UINT32 next, const char* event) {
  // Setting the current state again does nothing, so a hook runs once for each real change, not
  // for every call.
  if (in.state == next) return;
  OPP_TRACE("BIP Server: state change %s to %s on event %s", StateName(in.state), StateName(next), event);
  in.state = next;
  const tBIP_SERVER_HOOKS* hooks = g_hooks.load();
  if (!hooks) return;
  // The hooks get copies, because the instance may change once the lock is let go.
  const tOBEX_HANDLE session = in.session;
  const UINT8 print = in.print;
  if (next == BIP_SRV_CLOSED && hooks->session_closed) {
    guard.Outside([&] {
      hooks->session_closed(session, print);
      return 0;
    });
  } else if (next == BIP_SRV_OPEN_PENDING && hooks->session_open) {
    BD_ADDR peer;
    std::memcpy(peer, in.peer, sizeof peer);
    const PORT_HANDLE port = OBEX_GetServerPortHandle(in.server, session);
    guard.Outside([&] { return hooks->session_open(session, peer, port, print); });
  }
}

void StateError(const tBIP_INSTANCE& in, const char* what, const char* detail) {
  OPP_TRACE_ERROR("BIP Server: State transition error in state %s.  %s %s", StateName(in.state), what, detail);
}

// Asks the application (the print instance has none: AUTHORIZED), without the lock.
tOAPP_AUTHORIZATION Raise(Guard& guard, tBIP_INSTANCE& in, UINT32 event, UINT32 value, const WCHAR* text) {
  // With no callback the request counts as granted, which lets the print server run from request
  // to answer without waiting for anyone.
  if (!in.p_cback) return OAPP_AUTHORIZED;
  const tBIP_SERVER_CBACK cback = in.p_cback;
  BD_ADDR peer;
  DEV_CLASS peer_class;
  BD_NAME peer_name;
  std::memcpy(peer, in.peer, sizeof peer);
  std::memcpy(peer_class, in.peer_class, sizeof peer_class);
  std::memcpy(peer_name, in.peer_name, sizeof peer_name);
  const Text copy = text ? Text(text) : Text();
  const UINT8 print = in.print;
  return guard.Outside(
      [&] { return cback(event, peer, peer_class, peer_name, value, text ? copy.c_str() : nullptr, print); });
}

void DropFile(tBIP_INSTANCE& in) { opp_close_file(&in.file, TRUE); }

void DropPending(tBIP_INSTANCE& in) {
  OBEX_FreeHeaders(in.p_hdrs);
  in.p_hdrs = nullptr;
}

// ---- Forced closes -----------------------------------------------------------------------------------

void Forget(Guard& guard, tBIP_INSTANCE& in) {
  DropPending(in);
  DropFile(in);
  // The state changes before the session id is cleared, because the session_closed hook is given
  // in.session.
  SetState(guard, in, BIP_SRV_CLOSED, "Force Session Closed");
  in.session = 0;
}

// After a request for another server or session, in a closed state, or a CREATE.
void ForceToObex(Guard& guard, tBIP_INSTANCE& in, tOBEX_HANDLE server, tOBEX_HANDLE session) {
  OPP_TRACE("BIP Server: Forcing session 0x%08X closed to OBEX", static_cast<unsigned>(session));
  if (session == in.session && server == in.server) Forget(guard, in);
  OBEX_CloseCnf(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
}

// After a failed CONNECT answer, an unexpected request or a late answer that does not fit.
void ForceFull(Guard& guard, tBIP_INSTANCE& in) {
  // Kept in a local because Forget clears in.session, while the confirm and the close event still
  // need the id.
  const tOBEX_HANDLE session = in.session;
  OPP_TRACE("BIP Server: Forcing session 0x%08X closed", static_cast<unsigned>(session));
  Forget(guard, in);
  OBEX_CloseCnf(in.server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
  Raise(guard, in, BIP_SRV_EVT_CLOSE, session, nullptr);
}

// After a confirm the engine did not take.
void ForceQuiet(Guard& guard, tBIP_INSTANCE& in) {
  const tOBEX_HANDLE session = in.session;
  OPP_TRACE("BIP Server: Forcing session 0x%08X closed", static_cast<unsigned>(session));
  Forget(guard, in);
  Raise(guard, in, BIP_SRV_EVT_CLOSE, session, nullptr);
}

// ---- Connect ---------------------------------------------------------------------------------------

const BYTE* AcceptedTarget(const tOBEX_HEADERS* hdrs) {
  // Only the first Target header is looked at, and it has to be exactly 16 bytes long before it is
  // compared.
  if (!hdrs || !(hdrs->flags & OBEX_HF_TARGET) || hdrs->target_count == 0) return nullptr;
  const tOBEX_BYTES& target = hdrs->target[0];
  if (target.len != 16 || target.p_value == nullptr) return nullptr;
  if (std::memcmp(target.p_value.get(), kImagePush, 16) == 0) return kImagePush;
  if (std::memcmp(target.p_value.get(), kImagePrinting, 16) == 0) return kImagePrinting;
  return nullptr;
}

// A Who header naming the connected target; null without buffers.
tOBEX_HEADERS* WhoHeader(const BYTE* target) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  if (!h) return nullptr;
  auto* value = static_cast<BYTE*>(OBEX_AllocBuf(16));
  // Until p_who is set the headers don't own the value, so each failed allocation frees just what
  // exists at that point.
  if (!value) {
    OBEX_FreeHeaders(h);
    return nullptr;
  }
  std::memcpy(value, target, 16);
  h->flags |= OBEX_HF_WHO;
  h->p_who = value;
  h->who_len = 16;
  return h;
}

// Tries the sources in order and stops at the first that leaves a folder: the imaging settings
// (imaging server only), the folder already held, the file-transfer root, then the temporary
// folder. The settings are read at each accepted connect, so a change takes effect with the next
// session.
void ChooseFolders(tBIP_INSTANCE& in, const WCHAR* text) {
  if (in.print == 0) {
    CBTBIPServiceCfg cfg;
    // A successful read replaces the folder given at registration even when the configured one is
    // empty; the empty result then leads on to the file-transfer root.
    if (cfg.Read() == ERROR_SUCCESS) Copy(in.inbox, kMaxPath, WidenAnsi(cfg.m_inboxDirectory).c_str());
  }
  if (Len(in.inbox) == 0) {
    CBTFTPServiceCfg ftp;
    if (ftp.Read() == ERROR_SUCCESS) Copy(in.inbox, kMaxPath, WidenAnsi(ftp.m_root).c_str());
  }
  if (Len(in.inbox) == 0) GetTempPathW(kMaxPath, in.inbox);
  // NewImage puts its own backslash between folder and name, so a folder that ends in one, as
  // GetTempPathW returns it, would give two.
  DropTrailingBackslash(in.inbox);
  if (Len(text)) {
    Copy(in.transfer, kMaxPath, text);
    OPP_TRACE("BIP Server: Default Transfer Folder overridden with %s.", Narrow(text).c_str());
  } else {
    Copy(in.transfer, kMaxPath, in.inbox);
  }
  DropTrailingBackslash(in.transfer);
  OPP_TRACE("BIP Server: Transfer Folder is %s.", Narrow(in.transfer).c_str());
  OPP_TRACE("BIP Server: Default Transfer Folder is %s.", Narrow(in.inbox).c_str());
}

// Finishes a connect, either straight from OnOpen or later from BIP_ServerAuthorize. A pending
// answer matches neither branch, so the session stays in the open-pending state.
void ConnectAnswer(Guard& guard, tBIP_INSTANCE& in, tOAPP_AUTHORIZATION answer, const WCHAR* text) {
  if (answer == OAPP_AUTHORIZED) {
    SetState(guard, in, BIP_SRV_OPEN, "Open Authorization");
    ChooseFolders(in, text);
    // Nothing from an earlier session's file may carry over into the first PUT.
    opp_reset_file(&in.file);
    in.length = 0;
    in.name[0] = 0;
    const tOBEX_STATUS status = OBEX_OpenCnf(in.server, in.session, 0, OBEX_RSP_OK, kAcceptedMtu, WhoHeader(in.target));
    if (status != OBEX_SUCCESS) {
      OPP_TRACE_ERROR("BIP Server: open failed due to %d", status);
      ForceFull(guard, in);
    }
  } else if (answer == OAPP_DENIED) {
    OPP_TRACE("BIP Server: open failed due to reject by application");
    const tOBEX_HANDLE session = in.session;
    SetState(guard, in, BIP_SRV_CLOSED, "Open Authorization Denied");
    // Clearing the id frees the instance for the next connect; the confirm below uses the saved
    // copy.
    in.session = 0;
    OBEX_CloseCnf(in.server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, nullptr);
  }
}

UINT32 OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* hdrs) {
  Guard guard;
  tBIP_INSTANCE& in = InstanceOf(server);
  OPP_TRACE("BIP Server: Open event.");
  // One session per instance: a second connect is turned away and the first goes on undisturbed.
  if (in.session != 0) {
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, 0, nullptr);
    return 0;
  }
  // The handle is compared here because InstanceOf also returns an instance for a handle it
  // doesn't know.
  if (in.state != BIP_SRV_CLOSED || server != in.server) {
    StateError(in, "Open Event", "");
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_NOT_IMPLEMENTED, 0, nullptr);
    return 0;
  }
  const BYTE* target = AcceptedTarget(hdrs);
  OBEX_FreeHeaders(hdrs);
  if (!target) {
    OPP_TRACE_ERROR("BIP Server: OPEN rejected due to wrong target");
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_FORBIDDEN, 0, nullptr);
    return 0;
  }
  OPP_TRACE("BIP Server: OPEN target accepted");
  in.target = target;
  // Set before the lock is let go for the device lookup, so that a connect arriving meanwhile
  // meets the session check above and is refused.
  in.session = session;
  in.session_id = static_cast<UINT16>(session & 0xFFFF);
  // Leaves 32 bytes of each packet for what surrounds the body and doesn't go below 32: 1024 gives
  // 992, 65 gives 33, and 64 or less gives 32. SendPart therefore moves forward with every part.
  in.mtu = static_cast<UINT16>(mtu > 64 ? mtu - 32 : 32);
  in.objects = 0;
  in.last_path[0] = 0;
  in.caps_pos = 0;
  std::memset(in.peer, 0, sizeof in.peer);
  std::memset(in.peer_class, 0, sizeof in.peer_class);
  std::memset(in.peer_name, 0, sizeof in.peer_name);
  OBEX_GetServerSessionBdAddr(server, session, in.peer);
  const tBIP_SERVER_HOOKS* hooks = g_hooks.load();
  if (hooks && hooks->find_device) {
    BD_ADDR peer;
    std::memcpy(peer, in.peer, sizeof peer);
    DEV_CLASS cls{};
    BD_NAME name{};
    // The lookup fills locals, since the lock is off while it runs; a failed one leaves the class
    // and name at zero.
    if (guard.Outside([&] { return hooks->find_device(peer, cls, name); })) {
      std::memcpy(in.peer_class, cls, sizeof cls);
      std::memcpy(in.peer_name, name, sizeof name);
    }
  }
  SetState(guard, in, BIP_SRV_OPEN_PENDING, "Open Indication");
  const tOAPP_AUTHORIZATION answer = Raise(guard, in, BIP_SRV_EVT_OPEN, session, nullptr);
  // While the lock was off the application may have answered through BIP_ServerAuthorize, or the
  // session may have ended. The returned answer counts only if this session is still waiting for
  // it.
  if (in.state == BIP_SRV_OPEN_PENDING && in.session == session && answer != OAPP_PENDING)
    ConnectAnswer(guard, in, answer, nullptr);
  return 0;
}

// ---- PUT -----------------------------------------------------------------------------------------

bool IsImageType(const tOBEX_HEADERS* hdrs) {
  static constexpr char kType[] = "x-bt/img-img";
  if (!hdrs || !(hdrs->flags & OBEX_HF_TYPE) || hdrs->p_type == nullptr) return false;
  const UINT32 n = hdrs->type_len;
  // The type text has 12 characters; 13 is accepted when the last one is a terminating zero, as
  // some senders count it.
  if (n != 12 && n != 13) return false;
  const BYTE* value = hdrs->p_type.get();
  return std::memcmp(value, kType, 12) == 0 && (n == 12 || value[12] == 0);
}

int Descriptors(const tOBEX_HEADERS* hdrs) {
  if (!hdrs || !(hdrs->flags & OBEX_HF_USER)) return 0;
  int count = 0;
  // Bounded by the array size as well as by the count in the headers, so the count can't lead past
  // the array.
  for (UINT32 i = 0; i < hdrs->user_count && i < static_cast<UINT32>(OBEX_MAX_USER_HEADERS); ++i)
    if (hdrs->user[i].id == kUserImageDescriptor) ++count;
  return count;
}

// The Name's last path component, as the platform's file names can carry it.
Text LastComponent(const tOBEX_HEADERS* hdrs) {
  WCHAR raw[kMaxPath + 1] = {};
  // The buffer is zeroed and one unit longer than the most that is copied, so even a name cut at
  // 260 units is terminated.
  const std::size_t units = std::min<std::size_t>(hdrs->name_len, kMaxPath);
  std::memcpy(raw, hdrs->p_name.get(), units * sizeof(WCHAR));
  WCHAR name[kMaxPath + 1] = {};
  opp_name_via_code_page(name, raw, kMaxPath);
  const Text whole = name;
  const std::size_t slash = whole.find_last_of(u"\\/");
  return slash == Text::npos ? whole : whole.substr(slash + 1);
}

// Sends an answer without headers; if the engine doesn't take it, the session is ended and the
// application told.
void PutAnswerCode(Guard& guard, tBIP_INSTANCE& in, UINT32 status, tOBEX_RSP_CODE rsp) {
  if (OBEX_PutCnf(in.server, in.session, status, rsp, nullptr) != OBEX_SUCCESS) ForceQuiet(guard, in);
}

// Ends the transfer but keeps the session: the state returns to open, so the peer can send another
// image. The application gets the done event for a PUT it denied as well as for one that failed.
void AbnormalPut(Guard& guard, tBIP_INSTANCE& in, tOBEX_RSP_CODE rsp) {
  DropPending(in);
  DropFile(in);
  SetState(guard, in, BIP_SRV_OPEN, "Abnormal PUT Termination");
  Raise(guard, in, BIP_SRV_EVT_PUT_DONE, in.session, in.file.path);
  PutAnswerCode(guard, in, 1, rsp);
}

// The image handle as a user-defined Unicode header; null without buffers.
tOBEX_HEADERS* HandleHeader() {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  if (!h) {
    OPP_TRACE_ERROR("BIP Server: Cannot allocate buffer for OBEX headers");
    return nullptr;
  }
  auto* value = static_cast<WCHAR*>(OBEX_AllocBuf(sizeof kImageHandle));
  if (!value) {
    OBEX_FreeHeaders(h);
    OPP_TRACE_ERROR("BIP Server: Cannot allocate buffer for OBEX handle header");
    return nullptr;
  }
  std::memcpy(value, kImageHandle, sizeof kImageHandle);
  h->flags |= OBEX_HF_USER;
  h->user_count = 1;
  h->user[0].id = kUserImageHandle;
  // Counted in characters with the terminating zero: seven digits and the zero make 8, while the
  // buffer holds 16 bytes.
  h->user[0].len = static_cast<UINT16>(std::size(kImageHandle));
  h->user[0].p_data = value;
  return h;
}

// Writes the waiting packet and answers it, both for the first packet after the authorization and
// for each one that follows. The file must be open already.
void WriteBlock(Guard& guard, tBIP_INSTANCE& in) {
  tOBEX_HEADERS* hdrs = in.p_hdrs;
  // Taken out of the instance first, because AbnormalPut below calls DropPending, which would free
  // the same headers a second time.
  in.p_hdrs = nullptr;
  // A packet without body bytes writes nothing and isn't counted but is still answered, so a peer
  // may send its headers first and the image afterwards.
  if (hdrs && (hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && hdrs->p_body != nullptr && hdrs->body_len) {
    OPP_TRACE("BIP Server: writing block of %d bytes", static_cast<int>(hdrs->body_len));
    if (!opp_write_file(&in.file, hdrs->p_body.get(), hdrs->body_len)) {
      OBEX_FreeHeaders(hdrs);
      OPP_TRACE_ERROR("BIP Server: File Write Failed");
      AbnormalPut(guard, in, OBEX_RSP_DATABASE_FULL);
      return;
    }
    ++in.blocks;
  }
  OBEX_FreeHeaders(hdrs);
  // The state stays at PUT, so the next packet comes straight back here from OnPut.
  if (!in.final) {
    PutAnswerCode(guard, in, 0, OBEX_RSP_CONTINUE);
    return;
  }
  ++in.objects;
  Copy(in.last_path, kMaxPath + 1, in.file.path);
  // Passes FALSE because the image is complete; DropFile passes TRUE for a file that is given up.
  opp_close_file(&in.file, FALSE);
  if (in.print) {
    // A PUT that arrives while the hook prints without the lock finds this state, counts as
    // unexpected and ends the session.
    SetState(guard, in, BIP_SRV_PRINTING, "Printing");
    const tBIP_SERVER_HOOKS* hooks = g_hooks.load();
    if (hooks && hooks->print_file) {
      // The hook gets its own copies in the ANSI code page, since the instance isn't protected
      // while it runs.
      const std::string path = Ansi(in.file.path);
      const std::string name = Ansi(in.name);
      guard.Outside([&] { return hooks->print_file(path.c_str(), name.c_str()); });
    }
  }
  OPP_TRACE("BIP Server: Wrote out file of %d blocks", static_cast<int>(in.blocks));
  if (in.p_cback) {
    // The event only reports, so its answer isn't used, and BIP_ServerAuthorize ignores a reply in
    // this state.
    SetState(guard, in, BIP_SRV_PUT_DONE_PENDING, "Last PUT Event");
    Raise(guard, in, BIP_SRV_EVT_PUT_DONE, in.session, in.file.path);
  }
  tOBEX_HEADERS* answer = HandleHeader();
  if (!answer) {
    AbnormalPut(guard, in, OBEX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  SetState(guard, in, BIP_SRV_OPEN, "Last PUT Event");
  if (OBEX_PutCnf(in.server, in.session, 0, OBEX_RSP_OK, answer) != OBEX_SUCCESS) ForceQuiet(guard, in);
}

// "name.jpg" → "name_2.jpg" ... "name_99.jpg": the first that is free; false when none is, or the
// path grows too long.
bool FreeName(tBIP_INSTANCE& in) {
  const Text path = in.file.path;
  const std::size_t slash = path.find_last_of(u'\\');
  const std::size_t dot = path.find_last_of(u'.');
  // A dot counts as the start of an extension only behind the last backslash. In "C:\a.b\photo"
  // the dot is at 4 and the backslash at 6, so the number goes at the end: "C:\a.b\photo_2".
  const std::size_t cut = dot == Text::npos || (slash != Text::npos && dot < slash) ? path.size() : dot;
  for (int n = 2; n <= 99; ++n) {
    const Text candidate = path.substr(0, cut) + u"_" + platform::text::Utf8ToUtf16(std::to_string(n)) + path.substr(cut);
    // Later numbers are no shorter, so once one candidate is too long there is no point in trying
    // the rest.
    if (candidate.size() > 257) return false;
    if (!btIsFile(candidate.c_str()) && !btIsFolder(candidate.c_str())) {
      Copy(in.file.path, OPP_PATH_UNITS, candidate.c_str());
      return true;
    }
  }
  return false;
}

// Acts on the application's decision about a new image, from NewImage or from BIP_ServerAuthorize.
// A pending answer changes nothing, and the first packet goes on waiting in p_hdrs.
void PutAnswer(Guard& guard, tBIP_INSTANCE& in, tOAPP_AUTHORIZATION answer, const WCHAR* text) {
  OPP_TRACE("BIP Server: Application returned authorization code %s for session 0x%08X", OAPP_AuthorizationName(answer),
            static_cast<unsigned>(in.session));
  if (answer == OAPP_DENIED) {
    OPP_TRACE("BIP Server: PUT rejected by application");
    AbnormalPut(guard, in, OBEX_RSP_FORBIDDEN);
    return;
  }
  if (answer != OAPP_AUTHORIZED) return;
  SetState(guard, in, BIP_SRV_PUT, "PUT Authorization from Application");
  // A path from the application is used as it stands: the test for an existing file, the renaming
  // and the second test below apply only to the path built by NewImage.
  if (Len(text)) {
    Copy(in.file.path, OPP_PATH_UNITS, text);
    OPP_TRACE("BIP Server: Using override file %s received from application", Narrow(text).c_str());
  } else if (btIsFile(in.file.path) || btIsFolder(in.file.path)) {
    // Without the rename option from registration, a name that is taken ends the PUT; with it,
    // FreeName looks for a numbered one.
    if (!in.rename) {
      OPP_TRACE_ERROR("BIP Server: PUT File exists");
      AbnormalPut(guard, in, 0x49);
      return;
    }
    if (!FreeName(in)) {
      AbnormalPut(guard, in, 0x49);
      return;
    }
  }
  BYTE error = 0;
  // Opened for writing only when it does not exist (another writer may have made it meanwhile).
  if (!Len(text) && btIsFile(in.file.path)) {
    AbnormalPut(guard, in, 0x49);
    return;
  }
  if (!opp_open_file(&in.file, u"wb", &error)) {
    OPP_TRACE_ERROR("BIP Server: Cannot create PUT File (open_err=%d)", error);
    // The answer code depends on why the open failed.
    AbnormalPut(guard, in, opp_open_failure_rsp(error));
    return;
  }
  // The packet that opened the PUT has waited since NewImage; its body is written and answered
  // only now.
  WriteBlock(guard, in);
}

// For a PUT turned down before the application was asked: the state is still open and no file has
// been set up, so freeing the headers and answering is enough, and no event is raised.
void Refuse(Guard& guard, tBIP_INSTANCE& in, tOBEX_HEADERS* hdrs, tOBEX_RSP_CODE rsp) {
  OBEX_FreeHeaders(hdrs);
  PutAnswerCode(guard, in, 1, rsp);
}

// Checks the first packet of an image, builds the target path and asks the application. Until the
// headers are stored in the instance they belong to this function, so each early exit passes them
// to Refuse.
void NewImage(Guard& guard, tBIP_INSTANCE& in, UINT8 final, tOBEX_HEADERS* hdrs) {
  in.blocks = 0;
  if (!IsImageType(hdrs)) {
    OPP_TRACE_ERROR("BIP Server: Rejecting PUT Request with no Type header");
    return Refuse(guard, in, hdrs, OBEX_RSP_PRECONDITION_FAILED);
  }
  if (!OBEX_HasName(hdrs)) {
    OPP_TRACE_ERROR("BIP Server: Rejecting PUT Request with no Name header");
    return Refuse(guard, in, hdrs, OBEX_RSP_PRECONDITION_FAILED);
  }
  // Exactly one descriptor is required, so a request with two is refused like one with none.
  if (Descriptors(hdrs) != 1) {
    OPP_TRACE_ERROR("BIP Server: Rejecting PUT Request with no Image Descriptor header");
    return Refuse(guard, in, hdrs, OBEX_RSP_PRECONDITION_FAILED);
  }
  // The peer's name must be a plain file name: no path, device or reserved character.
  const Text name = LastComponent(hdrs);
  if (!btIsPlainFileName(name)) {
    OPP_TRACE_ERROR("BIP Server: Rejecting PUT Request with a bad Name header");
    return Refuse(guard, in, hdrs, OBEX_RSP_PRECONDITION_FAILED);
  }
  if (in.print) {
    // Only the formats the capabilities offer, and only those the machine can print.
    const std::string path = Ansi(name.c_str());
    const tBIP_SERVER_HOOKS* hooks = g_hooks.load();
    // The hook runs only when it is set and the extension is among the offered ones; without a
    // hook nothing counts as printable.
    const bool printable = bip_capability_extension(name.c_str()) && hooks && hooks->can_print_file_type &&
                           guard.Outside([&] { return hooks->can_print_file_type(path.c_str()); });
    if (!printable) {
      OPP_TRACE_ERROR("BIP Server: Rejecting PUT Request of a file type that cannot be printed");
      return Refuse(guard, in, hdrs, OBEX_RSP_NOT_IMPLEMENTED);
    }
  }
  // A folder for the file's type comes before the transfer folder, which is the fallback when the
  // type has none.
  Text folder = opp_perceived_type_folder(name);
  if (folder.empty()) folder = in.transfer;
  // The 1 is the backslash between the two. A folder of 200 and a name of 58 make 259, which fits
  // with its terminating zero; a name of 59 makes 260 and is refused.
  if (folder.size() + name.size() + 1 >= kMaxPath) {
    OPP_TRACE_ERROR("BIP Server: Resulting pathname is too long for PUT");
    return Refuse(guard, in, hdrs, 0x4E);
  }
  opp_reset_file(&in.file);
  const Text path = folder + u"\\" + name;
  Copy(in.file.path, OPP_PATH_UNITS, path.c_str());
  Copy(in.file.file_name, OPP_PATH_UNITS, name.c_str());
  Copy(in.name, kMaxPath + 1, name.c_str());
  in.length = (hdrs->flags & OBEX_HF_LENGTH) ? hdrs->length : 0;
  DropPending(in);
  in.p_hdrs = hdrs;
  // Kept because the answer may come after this call has returned, and WriteBlock must then know
  // whether the packet was also the last.
  in.final = final;
  SetState(guard, in, BIP_SRV_PUT_PENDING, "PUT Indication");
  const tOBEX_HANDLE session = in.session;
  const tOAPP_AUTHORIZATION answer = Raise(guard, in, BIP_SRV_EVT_PUT, session, in.file.path);
  // As in OnOpen, the returned answer is dropped when the PUT was already answered or the session
  // ended while the lock was off.
  if (in.state == BIP_SRV_PUT_PENDING && in.session == session && answer != OAPP_PENDING)
    PutAnswer(guard, in, answer, nullptr);
}

bool Ours(const tBIP_INSTANCE& in, tOBEX_HANDLE server, tOBEX_HANDLE session) {
  // The zero test matters when the instance is idle: its session is 0, and a request carrying
  // session 0 would otherwise match.
  return server == in.server && session == in.session && session != 0;
}

// A PUT or GET for another server or session, or while no session is open, is refused and closed
// to OBEX (true); the request's headers are freed then.
bool RefusedOutright(Guard& guard, tBIP_INSTANCE& in, tOBEX_HANDLE server, tOBEX_HANDLE session,
                     tOBEX_HEADERS* hdrs, const char* what) {
  if (Ours(in, server, session) && in.state != BIP_SRV_STOPPED && in.state != BIP_SRV_CLOSED) return false;
  if (!Ours(in, server, session))
    OPP_TRACE_ERROR("BIP Server: Rejecting %s from OBEX for unknown server/session 0x%08X/0x%08X", what,
                    static_cast<unsigned>(server), static_cast<unsigned>(session));
  else
    OPP_TRACE_ERROR("BIP Server: Rejecting %s from OBEX while in state '%s'", what, StateName(in.state));
  OBEX_FreeHeaders(hdrs);
  ForceToObex(guard, in, server, session);
  return true;
}

// The first packet of an image arrives in the open state and goes through all checks; later ones
// arrive in the PUT state and go straight to the file. A PUT in any other state, for instance
// while the application still decides, closes the session.
UINT32 OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* hdrs) {
  Guard guard;
  tBIP_INSTANCE& in = InstanceOf(server);
  OPP_TRACE("BIP Server: Put Event with final %s", final ? "TRUE" : "FALSE");
  if (RefusedOutright(guard, in, server, session, hdrs, "PUT")) return 0;
  switch (in.state) {
    case BIP_SRV_OPEN:
      NewImage(guard, in, final, hdrs);
      return 0;
    case BIP_SRV_PUT:
      // Headers left from the packet before are freed here; otherwise the assignment below would
      // lose them.
      DropPending(in);
      in.p_hdrs = hdrs;
      in.final = final;
      WriteBlock(guard, in);
      return 0;
    default:
      OPP_TRACE_ERROR("Unexpected PUT request received");
      OBEX_FreeHeaders(hdrs);
      ForceFull(guard, in);
      return 0;
  }
}

UINT32 OnCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  Guard guard;
  tBIP_INSTANCE& in = InstanceOf(server);
  OPP_TRACE_ERROR("BIP Server: Rejecting CREATE from OBEX for server/session 0x%08X/0x%08X",
                  static_cast<unsigned>(server), static_cast<unsigned>(session));
  OBEX_FreeHeaders(hdrs);
  // A CREATE isn't supported and costs the peer its session, not just the request.
  ForceToObex(guard, in, server, session);
  return 0;
}

// ---- GET (the capabilities) ----------------------------------------------------------------------

void AbnormalGet(Guard& guard, tBIP_INSTANCE& in, tOBEX_RSP_CODE rsp) {
  DropPending(in);
  DropFile(in);
  SetState(guard, in, BIP_SRV_OPEN, "Abnormal GET Termination");
  Raise(guard, in, BIP_SRV_EVT_GET_DONE, in.session, nullptr);
  if (OBEX_GetCnf(in.server, in.session, 1, rsp, 1, nullptr) != OBEX_SUCCESS) ForceQuiet(guard, in);
}

// Sends the next piece of the capabilities text, one for each GET request. With room for 223 bytes
// the 356 go out as 223 and then 133; with 992 they go out in a single part.
void SendPart(Guard& guard, tBIP_INSTANCE& in) {
  tOBEX_HEADERS* hdrs = OBEX_AllocHeaders();
  if (!hdrs) {
    OPP_TRACE_ERROR("BIP Server: Cannot allocate buffer for OBEX headers");
    AbnormalGet(guard, in, OBEX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // The limit on the offset keeps the unsigned subtraction from wrapping round.
  const UINT32 left = kCapabilitiesSize - std::min(in.caps_pos, kCapabilitiesSize);
  const UINT32 n = std::min<UINT32>(in.mtu, left);
  UINT16 room = 0;
  BYTE* body = n ? OBEX_AllocBodyBlock(n, &room) : nullptr;
  if (n && !body) {
    OPP_TRACE_ERROR("bip_get_capabilities: Cannot allocate buffer to transmit");
    OPP_TRACE_ERROR("Bip Server: Error reading file %s", Narrow(in.file.path).c_str());
    OBEX_FreeHeaders(hdrs);
    AbnormalGet(guard, in, OBEX_RSP_INTERNAL_SERVER_ERROR);
    return;
  }
  // The bytes go in behind the offset that the allocation reported, and OBEX_SetBodyAt gets the
  // same offset.
  if (n) std::memcpy(body + room, kBipCapabilities + in.caps_pos, n);
  in.caps_pos += n;
  const bool last = in.caps_pos >= kCapabilitiesSize;
  OBEX_SetBodyAt(hdrs, body, room, n, last);
  tOBEX_RSP_CODE rsp = OBEX_RSP_CONTINUE;
  // The text is used up: the offset returns to the start, the application hears of the end, and OK
  // replaces CONTINUE to tell the peer not to ask again.
  if (last) {
    in.caps_pos = 0;
    SetState(guard, in, BIP_SRV_GET_DONE_PENDING, "Get Done");
    Raise(guard, in, BIP_SRV_EVT_GET_DONE, in.session, nullptr);
    SetState(guard, in, BIP_SRV_OPEN, "Get Done");
    rsp = OBEX_RSP_OK;
  }
  if (OBEX_GetCnf(in.server, in.session, 0, rsp, 1, hdrs) != OBEX_SUCCESS) ForceQuiet(guard, in);
}

// An authorized GET gets its first part at once, as the answer to the request that has been
// waiting; OnGet sends the others.
void GetAnswer(Guard& guard, tBIP_INSTANCE& in, tOAPP_AUTHORIZATION answer) {
  if (answer == OAPP_AUTHORIZED) {
    SetState(guard, in, BIP_SRV_GET, "GET Authorization from Application");
    SendPart(guard, in);
  } else if (answer == OAPP_DENIED) {
    OPP_TRACE("BIP Server: GET File exists");
    AbnormalGet(guard, in, OBEX_RSP_FORBIDDEN);
  }
}

UINT32 OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* hdrs) {
  Guard guard;
  tBIP_INSTANCE& in = InstanceOf(server);
  OPP_TRACE("BIP Server: Get Event");
  if (RefusedOutright(guard, in, server, session, hdrs, "GET")) return 0;
  switch (in.state) {
    case BIP_SRV_OPEN: {
      // Each new GET begins at the first byte, whatever an earlier one left behind.
      in.caps_pos = 0;
      DropFile(in);
      // Worked out before the headers are freed, because the test reads the type from them. The
      // text has 21 characters, and 22 are accepted when the last one is zero.
      const bool capabilities = hdrs && (hdrs->flags & OBEX_HF_TYPE) && hdrs->p_type != nullptr &&
                                (hdrs->type_len == 21 || hdrs->type_len == 22) &&
                                std::memcmp(hdrs->p_type.get(), "x-bt/img-capabilities", 21) == 0 &&
                                (hdrs->type_len == 21 || hdrs->p_type.get()[21] == 0);
      OBEX_FreeHeaders(hdrs);
      if (!capabilities) {
        OPP_TRACE_ERROR("BIP Server: Rejecting GET Request Type header");
        if (OBEX_GetCnf(in.server, in.session, 1, OBEX_RSP_PRECONDITION_FAILED, 1, nullptr) != OBEX_SUCCESS)
          ForceQuiet(guard, in);
        return 0;
      }
      SetState(guard, in, BIP_SRV_GET_PENDING, "GET Indication");
      const tOAPP_AUTHORIZATION answer = Raise(guard, in, BIP_SRV_EVT_GET, session, nullptr);
      if (in.state == BIP_SRV_GET_PENDING && in.session == session && answer != OAPP_PENDING)
        GetAnswer(guard, in, answer);
      return 0;
    }
    // The peer is asking for the next part of a GET already granted, so neither the type nor the
    // application is consulted again.
    case BIP_SRV_GET:
      OBEX_FreeHeaders(hdrs);
      SendPart(guard, in);
      return 0;
    default:
      OPP_TRACE_ERROR("Unexpected GET request received");
      OBEX_FreeHeaders(hdrs);
      ForceFull(guard, in);
      return 0;
  }
}

// ---- Abort, setpath, delete, close -----------------------------------------------------------------

UINT32 OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  Guard guard;
  tBIP_INSTANCE& in = InstanceOf(server);
  OPP_TRACE("BIP Server: Abort Event");
  OBEX_FreeHeaders(hdrs);
  // An abort for another session is confirmed, but this instance is left alone.
  if (!Ours(in, server, session)) {
    OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
    return 0;
  }
  switch (in.state) {
    case BIP_SRV_OPEN:
      OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
      return 0;
    case BIP_SRV_GET:
    case BIP_SRV_PUT:
      DropPending(in);
      DropFile(in);
      // What was received or sent so far is given up, and the session stays open for the next
      // request.
      in.caps_pos = 0;
      OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
      SetState(guard, in, BIP_SRV_OPEN, "Abort Event");
      return 0;
    default:
      StateError(in, "Abort Event", "");
      return 0;
  }
}

// Any answer but pending closes the session, because a peer's disconnect can't be refused; a
// denial only leaves a trace.
void CloseAnswer(Guard& guard, tBIP_INSTANCE& in, tOAPP_AUTHORIZATION answer) {
  OPP_TRACE("BIP Server: Application returned authorization code %s for session 0x%08X", OAPP_AuthorizationName(answer),
            static_cast<unsigned>(in.session));
  if (answer == OAPP_PENDING) return;
  if (answer != OAPP_AUTHORIZED) OPP_TRACE("BIP Server: Received invalid authorization code %d", static_cast<int>(answer));
  const tOBEX_HANDLE session = in.session;
  SetState(guard, in, BIP_SRV_CLOSED, "Close Authorization");
  in.session = 0;
  OBEX_CloseCnf(in.server, session, 0, OBEX_RSP_OK, nullptr);
}

UINT32 OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  Guard guard;
  OPP_TRACE("BIP:  Connection close event for session 0x%08X", static_cast<unsigned>(session));
  if (server != g_instances[0].server && server != g_instances[1].server)
    OPP_TRACE_ERROR("BipServerCloseCB bad server_handle");
  // An unknown handle falls to the imaging instance here, and the Ours test below keeps it from
  // being touched.
  tBIP_INSTANCE& in = server == g_instances[1].server ? g_instances[1] : g_instances[0];
  OBEX_FreeHeaders(hdrs);
  const bool ours = Ours(in, server, session);
  if (ours && in.state == BIP_SRV_OPEN) {
    DropFile(in);
    SetState(guard, in, BIP_SRV_CLOSE_PENDING, "Close Indication");
    tOAPP_AUTHORIZATION answer = OAPP_AUTHORIZED;
    if (in.p_cback) {
      // The application hears how many images came in, and the path of the last one, before it
      // hears of the close; a session without images skips this event.
      if (in.objects) {
        const Text last = in.last_path;
        Raise(guard, in, BIP_SRV_EVT_OBJECTS, in.objects, last.c_str());
      }
      answer = Raise(guard, in, BIP_SRV_EVT_CLOSE, session, nullptr);
    }
    if (answer != OAPP_PENDING && in.state == BIP_SRV_CLOSE_PENDING && in.session == session)
      CloseAnswer(guard, in, answer);
    return 0;
  }
  // A close in the middle of a transfer or of a pending question drops the unfinished work and
  // tells the application without waiting for its answer. ForceQuiet sends no confirm, so the one
  // below answers the peer.
  if (ours && in.state != BIP_SRV_STOPPED) ForceQuiet(guard, in);
  if (ours) SetState(guard, in, BIP_SRV_CLOSED, "Close Indication");
  OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

// The functions are matched by position, so their order has to follow the members of
// tOBEX_SERVER_CALLBACKS. Changing folders and deleting go to shared functions that refuse them.
const tOBEX_SERVER_CALLBACKS kCallbacks = {OnOpen, opp_refuse_setpath, OnPut, OnCreate, opp_refuse_delete, OnGet, OnAbort, OnClose};

}  // namespace

// ---- Entry points --------------------------------------------------------------------------------------

BOOL bip_capability_extension(const WCHAR* path) {
  const Text text = path ? Text(path) : Text();
  const std::size_t slash = text.find_last_of(u"\\/");
  const std::size_t dot = text.find_last_of(u'.');
  if (dot == Text::npos || (slash != Text::npos && dot < slash)) return FALSE;
  std::string ext;
  for (std::size_t i = dot + 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    // No offered extension has a character beyond ASCII, and the test also keeps the argument of
    // tolower in its valid range.
    if (c >= 0x80) return FALSE;
    ext.push_back(static_cast<char>(std::tolower(static_cast<int>(c))));
  }
  return ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "gif" || ext == "png";
}

tBIP_SERVER_STATE bip_srv_state(UINT8 print) {
  Guard guard;
  return static_cast<tBIP_SERVER_STATE>(g_instances[print ? 1 : 0].state);
}

// Only the pointer is kept, so the table has to stay alive as long as it is set; null turns the
// hooks off.
void BipServerSetHooks(const tBIP_SERVER_HOOKS* hooks) { g_hooks.store(hooks); }

void BipServerRegister(const WCHAR* inbox_folder, UINT8 scn, UINT8 rename, tBIP_SERVER_CBACK p_cback,
                       UINT32* p_handle, UINT32* p_status, UINT8 print) {
  OPP_TRACE("BIP Server: Server Open");
  Guard guard;
  tBIP_INSTANCE& in = g_instances[print ? 1 : 0];
  if (p_status) *p_status = 0;
  // A second registration of the same kind changes nothing: it reports status 0 and leaves
  // p_handle as the caller set it.
  if (in.server != 0) return;
  // File and headers are released first, since the blank record assigned below would lose the only
  // pointers to them.
  opp_close_file(&in.file, TRUE);
  OBEX_FreeHeaders(in.p_hdrs);
  in = tBIP_INSTANCE{};
  opp_reset_file(&in.file);
  Copy(in.inbox, kMaxPath, inbox_folder ? inbox_folder : u"");
  DropTrailingBackslash(in.inbox);
  in.server_id = print ? 2 : 1;
  in.server = in.server_id;
  if (p_handle) *p_handle = in.server_id;
  in.rename = rename ? 1 : 0;
  // The print server gets no callback even if the caller passes one, so Raise grants its requests
  // itself.
  in.p_cback = print ? nullptr : p_cback;
  in.print = print ? 1 : 0;
  in.state = BIP_SRV_CLOSED;
  in.mtu = kFirstMtu;
  in.scn = scn;
  // The engine's callbacks wait on the lock until the handle is known.
  tOBEX_HANDLE handle = 0;
  const tOBEX_STATUS status = OBEX_ServerRegister(TRUE, nullptr, scn, &kCallbacks, &handle);
  UINT32 result = 0;
  if (status == OBEX_SUCCESS) {
    in.server = handle;
    if (p_handle) *p_handle = handle;
  } else {
    result = status == OBEX_ERR_RESOURCES ? BIP_NO_RESOURCES
             : status == OBEX_ERR_PARAM   ? BIP_BAD_PARAMETER
                                          : BIP_ENGINE_FAILURE;
  }
  OPP_TRACE("BipServerRegister() status %d (%s);  server handle %lx, print server = %d", static_cast<int>(result),
            result == 0 ? "success" : "failure", static_cast<unsigned long>(in.server), static_cast<int>(in.print));
  if (p_status) *p_status = result;
}

void BIP_ServerClose(UINT32 handle, UINT8 print) {
  OPP_TRACE("BIP Server Close:  handle %lx", static_cast<unsigned long>(handle));
  Guard guard;
  tBIP_INSTANCE& in = g_instances[print ? 1 : 0];
  // Zero is tested on its own because a stopped instance also has handle 0 and would otherwise
  // match.
  if (handle == 0 || handle != in.server) {
    OPP_TRACE("BIP_ServerClose():  status %d (%s)", 1, "FAILED");
    return;
  }
  const tOBEX_STATUS status = OBEX_ServerUnregister(handle);
  // Entering this state runs neither a hook nor the application's callback.
  SetState(guard, in, BIP_SRV_STOPPED, "OBEX Deregistration");
  DropPending(in);
  DropFile(in);
  // A zero handle is what allows BipServerRegister to set this instance up again.
  in.server = 0;
  in.session = 0;
  in.scn = 0;
  OPP_TRACE("BIP_ServerClose():  status %d (%s)", static_cast<int>(status), status == OBEX_SUCCESS ? "OK" : "FAILED");
}

// Takes the answer to an event for which the callback returned pending. The event must fit the
// state that waits for it; an answer to a different question is ignored while one is pending.
void BIP_ServerAuthorize(tOBEX_HANDLE session, UINT32 event, tOAPP_AUTHORIZATION authorization, const WCHAR* text,
                         UINT8 print) {
  OPP_TRACE("BIP Server: Authorization API called for session 0x%X with authorization = %s",
            static_cast<unsigned>(session), OAPP_AuthorizationName(authorization));
  Guard guard;
  tBIP_INSTANCE& in = g_instances[print ? 1 : 0];
  if (session == 0 || session != in.session) return;
  // Copied because the answer functions let the lock go on the way, and the text may be a path
  // that the instance itself overwrites.
  const Text copy = text ? Text(text) : Text();
  const WCHAR* override_text = text ? copy.c_str() : nullptr;
  switch (in.state) {
    case BIP_SRV_OPEN_PENDING:
      if (event == BIP_SRV_EVT_OPEN) ConnectAnswer(guard, in, authorization, override_text);
      return;
    case BIP_SRV_GET_PENDING:
      if (event == BIP_SRV_EVT_GET) GetAnswer(guard, in, authorization);
      return;
    case BIP_SRV_PUT_PENDING:
    case BIP_SRV_PUT_EMPTY_PENDING:
      if (event == BIP_SRV_EVT_PUT || event == BIP_SRV_EVT_PUT_EMPTY) PutAnswer(guard, in, authorization, override_text);
      return;
    case BIP_SRV_CLOSE_PENDING:
      if (event == BIP_SRV_EVT_CLOSE) CloseAnswer(guard, in, authorization);
      return;
    case BIP_SRV_GET_DONE_PENDING:
    case BIP_SRV_PUT_DONE_PENDING:
      return;
    // Nothing is waiting here, so an answer to a request already settled ends the session: an
    // application that returned its decision from the callback mustn't give it again through this
    // call. Replies to the two done events are let through without effect.
    default:
      if (event != BIP_SRV_EVT_GET_DONE && event != BIP_SRV_EVT_PUT_DONE) ForceFull(guard, in);
      return;
  }
}

}  // namespace tarnwell
