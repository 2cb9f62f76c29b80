/*
 * Serves a phone book to one Bluetooth peer at a time over OBEX, as a virtual folder tree with a
 * repository number behind each list. The OBEX engine drives it through the callback table: an
 * open request is checked against the device settings or an authentication challenge, then SETPATH
 * moves through the tree and GET asks for data. A GET is parsed by its Type header, its answer is
 * written in full to a temporary file, and that file is sent block by block as the peer repeats
 * the GET. Session state lives in one control block that belongs to the BTU task, so entry points
 * called from elsewhere pass their work through OnBtu. The server must be started before callbacks
 * mean anything, and closing it frees the tree.
 */
#include "tarnwell/profiles/pbap_server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/audio/phone/hag_events.h"
#include "tarnwell/audio/phone/skype_pbap.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/opp_trace.h"
#include "tarnwell/profiles/pbap_listing.h"
#include "tarnwell/profiles/pbap_repository.h"
#include "tarnwell/profiles/pbap_vcard.h"
#include "tarnwell/profiles/profile_btu.h"
#include "tarnwell/stack/obex/oapp_auth.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

namespace {

using Text = std::u16string;

// Indexed by the state number, so the order must match the PBAP_SRV_ values; StateName handles
// numbers past the end.
constexpr const char* kStateNames[] = {"PBAP Service Stopped", "PBAP Closed", "PBAP Open", "PBAP Get"};
constexpr UINT16 kAcceptedMtu = 64000;
// Stands in cb.server from the moment the block is ready until the real handle is known, because a
// callback can arrive before OBEX_ServerRegister has returned that handle.
constexpr tOBEX_HANDLE kPlaceholder = 1;
constexpr BYTE kPbapTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                  0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Response codes.
constexpr tOBEX_RSP_CODE kOk = 0x20;
constexpr tOBEX_RSP_CODE kContinue = 0x10;
constexpr tOBEX_RSP_CODE kBadRequest = 0x40;
constexpr tOBEX_RSP_CODE kUnauthorized = 0x41;
constexpr tOBEX_RSP_CODE kForbidden = 0x43;
constexpr tOBEX_RSP_CODE kNotFound = 0x44;
constexpr tOBEX_RSP_CODE kNotAcceptable = 0x46;
constexpr tOBEX_RSP_CODE kInternalError = 0x50;
constexpr tOBEX_RSP_CODE kNotImplemented = 0x51;
constexpr tOBEX_RSP_CODE kUnavailable = 0x53;

// Application parameter tags.
constexpr UINT8 kOrder = 1;
constexpr UINT8 kSearchValue = 2;
constexpr UINT8 kSearchAttribute = 3;
constexpr UINT8 kMaxListCount = 4;
constexpr UINT8 kListStartOffset = 5;
constexpr UINT8 kFilter = 6;
constexpr UINT8 kFormat = 7;
constexpr UINT8 kPhonebookSize = 8;

// ---- The virtual folder tree -----------------------------------------------------------------------

struct Folder {
  Text name;
  // Repository number passed to pbap_get_repository; 0 marks a folder with no list of its own,
  // which here is the root and telecom.
  int value = 0;
  // Not owning. It stays valid when the unique_ptr to a folder is moved, because the Folder itself
  // does not move on the heap.
  Folder* parent = nullptr;
  std::vector<std::unique_ptr<Folder>> children;
  std::vector<std::pair<Text, int>> objects;
};

// Each list appears twice under telecom with the same number: as a folder for listings and single
// entries, and as a .vcf object for the whole book. So pb and pb.vcf both lead to repository 1.
std::unique_ptr<Folder> BuildTree() {
  auto root = std::make_unique<Folder>();
  auto telecom = std::make_unique<Folder>();
  telecom->name = u"telecom";
  telecom->parent = root.get();
  const std::pair<const char16_t*, int> lists[] = {{u"pb", 1}, {u"ich", 2}, {u"och", 3}, {u"mch", 4}, {u"cch", 5}};
  for (const auto& [name, value] : lists) {
    auto folder = std::make_unique<Folder>();
    folder->name = name;
    folder->value = value;
    folder->parent = telecom.get();
    telecom->children.push_back(std::move(folder));
    telecom->objects.emplace_back(Text(name) + u".vcf", value);
  }
  root->children.push_back(std::move(telecom));
  return root;
}

// Folds case for ASCII letters only; other characters must match exactly. The 0x80 test also keeps
// the argument of tolower within the range it accepts.
bool SameIgnoringCase(const Text& a, const Text& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] < 0x80 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
    const char16_t y = b[i] < 0x80 ? static_cast<char16_t>(std::tolower(b[i])) : b[i];
    if (x != y) return false;
  }
  return true;
}

// ---- The control block -----------------------------------------------------------------------------

struct tPBAP_SERVER_CB {
  tOBEX_HANDLE server;
  // 0 means no session. A nonzero session while the state is still PBAP_SRV_CLOSED is a connection
  // waiting for its authentication answer.
  tOBEX_HANDLE session;
  UINT16 session_id;
  // Bytes of body per GET response, derived from the peer's MTU in OnOpen. SendBlock also uses it
  // to recognise the last block.
  UINT16 block_size;
  UINT8 scn;
  PORT_HANDLE port;
  BD_ADDR peer;
  // The peer's current folder, pointing into the tree owned by g_root, so it must be reset
  // whenever that tree is replaced or freed.
  Folder* current;
  // File of the GET in progress; an empty path means there is none.
  tOPP_FILE result;
  UINT32 state;
};

// Only the BTU task touches these (see the header).
tPBAP_SERVER_CB cb;
std::unique_ptr<Folder> g_root;

// These three are atomic because the entry points use them directly, outside the work passed to
// OnBtu.
std::atomic<const tPBAP_SERVER_HOOKS*> g_hooks{nullptr};
std::atomic<bool> g_registered{false};
std::atomic<tOBEX_HANDLE> g_engine_server{0};

void OnBtu(const std::function<void()>& work) {
  const tPBAP_SERVER_HOOKS* hooks = g_hooks.load();
  ProfileOnBtu(hooks ? hooks->caller_holds_lock : nullptr, work, "PBAP");
}

std::string Narrow(const Text& text) { return platform::text::Utf16ToUtf8(text); }

// For a number outside the table the text sits in a per-thread buffer, valid only until the next
// such call on the same thread.
const char* StateName(UINT32 state) {
  static thread_local char bad[32];
  if (state < std::size(kStateNames)) return kStateNames[state];
  std::snprintf(bad, sizeof bad, "Bad state %u", static_cast<unsigned>(state));
  return bad;
}

void SetState(UINT32 next, const char* event) {
  if (cb.state == next) return;
  OPP_TRACE("PBAP: state change %s to %s on event %s", StateName(cb.state), StateName(next), event);
  cb.state = next;
}

void StateError(const char* what, const char* detail) {
  OPP_TRACE_ERROR("PBAP: State transition error in state '%s'.  %s %s", StateName(cb.state), what, detail);
}

// Closes the answer's file and deletes it: each GET's answer lives only as long as the GET.
void DropResult() {
  // Read before the file is closed. With an empty path nothing is deleted, so this can be called
  // whether or not a result exists.
  const bool had = cb.result.path[0] != 0;
  opp_close_file(&cb.result, FALSE);
  if (had) {
    BYTE error = 0;
    btDeleteFile(cb.result.path, &error);
  }
  opp_reset_file(&cb.result);
}

// Leaves the state, the peer, the folder and the result file alone; callers set the state and drop
// the result themselves.
void ClearSession() {
  cb.session = 0;
  cb.session_id = 0;
  cb.block_size = 0;
  cb.port = 0;
}

void ForceClose() {
  OPP_TRACE("PBAP: Forcing session 0x%08X closed to OBEX", static_cast<unsigned>(cb.session));
  // Copied first because ClearSession zeroes cb.session, and the engine must still be told which
  // session to close.
  const tOBEX_HANDLE session = cb.session;
  SetState(PBAP_SRV_CLOSED, "Force Session Closed");
  ClearSession();
  DropResult();
  OBEX_CloseCnf(cb.server, session, 1, kInternalError, nullptr);
}

// Takes the first handle seen in a callback as the server's own while the placeholder is in place,
// then tells whether the handle matches. A stopped server adopts nothing.
bool Adopt(tOBEX_HANDLE server) {
  if (cb.server == kPlaceholder && cb.state != PBAP_SRV_STOPPED) cb.server = server;
  return server == cb.server;
}

// The test against 0 matters: with no session open cb.session is 0 too, and a zero handle would
// otherwise match.
bool Ours(tOBEX_HANDLE server, tOBEX_HANDLE session) {
  return Adopt(server) && session == cb.session && session != 0;
}

// A request of a session that is not the current one: only that session is closed.
void RefuseStranger(tOBEX_HANDLE server, tOBEX_HANDLE session, const char* what) {
  OPP_TRACE_ERROR("PBAP: Rejecting %s from OBEX for unknown server/session 0x%08X/0x%08X", what,
                  static_cast<unsigned>(server), static_cast<unsigned>(session));
  OBEX_CloseCnf(server, session, 1, kInternalError, nullptr);
}

// ---- Connect ---------------------------------------------------------------------------------------

void Accept(tOBEX_HEADERS* answer_hdrs, const char* failure) {
  cb.port = OBEX_GetServerPortHandle(cb.server, cb.session);
  // Every accepted connection starts at the root, wherever the previous peer left off.
  cb.current = g_root.get();
  // Set before the engine is answered, so that ForceClose on a failed answer has the last word and
  // leaves the state closed.
  SetState(PBAP_SRV_OPEN, "Open Indication");
  const tOBEX_STATUS status = OBEX_OpenCnf(cb.server, cb.session, 0, kOk, kAcceptedMtu, answer_hdrs);
  if (status != OBEX_SUCCESS) {
    OPP_TRACE_ERROR(failure, status);
    ForceClose();
    return;
  }
  PSE_SkypeStartPBAPCollection();
}

// Ends a pending open. It frees the headers on every path that does not accept, and passes them on
// with the answer when it does. An answer for another event, or one that finds no pending session,
// changes nothing.
void AuthAnswer(UINT32 event, UINT8 answer, tOBEX_HEADERS* hdrs) {
  OPP_TRACE("PbapObexAuthRespCallback:  event = %d, auth = %d", static_cast<int>(event), answer);
  if (event != PBAP_AUTH_EVT_OPEN) {
    OPP_TRACE_ERROR("PbapObexAuthRespCallback: Received unexpected OBEX Authentication callback for event 0x%08X",
                    static_cast<unsigned>(event));
    OBEX_FreeHeaders(hdrs);
    return;
  }
  // The peer may have gone while the user was asked.
  if (cb.session == 0 || cb.state != PBAP_SRV_CLOSED) {
    // A pending open needs both a session and the closed state, so a second answer after the first
    // was handled also ends here.
    OBEX_FreeHeaders(hdrs);
    return;
  }
  if (answer == OAPP_AUTH_CANCEL) {
    OBEX_FreeHeaders(hdrs);
    OPP_TRACE("PbapObexAuthRespCallback:  Open failed due to OBEX Authorization cancelled by application");
    // Saved before ClearSession so the close still names the right session. The session is cleared
    // first, which lets a new open be considered.
    const tOBEX_HANDLE session = cb.session;
    SetState(PBAP_SRV_CLOSED, "Open Authorization Denied");
    ClearSession();
    OBEX_CloseCnf(cb.server, session, 1, kUnauthorized, nullptr);
    return;
  }
  Accept(hdrs, "PbapObexAuthRespCallback:  OBEX_OpenCnf failed due to %d error");
}

void HandleAuthChallenge(UINT32 event, const WCHAR* text, tOBEX_HEADERS* hdrs) {
  OPP_TRACE("PBAP Server::HandleAuthChallenge  event=%d", static_cast<int>(event));
  DEV_CLASS cls{};
  BD_NAME name{};
  const tPBAP_SERVER_HOOKS* hooks = g_hooks.load();
  if (!(hooks && hooks->find_device && hooks->find_device(cb.peer, cls, name))) {
    // Both buffers are wiped because the hook may have written part of them before failing. The
    // copy below takes 12 characters without a terminator and relies on these zeros to end the
    // name.
    std::memset(cls, 0, sizeof cls);
    std::memset(name, 0, sizeof name);
    std::memcpy(name, "UNKNOWN NAME", 12);
  }
  const UINT8 result = OAPP_HandleAuthChallenge(0, event, TRUE, cb.peer, cls, reinterpret_cast<const char*>(name),
                                                text, hdrs, PbapObexAuthRespCallback);
  if (result == OAPP_AUTH_NO_RECORD) {
    // Nobody will answer: the peer hears at once that the connection is refused.
    OPP_TRACE(
        "PBAP Server::HandleAuthChallenge Immediate call to PbapObexAuthRespCallback response = "
        "OAPP_OBEX_AUTH_CANCEL");
    // Called directly, as this already runs inside OnOpen. The headers are passed as null because
    // OnOpen still owns and frees them; passing them here would free them twice.
    AuthAnswer(event, OAPP_AUTH_CANCEL, nullptr);
  }
}

// Either refuses, accepts at once, or leaves the session pending for AuthAnswer. Fields of cb are
// filled before the decision because the authentication path reads the peer and session from
// there.
UINT32 OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* hdrs) {
  Adopt(server);
  // A second connection is turned away with the handles it came with, so the session already in
  // cb, open or pending, is not disturbed.
  if (cb.session != 0 || cb.state != PBAP_SRV_CLOSED || server != cb.server) {
    StateError("Open Event", "");
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, kUnavailable, 0, nullptr);
    return 0;
  }
  cb.session = session;
  cb.session_id = static_cast<UINT16>(session & 0xFFFF);
  // Keeps 32 bytes of each packet free of body data and never goes below 32. An MTU of 1024 gives
  // 992, 65 gives 33, and 64 or less gives 32.
  cb.block_size = static_cast<UINT16>(mtu > 64 ? mtu - 32 : 32);
  std::memset(cb.peer, 0, sizeof cb.peer);
  OBEX_GetServerSessionBdAddr(server, session, cb.peer);
  const bool challenged = hdrs && (hdrs->flags & OBEX_HF_AUTH_CHALLENGE) && hdrs->auth_challenge_count;
  // Without a challenge the device needs a stored HandsfreeCfg of 2. A peer that does challenge
  // skips this test and is decided by the authentication answer, whatever the stored value is.
  if (BtCfgGetDeviceDword(cb.peer, "HandsfreeCfg") != 2 && !challenged) {
    // The event is fired once per device: the flag is set to 1 here, so later refused attempts by
    // the same device stay silent as long as it keeps that value.
    if (BtCfgGetDeviceDword(cb.peer, "PopUpGenForAccessPIM") == 0) {
      BtCfgSetDeviceDword(cb.peer, "PopUpGenForAccessPIM", 1);
      HagFireStateChange(cb.peer, 100, PBAP_STATUS_NEEDS_AUTHORIZATION);
    }
    // Cleared before the refusal so that the next open does not find a session still occupying the
    // block.
    ClearSession();
    OPP_TRACE_ERROR("PBAP: open failed due to lack of Authorization");
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, kUnauthorized, 0, nullptr);
    return 0;
  }
  if (challenged) {
    HandleAuthChallenge(PBAP_AUTH_EVT_OPEN, nullptr, hdrs);
    OBEX_FreeHeaders(hdrs);
    return 0;
  }
  OBEX_FreeHeaders(hdrs);
  Accept(nullptr, "PBAP: open failed due to %d");
  return 0;
}

// ---- Request parsing ---------------------------------------------------------------------------------

struct ParsedName {
  Folder* folder = nullptr;
  int object = 0;  // the object's value, 0 for none
  bool has_handle = false;
  UINT32 handle = 0;
};

// A token that begins with one to eight hexadecimal digits gives a handle.
bool ParseHandle(const Text& token, UINT32* handle) {
  std::size_t digits = 0;
  UINT32 value = 0;
  for (char16_t c : token) {
    int v;
    if (c >= u'0' && c <= u'9') v = c - u'0';
    else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
    else break;
    // A ninth digit makes the token invalid instead of overflowing the 32 bits. Parsing stops at
    // the first other character, so 1a.vcf gives 26, and the output is left untouched on failure.
    if (++digits > 8) return false;
    value = value << 4 | static_cast<UINT32>(v);
  }
  if (digits == 0) return false;
  *handle = value;
  return true;
}

// Walks the name from the start folder, one token per level. From the root, telecom/pb.vcf gives
// folder telecom with object 1, and telecom/pb/1a.vcf gives folder pb with handle 26. On failure
// the folder in out may already have moved, so it must not be used.
bool pbap_parse_name(const Text& name, Folder* start, ParsedName* out) {
  *out = ParsedName{};
  out->folder = start;
  std::vector<Text> tokens;
  // Empty tokens are dropped, so leading, trailing and doubled slashes do not matter. An empty
  // name, or one of slashes alone, yields no tokens and succeeds with the start folder itself.
  for (std::size_t pos = 0; pos <= name.size();) {
    const std::size_t slash = std::min(name.find(u'/', pos), name.size());
    if (slash > pos) tokens.push_back(name.substr(pos, slash - pos));
    pos = slash + 1;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Text& token = tokens[i];
    Folder* child = nullptr;
    for (const auto& c : out->folder->children)
      if (SameIgnoringCase(c->name, token)) child = c.get();
    if (child) {
      out->folder = child;
      continue;
    }
    // Only the last token may be an object or a handle; anything before it must be a subfolder.
    if (i + 1 != tokens.size()) {
      OPP_TRACE_ERROR("PBAP: pbap_parse_name - Name has extra tokens");
      return false;
    }
    // Objects are tried before handles because some names begin with hexadecimal digits: in
    // telecom, cch.vcf would otherwise be read as handle 0xCC.
    for (const auto& [object, value] : out->folder->objects)
      if (SameIgnoringCase(object, token)) {
        out->object = value;
        return true;
      }
    if (ParseHandle(token, &out->handle)) {
      out->has_handle = true;
      return true;
    }
    return false;
  }
  return true;
}

// Stops at the stated length or at the first null, whichever comes first. A missing name and an
// empty one give the same result, which SETPATH takes as the root and a listing as the current
// folder.
Text NameOf(const tOBEX_HEADERS* hdrs) {
  if (!hdrs || !(hdrs->flags & OBEX_HF_NAME) || hdrs->p_name == nullptr) return {};
  const WCHAR* p = hdrs->p_name.get();
  std::size_t n = 0;
  while (n < hdrs->name_len && p[n]) ++n;
  return Text(p, n);
}

// Defaults for parameters the peer leaves out. The largest 16-bit count acts as no limit, since
// repository sizes are 16-bit as well.
struct Params {
  UINT8 order = PBAP_ORDER_INDEXED;
  std::string search;
  bool has_search = false;
  UINT8 attribute = PBAP_SEARCH_NAME;
  UINT16 max_count = 0xFFFF;
  UINT16 offset = 0;
  bool has_filter = false;
  ULONGLONG filter = 0;
  UINT8 format = 0;
};

// The position in the table is the bit number, so entries must not be reordered. A filter of 0x85
// has bits 0, 2 and 7 set and is traced as VERSION N TEL.
void TraceFilter(ULONGLONG filter) {
  static const char* const kBits[] = {"VERSION", "FN", "N", "PHOTO", "BDAY", "ADR", "LABEL", "TEL", "EMAIL",
                                      "MAILER", "TZ", "GEO", "TITLE", "ROLE", "LOGO", "AGENT", "ORG", "NOTE",
                                      "REV", "SOUND", "URL", "UID", "KEY", "NICKNAME", "CATEGORIES", "PROID",
                                      "CLASS", "SORTSTRING", "CALLDATETIME"};
  std::string names;
  for (std::size_t bit = 0; bit < std::size(kBits); ++bit)
    if (filter >> bit & 1) names += std::string(names.empty() ? "" : " ") + kBits[bit];
  if (filter >> 39 & 1) names += std::string(names.empty() ? "" : " ") + "PROPRIETARY_USED";
  OPP_TRACE("    Filter:             %s", names.c_str());
  OPP_TRACE("%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>(filter >> 56 & 0xFF),
            static_cast<unsigned>(filter >> 48 & 0xFF), static_cast<unsigned>(filter >> 40 & 0xFF),
            static_cast<unsigned>(filter >> 32 & 0xFF), static_cast<unsigned>(filter >> 24 & 0xFF),
            static_cast<unsigned>(filter >> 16 & 0xFF), static_cast<unsigned>(filter >> 8 & 0xFF),
            static_cast<unsigned>(filter & 0xFF));
}

// Reads the parameters of the request; stops early (returning false) as soon as a MaxListCount of 0
// has been read when stop_at_zero_count is set.
bool ReadParams(tOBEX_HEADERS* hdrs, Params& p, bool stop_at_zero_count) {
  // Missing parameters are not an error; the defaults stand and true is returned.
  if (!hdrs || !(hdrs->flags & OBEX_HF_APP_PARAMS)) return true;
  for (UINT32 i = 0; i < hdrs->app_param_count; ++i) {
    const tOBEX_TRIPLET* t = OBEX_GetAppParam(hdrs, i);
    if (!t) break;
    switch (t->tag) {
      case kOrder:
        p.order = static_cast<UINT8>(pbap_param_value(*t, 1));
        // An out-of-range value falls back to the default instead of failing the request; search
        // attribute and format are treated the same way.
        if (p.order >= 3) {
          OPP_TRACE_ERROR("PBAP: Order app param (%d) invalid.  Default to Indexed", p.order);
          p.order = PBAP_ORDER_INDEXED;
        }
        break;
      case kSearchValue:
        p.has_search = true;
        p.search.assign(t->p_value != nullptr ? reinterpret_cast<const char*>(t->p_value.get()) : "",
                        t->p_value != nullptr ? t->len : 0);
        // Cuts the text at its first null, since the sender may count the terminator. The bytes 41
        // 6E 6E 00 with length 4 become a string of length 3.
        p.search.resize(std::strlen(p.search.c_str()));
        break;
      case kSearchAttribute:
        p.attribute = static_cast<UINT8>(pbap_param_value(*t, 1));
        if (p.attribute >= 3) {
          OPP_TRACE_ERROR("PBAP: SearchAttribute app param (%d) invalid.  Default to Name", p.attribute);
          p.attribute = PBAP_SEARCH_NAME;
        }
        break;
      case kMaxListCount:
        p.max_count = static_cast<UINT16>(pbap_param_value(*t, 2));
        OPP_TRACE("    MaxListCount:       %d", p.max_count);
        // Parameters after the zero count are left unread, which is fine for a caller that will
        // only report the size.
        if (p.max_count == 0 && stop_at_zero_count) return false;
        break;
      case kListStartOffset:
        p.offset = static_cast<UINT16>(pbap_param_value(*t, 2));
        OPP_TRACE("    ListStartOffset:    %d", p.offset);
        break;
      case kFilter:
        p.has_filter = true;
        if (t->len != 8) OPP_TRACE_ERROR("PBAP: Filter app param length (%d) invalid", t->len);
        if (t->p_value == nullptr) {
          OPP_TRACE_ERROR("PBAP: Filter app param is NULL");
          p.filter = 0;
        } else {
          p.filter = pbap_param_value(*t, 8);
        }
        TraceFilter(p.filter);
        break;
      case kFormat:
        p.format = static_cast<UINT8>(pbap_param_value(*t, 1));
        if (p.format >= 2) {
          OPP_TRACE_ERROR("PBAP: Format app param (%d) invalid.  Default to 2.1", p.format);
          p.format = 0;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// ---- Answers -----------------------------------------------------------------------------------------

// What a parsed GET leads to.
struct GetOutcome {
  enum Kind { Refuse, Size, File } kind = Refuse;
  tOBEX_RSP_CODE rsp = kBadRequest;
  int repository = 0;
};

GetOutcome Refusal(tOBEX_RSP_CODE rsp) { return {GetOutcome::Refuse, rsp, 0}; }

// A new result file in the temporary folder, opened for writing.
bool CreateResult() {
  DropResult();
  LPWSTR path = opp_get_temp_filename();
  if (!path) return false;
  // Copies a fixed number of units, not just up to the terminator, so the returned buffer must be
  // at least that long. The next line guarantees a terminator in the copy.
  std::memcpy(cb.result.path, path, std::min<std::size_t>(OPP_PATH_UNITS, 260) * sizeof(WCHAR));
  cb.result.path[OPP_PATH_UNITS - 1] = 0;
  delete[] path;
  BYTE error = 0;
  if (!opp_open_file(&cb.result, u"wb", &error)) {
    DropResult();
    return false;
  }
  return true;
}

// Reopening moves from writing to reading, at the start of the file, where SendBlock begins. If it
// fails, the file is deleted.
bool ReopenResult() {
  opp_close_file(&cb.result, FALSE);
  BYTE error = 0;
  if (!opp_open_file(&cb.result, u"rb", &error)) {
    DropResult();
    return false;
  }
  return true;
}

// Writes the entries in indexed order and leaves the file open for reading. On false no result
// file remains, so the caller can simply refuse.
bool pbap_get_phonebook_as_file(int type, UINT16 offset, UINT16 count, UINT8 format, ULONGLONG filter) {
  CPbapRepository* repo = pbap_get_repository(type);
  if (!repo) return false;
  if (!CreateResult()) {
    OPP_TRACE_ERROR("PBAP: pbap_get_phonebook_as_file - unable to open file");
    return false;
  }
  repo->SetSort(PBAP_ORDER_INDEXED);
  const UINT16 size = repo->GetSize();
  // An offset equal to the size gives an empty file and success; one past it fails. With 10
  // entries, 10 is accepted and 11 refused. An empty repository accepts every offset.
  if (size != 0 && size < offset) {
    OPP_TRACE_ERROR("PBAP: pbap_get_phonebook_as_file - Invalid start offset %d (size=%d)", offset, size);
    DropResult();
    return false;
  }
  CContact contact;
  contact.SetFormat(format == 1 ? 1 : 0);
  // The repository and contact take the 64 filter bits as two halves; bit 39, for instance,
  // becomes bit 7 of the high one.
  const auto low = static_cast<UINT32>(filter);
  const auto high = static_cast<UINT32>(filter >> 32);
  for (UINT32 index = offset; index < size && count > 0; ++index) {
    UINT32 handle = 0;
    // Entries that cannot be read are skipped without using up the count, so the peer may still
    // receive as many as it asked for.
    if (!repo->GetHandle(static_cast<UINT16>(index), &handle)) continue;
    if (!repo->GetEntry(handle, &contact, low, high)) continue;
    OPP_TRACE("PBAP: pbap_get_phonebook_as_file handle=0x%x '%s' '%s'", static_cast<unsigned>(handle),
              contact.Get(PBAP_PROP_FN), contact.Get(PBAP_PROP_TEL));
    if (!contact.Write(cb.result.file, low, high)) {
      DropResult();
      return false;
    }
    --count;
  }
  return ReopenResult();
}

// A short write counts as a failure.
bool WriteText(const std::string& text) {
  return btWriteFile(text.data(), static_cast<DWORD>(text.size()), cb.result.file) == text.size();
}

bool pbap_get_listing_as_file(int type, UINT8 order, const char* search, UINT8 attribute, UINT16 offset,
                              UINT16 count) {
  CPbapRepository* repo = pbap_get_repository(type);
  if (!repo) return false;
  // Only these two properties are requested from the repository for matching contacts and building
  // the listing lines.
  const UINT32 mask = PBAP_FILTER_N | PBAP_FILTER_TEL;
  if (!CreateResult()) return false;
  // Set before handles are fetched by position, because the offset counts positions in the
  // requested order.
  repo->SetSort(order);
  const UINT16 size = repo->GetSize();
  if (size != 0 && size < offset) {
    DropResult();
    return false;
  }
  bool ok = WriteText(kPbapListingHead);
  CContact contact;
  for (UINT32 index = offset; ok && index < size && count > 0; ++index) {
    UINT32 handle = 0;
    if (!repo->GetHandle(static_cast<UINT16>(index), &handle)) {
      OPP_TRACE_ERROR("PBAP: pbap_get_listing_as_file() error getting handle");
      continue;
    }
    if (!repo->GetEntry(handle, &contact, mask, 0)) {
      OPP_TRACE_ERROR("PBAP: pbap_get_listing_as_file() error getting entry");
      continue;
    }
    // The offset counts all entries, the count only matches. With offset 2, count 1 and matches at
    // positions 1, 3 and 4, just position 3 is listed.
    if (!contact.Matches(search, attribute)) continue;
    ok = WriteText(PbapListingEntry(handle, contact));
    --count;
  }
  ok = ok && WriteText(kPbapListingTail);
  // A listing missing its tail or an entry is never sent; one failed write discards the whole
  // file.
  if (!ok) {
    DropResult();
    return false;
  }
  return ReopenResult();
}

bool pbap_get_entry_as_file(int type, UINT32 handle, UINT8 format, ULONGLONG filter) {
  CPbapRepository* repo = pbap_get_repository(type);
  if (!repo) return false;
  CContact contact;
  contact.SetFormat(format == 1 ? 1 : 0);
  // Fetched before the file is created, so an unknown handle leaves no temporary file behind.
  if (!repo->GetEntry(handle, &contact, static_cast<UINT32>(filter), static_cast<UINT32>(filter >> 32)))
    return false;
  if (!CreateResult()) return false;
  if (!contact.Write(cb.result.file, static_cast<UINT32>(filter), static_cast<UINT32>(filter >> 32))) {
    DropResult();
    return false;
  }
  return ReopenResult();
}

// A filter of 0 sent by the peer means every property, which differs from sending no filter, where
// the caller's fallback applies.
ULONGLONG EffectiveFilter(const Params& p, ULONGLONG fallback) {
  if (!p.has_filter) return fallback;
  return p.filter == 0 ? ~ULONGLONG{0} : p.filter;
}

GetOutcome PullPhoneBook(const Text& name, tOBEX_HEADERS* hdrs) {
  ParsedName parsed;
  // The name is tried from the root first, then from the current folder if that differs. After
  // SETPATH to telecom, both telecom/pb.vcf and pb.vcf therefore find object 1.
  if (!pbap_parse_name(name, g_root.get(), &parsed) &&
      (cb.current == g_root.get() || !pbap_parse_name(name, cb.current, &parsed))) {
    OPP_TRACE_ERROR("PBAP: Parsed name not mapped to virtual folder");
    return Refusal(kNotFound);
  }
  if (parsed.object == 0 || parsed.has_handle) {
    OPP_TRACE_ERROR("PBAP: Parsed object not valid for PullPhoneBook function");
    return Refusal(kBadRequest);
  }
  OPP_TRACE("  Function:  PullPhoneBook");
  OPP_TRACE("  Params:    (count=%d)", hdrs ? static_cast<int>(hdrs->app_param_count) : 0);
  Params p;
  if (!ReadParams(hdrs, p, true)) {
    OPP_TRACE("PBAP: MaxListCount is 0 - Getting number of phonebook entries");
    return {GetOutcome::Size, kOk, parsed.object};
  }
  ULONGLONG filter = EffectiveFilter(p, PBAP_FILTER_VERSION | PBAP_FILTER_N | PBAP_FILTER_TEL);
  // Format 1 gets FN in addition, even when the peer's own filter leaves it out.
  if (p.format == 1) filter |= PBAP_FILTER_FN;
  if (!pbap_get_phonebook_as_file(parsed.object, p.offset, p.max_count, p.format, filter))
    return Refusal(kNotAcceptable);
  return {GetOutcome::File, kOk, parsed.object};
}

GetOutcome PullvCardListing(const Text& name, tOBEX_HEADERS* hdrs) {
  ParsedName parsed;
  parsed.folder = cb.current;
  if (!name.empty()) {
    if (!pbap_parse_name(name, cb.current, &parsed)) {
      OPP_TRACE_ERROR("PBAP: Parsed name not mapped to virtual folder");
      return Refusal(kNotFound);
    }
    // A named folder must be a direct child of the current one: from the root, telecom/pb parses
    // but is refused here.
    if (parsed.object || parsed.has_handle || parsed.folder->parent != cb.current) {
      OPP_TRACE_ERROR("PBAP: Invalid folder value specified");
      return Refusal(kBadRequest);
    }
  }
  if (parsed.object || parsed.has_handle) {
    OPP_TRACE_ERROR("PBAP: Parsed object not valid for PullvCardListing function");
    return Refusal(kBadRequest);
  }
  OPP_TRACE("  Function:  PullvCardListing");
  OPP_TRACE("  Params:    (count=%d)", hdrs ? static_cast<int>(hdrs->app_param_count) : 0);
  Params p;
  if (!ReadParams(hdrs, p, true)) return {GetOutcome::Size, kOk, parsed.folder->value};
  if (!pbap_get_listing_as_file(parsed.folder->value, p.order, p.has_search ? p.search.c_str() : nullptr,
                                p.attribute, p.offset, p.max_count))
    return Refusal(kNotAcceptable);
  return {GetOutcome::File, kOk, parsed.folder->value};
}

GetOutcome PullvCardEntry(const Text& name, tOBEX_HEADERS* hdrs) {
  ParsedName parsed;
  // The handle must lie directly in the current folder, so pb/1.vcf requested from telecom is
  // refused although it parses.
  if (!pbap_parse_name(name, cb.current, &parsed) || parsed.folder != cb.current || !parsed.has_handle) {
    OPP_TRACE_ERROR("PBAP: vCard object handle not parsed from name");
    return Refusal(kBadRequest);
  }
  if (parsed.object) {
    OPP_TRACE_ERROR("PBAP: Parsed object not valid for PullvCardEntry function");
    return Refusal(kBadRequest);
  }
  OPP_TRACE("  Function:  PullvCardEntry");
  OPP_TRACE("  Params:    (count=%d)", hdrs ? static_cast<int>(hdrs->app_param_count) : 0);
  Params p;
  // A MaxListCount of 0 has no meaning for a single entry, so reading goes on past it and the
  // result need not be checked.
  ReadParams(hdrs, p, false);
  if (!pbap_get_entry_as_file(cb.current->value, parsed.handle, p.format, EffectiveFilter(p, ~ULONGLONG{0})))
    return Refusal(kNotAcceptable);
  return {GetOutcome::File, kOk, cb.current->value};
}

// Turns the first request of a GET into an outcome, with the Type header choosing the handler. It
// sends nothing itself; OnGet still owns the headers and answers.
GetOutcome ParseGet(tOBEX_HEADERS* hdrs) {
  DropResult();
  if (!hdrs) {
    OPP_TRACE_ERROR("PBAP: Bad GET Request - missing headers");
    return Refusal(kBadRequest);
  }
  if (!(hdrs->flags & OBEX_HF_TYPE) || hdrs->p_type == nullptr) {
    OPP_TRACE_ERROR("PBAP: Bad GET Request - missing 'Type' header");
    return Refusal(kBadRequest);
  }
  const Text name = NameOf(hdrs);
  if (TraceDetailOn(TRACE_MODULE_OBEX)) {
    const std::string type(reinterpret_cast<const char*>(hdrs->p_type.get()),
                           strnlen(reinterpret_cast<const char*>(hdrs->p_type.get()), hdrs->type_len));
    OPP_TRACE("  Type:      '%s'", type.c_str());
    OPP_TRACE("  Name:      '%s'", Narrow(name).c_str());
    OPP_TRACE("  Name Len:  %d", static_cast<int>(name.size()));
  }
  if (OBEX_CompareType(hdrs, "x-bt/phonebook") == 0) return PullPhoneBook(name, hdrs);
  if (OBEX_CompareType(hdrs, "x-bt/vcard-listing") == 0) return PullvCardListing(name, hdrs);
  if (OBEX_CompareType(hdrs, "x-bt/vcard") == 0) return PullvCardEntry(name, hdrs);
  OPP_TRACE_ERROR("PBAP: Rejecting GET Request unmatching 'Type' header");
  return Refusal(kBadRequest);
}

// The fifth argument is 0 only while more blocks follow. If the engine rejects the answer the
// whole session is closed, so callers must finish their own state changes before calling this.
void GetAnswer(UINT32 status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* hdrs) {
  if (OBEX_GetCnf(cb.server, cb.session, status, rsp, rsp == kContinue ? 0 : 1, hdrs) != OBEX_SUCCESS) ForceClose();
}

void SizeAnswer(int type) {
  CPbapRepository* repo = pbap_get_repository(type);
  if (!repo) {
    GetAnswer(1, kNotImplemented, nullptr);
    return;
  }
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  // Each step yields null if the one before it failed, so a single check of value covers all three
  // allocations.
  tOBEX_TRIPLET* t = h ? OBEX_AddAppParam(h) : nullptr;
  auto* value = t ? static_cast<BYTE*>(OBEX_AllocBuf(2)) : nullptr;
  if (!value) {
    OBEX_FreeHeaders(h);
    OPP_TRACE_ERROR("PBAP: Error allocating OBEX headers");
    GetAnswer(1, kUnavailable, nullptr);
    return;
  }
  const UINT16 size = repo->GetSize();
  // High byte first: a size of 300 is sent as 01 2C.
  value[0] = static_cast<BYTE>(size >> 8);
  value[1] = static_cast<BYTE>(size & 0xFF);
  h->flags |= OBEX_HF_APP_PARAMS;
  t->tag = kPhonebookSize;
  t->len = 2;
  t->p_value = value;
  OPP_TRACE("    PhonebookSize:      %d", size);
  GetAnswer(0, kOk, h);
}

// Fails the GET but keeps the session. The state is set before answering, since GetAnswer may
// close the session and that result must not be overwritten.
void AbnormalGet() {
  DropResult();
  SetState(PBAP_SRV_OPEN, "Abnormal GET Termination");
  GetAnswer(1, kInternalError, nullptr);
}

// Sends the next part of the result file. Used both for the first block and for each following
// GET, with the position kept by the open file.
void SendBlock() {
  tOBEX_HEADERS* hdrs = OBEX_AllocHeaders();
  if (!hdrs) {
    OPP_TRACE_ERROR("PBAP: Cannot allocate buffer for OBEX headers");
    AbnormalGet();
    return;
  }
  BYTE* buffer = nullptr;
  UINT16 room = 0;
  WORD read = 0;
  const int status = opp_read_file(&cb.result, cb.block_size, &buffer, &room, &read);
  OPP_TRACE("PBAP: GET read %d bytes, body=%p, ioStatus=%d", read, static_cast<void*>(buffer), status);
  if (status == OPP_READ_ERROR) {
    // The buffer has not been attached to the headers yet, so it must be freed on its own.
    if (buffer) OBEX_FreeBuf(buffer);
    OBEX_FreeHeaders(hdrs);
    OPP_TRACE_ERROR("PBAP: Error reading file %s", Narrow(cb.result.path).c_str());
    AbnormalGet();
    return;
  }
  // A short read marks the end. If the size is an exact multiple, an empty block closes the
  // transfer: 1984 bytes at 992 per block go out as 992, 992 and 0.
  const bool last = read < cb.block_size;
  OBEX_SetBodyAt(hdrs, buffer, room, read, last);
  if (last) {
    // The last bytes are already in the buffer, so the file can go before the answer is sent.
    DropResult();
    SetState(PBAP_SRV_OPEN, "Get Done");
  }
  GetAnswer(0, last ? kOk : kContinue, hdrs);
}

UINT32 OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* hdrs) {
  if (!Ours(server, session)) {
    OBEX_FreeHeaders(hdrs);
    RefuseStranger(server, session, "GET");
    return 0;
  }
  switch (cb.state) {
    case PBAP_SRV_OPEN: {
      const GetOutcome outcome = ParseGet(hdrs);
      // Freed only now, as the handlers read name and parameters from the headers; the outcome
      // keeps no pointer into them.
      OBEX_FreeHeaders(hdrs);
      if (outcome.kind == GetOutcome::Refuse) {
        GetAnswer(1, outcome.rsp, nullptr);
      } else if (outcome.kind == GetOutcome::Size) {
        SizeAnswer(outcome.repository);
      } else {
        SetState(PBAP_SRV_GET, "GET Indication");
        SendBlock();
      }
      return 0;
    }
    case PBAP_SRV_GET:
      // A repeated GET only asks for the next block, so its headers are not looked at.
      OBEX_FreeHeaders(hdrs);
      SendBlock();
      return 0;
    default:
      // Reached when the session matches but is not open yet, as while an authentication answer is
      // pending.
      OPP_TRACE_ERROR("PBAP: Rejecting GET from OBEX while in state '%s'", StateName(cb.state));
      OBEX_FreeHeaders(hdrs);
      ForceClose();
      return 0;
  }
}

// ---- SETPATH, PUT, create, delete, abort, close -------------------------------------------------------

UINT32 OnSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 backup, UINT8 create, tOBEX_HEADERS* hdrs) {
  OPP_TRACE("PBAP: SetPath Event");
  // Relies on the stopped and closed states being numbered below open. Past this point cb.current
  // is set, because Accept assigned it.
  if (!Ours(server, session) || cb.state < PBAP_SRV_OPEN) {
    OBEX_FreeHeaders(hdrs);
    RefuseStranger(server, session, "SETPATH");
    return 0;
  }
  // Copied out before the headers holding it are freed.
  const Text name = NameOf(hdrs);
  OBEX_FreeHeaders(hdrs);
  tOBEX_RSP_CODE rsp = kOk;
  // Going up ignores any name sent along, and at the root it is refused.
  if (backup) {
    if (cb.current->parent) {
      cb.current = cb.current->parent;
      OPP_TRACE("PBAP: SETPATH to <..> OK");
    } else {
      OPP_TRACE_ERROR("PBAP: Can't SETPATH up 1 level - no parent");
      rsp = kNotAcceptable;
    }
  } else if (create) {
    OPP_TRACE_ERROR("PBAP: Can't SETPATH - a flag was not set");
    rsp = kNotAcceptable;
  } else if (name.empty()) {
    cb.current = g_root.get();
    OPP_TRACE("PBAP: SETPATH to <root> OK");
  } else {
    ParsedName parsed;
    // The last condition rules out a name made of slashes alone, which parses successfully but
    // leads nowhere.
    const bool found = pbap_parse_name(name, cb.current, &parsed) && !parsed.object && !parsed.has_handle &&
                       parsed.folder != cb.current;
    // One level per request: from the root, telecom is accepted while telecom/pb exists but is not
    // acceptable.
    if (found && parsed.folder->parent == cb.current) {
      cb.current = parsed.folder;
      OPP_TRACE("PBAP: SETPATH to '%s' OK", Narrow(name).c_str());
    } else if (found) {
      OPP_TRACE_ERROR("PBAP: Can't SETPATH more than 1 level");
      rsp = kNotAcceptable;
    } else {
      OPP_TRACE_ERROR("PBAP: Can't SETPATH to '%s' - not found", Narrow(name).c_str());
      rsp = kNotFound;
    }
  }
  if (OBEX_SetpathCnf(server, session, rsp == kOk ? 0 : 1, rsp, nullptr) != OBEX_SUCCESS) ForceClose();
  return 0;
}

UINT32 OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* hdrs) {
  OBEX_FreeHeaders(hdrs);
  // Answered with the caller's own handles and without touching cb, so a PUT from whichever
  // session changes nothing here.
  OBEX_PutCnf(server, session, 1, kBadRequest, nullptr);
  return 0;
}

// Creates and deletes: the phone book is read only.
template <tOBEX_STATUS (*Cnf)(tOBEX_HANDLE, tOBEX_HANDLE, UINT32, tOBEX_RSP_CODE, tOBEX_HEADERS*)>
UINT32 Forbidden(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  OBEX_FreeHeaders(hdrs);
  Cnf(server, session, 1, kForbidden, nullptr);
  return 0;
}

UINT32 OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  OPP_TRACE("PBAP: Abort Event");
  OBEX_FreeHeaders(hdrs);
  if (Ours(server, session) && cb.state == PBAP_SRV_GET) {
    DropResult();
    OBEX_AbortCnf(server, session, 0, kOk, nullptr);
    SetState(PBAP_SRV_OPEN, "Abort Event");
    return 0;
  }
  if (!Ours(server, session) || cb.state != PBAP_SRV_OPEN) StateError("Abort Event", "");
  // The abort is confirmed with success even when no GET was running; an idle open session is not
  // treated as an error.
  OBEX_AbortCnf(server, session, 0, kOk, nullptr);
  return 0;
}

UINT32 OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  OPP_TRACE("PBAP: Connection close event for session 0x%08X", static_cast<unsigned>(session));
  OBEX_FreeHeaders(hdrs);
  // Only the current session's close ends the session: a refused second peer's close changes
  // nothing of the first.
  const bool current = Adopt(server) && session == cb.session && session != 0;
  // The folder pointer is left as it is, since Accept resets it for the next peer. Clearing the
  // repositories keeps this session's data from reaching the following one.
  if (current && cb.state != PBAP_SRV_STOPPED) {
    ClearSession();
    DropResult();
    pbap_clear_repositories();
    SetState(PBAP_SRV_CLOSED, "Close Indication");
  }
  OBEX_CloseCnf(server, session, 0, kOk, nullptr);
  // Uses the flag computed before ClearSession; comparing with cb.session at this point would no
  // longer match.
  if (current) BtSkypePBAPClearCollection();
  return 0;
}

// Filled by position, so the order must follow the fields of the callback structure.
const tOBEX_SERVER_CALLBACKS kCallbacks = {OnOpen,  OnSetpath, OnPut,   Forbidden<OBEX_CreateCnf>, Forbidden<OBEX_DeleteCnf>,
                                           OnGet,   OnAbort,   OnClose};

}  // namespace

// ---- Entry points ------------------------------------------------------------------------------------

ULONGLONG pbap_param_value(const tOBEX_TRIPLET& param, UINT32 width) {
  ULONGLONG value = 0;
  for (UINT32 i = 0; i < width; ++i) {
    const BYTE b = i < param.len && param.p_value != nullptr ? param.p_value.get()[i] : 0;
    value = value << 8 | b;
  }
  return value;
}

// Only the pointer is kept, so the structure must outlive its use by the server.
void PbapServerSetHooks(const tPBAP_SERVER_HOOKS* hooks) { g_hooks.store(hooks); }

void PBAP_StartServer(UINT8 scn) {
  bool expected = false;
  // Only the first caller proceeds; further starts return at once until a close or a failed
  // registration resets the flag.
  if (!g_registered.compare_exchange_strong(expected, true)) return;
  OnBtu([scn] {
    // Must come before cb is overwritten, or the path of a leftover file would be lost and the
    // file never deleted.
    DropResult();
    cb = tPBAP_SERVER_CB{};
    opp_reset_file(&cb.result);
    g_root = BuildTree();
    cb.current = g_root.get();
    cb.server = kPlaceholder;
    cb.scn = scn;
    cb.state = PBAP_SRV_CLOSED;
  });
  const tOBEX_TARGET target = {sizeof kPbapTarget, kPbapTarget};
  tOBEX_HANDLE handle = 0;
  const tOBEX_STATUS status = OBEX_ServerRegister(TRUE, &target, scn, &kCallbacks, &handle);
  if (status == OBEX_SUCCESS) {
    OPP_TRACE("OBEX PBAP:  Listening for connection");
    g_engine_server.store(handle);
    OnBtu([handle] {
      // Skipped when a callback has already supplied the handle through Adopt.
      if (cb.server == kPlaceholder) cb.server = handle;
      SetState(PBAP_SRV_CLOSED, "Server startup");
    });
  } else {
    OPP_TRACE_ERROR("OBEX PBAP:  OBEX registration failed;  error %d", status);
    // Lets a later start try again.
    g_registered.store(false);
    OnBtu([] {
      cb.state = PBAP_SRV_STOPPED;
      cb.server = 0;
      cb.scn = 0;
    });
  }
  OPP_TRACE("PBAP_StartServer() status %d (%s);  server handle %lx", status,
            status == OBEX_SUCCESS ? "success" : "failure", static_cast<unsigned long>(handle));
}

void PBAP_Server_Close() {
  // Taking the handle out in one step means that of several closes only one unregisters it.
  const tOBEX_HANDLE engine = g_engine_server.exchange(0);
  OPP_TRACE("PBAP Server Close:  handle %lx", static_cast<unsigned long>(engine));
  if (engine) OBEX_ServerUnregister(engine);
  g_registered.store(false);
  OnBtu([] {
    SetState(PBAP_SRV_STOPPED, "OBEX Deregistration");
    DropResult();
    cb.server = 0;
    ClearSession();
    cb.scn = 0;
    // Cleared along with the tree it points into. Handlers use it only in the open or GET state,
    // which the stopped state set above excludes.
    cb.current = nullptr;
    g_root.reset();
    pbap_clear_repositories();
  });
  OPP_TRACE("PBAP_Server_Close():  status %d (%s)", 0, "success");
}

void PBAP_GetSupportedRepositories(UINT8* repositories) {
  if (repositories) *repositories = 1;
}

tPBAP_SERVER_STATE PBAP_GetState() {
  UINT32 state = 0;
  // The work writes to a local by reference, so it has to be finished by the time OnBtu returns.
  OnBtu([&] { state = cb.state; });
  OPP_TRACE("PBAP_GetState():  state=%s (%d)", StateName(state), static_cast<int>(state));
  return static_cast<tPBAP_SERVER_STATE>(state);
}

void PbapObexAuthRespCallback(UINT32, UINT32 event, UINT8 answer, tOBEX_HEADERS* p_hdrs, const BYTE*) {
  // Captures by value, so the work does not depend on this call's parameters still existing.
  // AuthAnswer then takes over the headers.
  OnBtu([=] { AuthAnswer(event, answer, p_hdrs); });
}

}  // namespace tarnwell
