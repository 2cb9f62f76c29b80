/*
 * Answers a peer's OBEX folder browsing requests: connect, PUT, create, delete, GET, folder
 * listing, SETPATH, abort and close. The engine calls the On... handlers, which check the request,
 * put the session in a pending state and ask the application through Raise. Its answer, returned
 * at once or delivered later by FtpSrv_Authorize, goes to the matching ...Answer function, which
 * does the work and sends the confirm. The server record and its session slots are shared under
 * one mutex, which is released around application calls, so the session must be checked again
 * afterwards. FtpSrv_Open must succeed before indications are accepted.
 */
#include "tarnwell/ftp/ftp_server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/config/peer_names.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/ftp/ftp_folder.h"
#include "tarnwell/ftp/ftp_listing.h"
#include "tarnwell/ftp/ftp_trace.h"
#include "tarnwell/ftp/ftp_types.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/oapp_auth.h"
#include "tarnwell/stack/obex/obex_headers.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {

namespace {

using Text = std::u16string;

// Indexed directly by the numeric session state, so the order here must follow the FTP_SRV_ state
// values. StateName covers numbers past the end.
constexpr const char* kStateNames[] = {"FTP Closed",
                                       "FTP Open Pending",
                                       "FTP Open",
                                       "FTP Get Pending",
                                       "FTP Get",
                                       "FTP Get Done Pending",
                                       "FTP Put Pending",
                                       "FTP Put Empty Pending",
                                       "FTP Put",
                                       "FTP Put Done Pending",
                                       "FTP Delete Pending",
                                       "FTP Change Directory Pending",
                                       "FTP Change Directory Create Pending",
                                       "FTP Folder Listing Pending",
                                       "FTP Folder Listing",
                                       "FTP Folder Listing Done Pending",
                                       "FTP Close Pending"};

// The authentication event of a CONNECT's challenge (no challenge of our own: the link's
// security level authenticates the peer).
constexpr UINT32 kAuthEvent = 0x60001;
constexpr UINT32 kMaxNameCount = 256;  // characters with the terminator
// Size asked for first when a listing packet is built. When that block cannot be had,
// SendListingBlock falls back to a pool-2 buffer and uses that buffer's own size.
constexpr UINT32 kListingBuffer = 64000;
constexpr UINT16 kMaxFileBlock = 63940;  // what one pool-3 buffer carries of a file
// Floor for the peer's packet size. SendFileBlock subtracts 11 from it in unsigned arithmetic, so
// a size below 11 would wrap to a huge number; with the floor the smallest file block is 255 - 11
// = 244 bytes.
constexpr UINT16 kMinMtu = 255;

// Passed around by value, so that a copy outlives Clear and stays steady while the lock is
// released.
struct Peer {
  BD_ADDR addr;
  DEV_CLASS cls;
  BD_NAME name;
};

// One connection. The slot is chosen by the low 16 bits of the session handle, and the full handle
// is stored to tell a current session from an earlier one in the same slot.
struct tFTP_SRV_SESSION {
  UINT8 in_use;
  UINT32 state;
  tOBEX_HANDLE handle;
  UINT16 index;
  // Request headers owned by the session while an answer is awaited. Whoever uses them takes them
  // with std::exchange, so that Clear cannot free them a second time.
  tOBEX_HEADERS* kept;
  UINT8 final;
  Peer peer;
  tFTP_FOLDER_CTX folder;
  UINT16 tx_mtu;
  // Where the next listing block starts. Zero after a block has been built means the listing is
  // complete.
  UINT32 cursor;
  UINT32 part;  // bytes of the cursor's entry already sent
  // This and the two deny flags are copied from the service settings at connect, so a changed
  // setting applies from the next connection on.
  DWORD format;
  DWORD deny_hidden;
  DWORD deny_read_only;
  // Set by OnAbort while the application still owes an answer; FtpSrv_Authorize then discards that
  // answer and returns the session to open.
  UINT8 abort_pending;
  // Whether the SETPATH in progress may create the folder. It is stored because SetpathAnswer can
  // run long after the request came in.
  UINT8 create;
  // Count of completed PUTs, reported together with last_file when the peer disconnects.
  UINT32 files;
  WCHAR last_file[FTP_PATH_UNITS];
  UINT8 digest_known;
  BYTE digest[16];
};

// The single server. While in_use is 0, or when the handle differs from server, Lookup turns
// indications away. A null p_cback means that requests are authorized without asking.
struct tFTP_SRV_CB {
  UINT8 in_use;
  tOBEX_HANDLE server;
  UINT16 mtu;
  UINT8 scn;
  tFTP_SERVER_CBACK p_cback;
  tFTP_SRV_SESSION sessions[FTP_SRV_MAX_SESSIONS];
};

// Not recursive: a thread that holds it and enters one of the handlers, or an entry point that
// takes the lock, would block on itself. Application callbacks and hook notices therefore run with
// it released.
std::mutex g_mutex;
tFTP_SRV_CB cb;  // under g_mutex
// Atomic because FindDevice reads it without the mutex. Just the pointer is stored, and queued
// notices call through it later, so the table must outlive its use by the server.
std::atomic<const tFTP_SERVER_HOOKS*> g_hooks{nullptr};

// The server's lock, with what must run once it is released (the service's notices).
class Locked {
 public:
  Locked() : lock_(g_mutex) {}
  // Queued notices run here, after the unlock, when no call to Outside has flushed them earlier.
  ~Locked() { Release(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // The work runs without the lock and possibly after the session was cleared, so it must capture
  // values, not references into a session.
  void Later(std::function<void()> work) { later_.push_back(std::move(work)); }
  // Runs the work without the lock (the notices first), then takes the lock again.
  template <class Work>
  void Outside(Work&& work) {
    // From here until the lock is taken again, other threads may answer, close or replace the
    // session. A session reference still points at a valid slot, since the slots are a fixed
    // array, but the caller must confirm with Still that it holds the same session in the same
    // state.
    Release();
    work();
    lock_.lock();
  }

 private:
  void Release() {
    // The ownership test is needed because unlocking a unique_lock that does not hold its mutex
    // throws, which could arise if work passed to Outside threw before the lock was retaken.
    if (lock_.owns_lock()) lock_.unlock();
    std::vector<std::function<void()>> later;
    // Swapping the queue into a local empties later_ before anything runs, so a later Release
    // cannot repeat the same notices. They run in the order in which they were queued.
    later.swap(later_);
    for (auto& work : later) work();
  }
  std::unique_lock<std::mutex> lock_;
  std::vector<std::function<void()>> later_;
};

// ---- Small helpers ---------------------------------------------------------------------------------

std::size_t Len(const WCHAR* text) { return text ? platform::text::WideLength(text) : 0; }

// Cuts the text to fit and always terminates it; null text gives an empty string. Capacity must be
// at least 1, because capacity - 1 would wrap for 0.
void Copy(WCHAR* out, std::size_t capacity, const WCHAR* text) {
  const std::size_t n = std::min(Len(text), capacity - 1);
  if (n) std::memcpy(out, text, n * sizeof(WCHAR));
  out[n] = 0;
}

const char* StateName(UINT32 state) { return state < std::size(kStateNames) ? kStateNames[state] : "Bad state"; }

const char* Narrow(const WCHAR* text) { return TraceWideToNarrow(text ? text : u""); }

// Comparing the whole handle is what exposes a reused slot. Handles 0x00020002 and 0x00030002 both
// map to slot 2, but just the one stored there counts as alive.
bool Alive(const tFTP_SRV_SESSION& s, tOBEX_HANDLE handle) { return s.in_use && s.handle == handle && handle != 0; }

// The test to make after the lock was released: it fails if the session ended, the slot was
// reused, or somebody else has already moved the request on.
bool Still(const tFTP_SRV_SESSION& s, tOBEX_HANDLE handle, UINT32 state) {
  return Alive(s, handle) && s.state == state;
}

// The index is checked against the slot count before the array is touched, since a handle may
// carry any value in its low 16 bits. Quiet suppresses the trace for callers that expect misses.
tFTP_SRV_SESSION* Find(tOBEX_HANDLE session, bool quiet = false) {
  const UINT32 index = session & 0xFFFF;
  if (session != 0 && index < FTP_SRV_MAX_SESSIONS && Alive(cb.sessions[index], session)) return &cb.sessions[index];
  if (!quiet) FTP_TRACE_ERROR("FTP:  Cannot find server session for session 0x%08X", static_cast<unsigned>(session));
  return nullptr;
}

// The session of an indication; null for another server or an unknown session.
tFTP_SRV_SESSION* Lookup(tOBEX_HANDLE server, tOBEX_HANDLE session) {
  // FtpSrv_Close resets the record before it unregisters from the engine, so an indication that
  // arrives in between is stopped here.
  if (!cb.in_use || server != cb.server) {
    FTP_TRACE_ERROR("FTP:  Ignoring event for unknown server with handle 0x%08X", static_cast<unsigned>(server));
    return nullptr;
  }
  return Find(session);
}

// Setting the state the session already has does nothing, so repeated calls produce no duplicate
// trace or notice. Hook notices are queued rather than called, because the lock is held here.
void SetState(Locked& lock, tFTP_SRV_SESSION& s, UINT32 state, const char* label) {
  if (s.state == state) return;
  FTP_TRACE("FTP Server:  state change %s to %s on event %s", StateName(s.state), StateName(state), label);
  s.state = state;
  const tFTP_SERVER_HOOKS* hooks = g_hooks.load();
  if (!hooks) return;
  // The handle, peer and port are captured by value: callers often clear the slot right after
  // this, before the notice runs. For the same reason the port is looked up now, not inside the
  // notice.
  const tOBEX_HANDLE handle = s.handle;
  if (state == FTP_SRV_CLOSED && hooks->session_closed) lock.Later([hooks, handle] { hooks->session_closed(handle); });
  if (state == FTP_SRV_OPEN_PENDING && hooks->session_open) {
    const PORT_HANDLE port = OBEX_GetServerPortHandle(cb.server, handle);
    Peer peer = s.peer;
    lock.Later([hooks, handle, peer, port] { hooks->session_open(handle, peer.addr, port); });
  }
}

// Asks the application, without the lock; AUTHORIZED without an application.
tOAPP_AUTHORIZATION Raise(Locked& lock, const Peer& peer, UINT32 event, UINT32 value, const WCHAR* path) {
  // Callback, peer, path and answer are kept in locals because the session may be cleared by
  // another thread during the call. The path in particular may point straight into the session's
  // buffer. Without an application the function returns before Outside, so the lock is not
  // released and queued notices wait.
  const tFTP_SERVER_CBACK p_cback = cb.p_cback;
  if (!p_cback) return OAPP_AUTHORIZED;
  const Peer copy = peer;
  const bool has_path = path != nullptr;
  const Text text = has_path ? Text(path) : Text();
  tOAPP_AUTHORIZATION answer = OAPP_AUTHORIZED;
  lock.Outside([&] { answer = p_cback(event, copy.addr, copy.cls, copy.name, value, has_path ? text.c_str() : nullptr); });
  return answer;
}

using AnswerFn = void (*)(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name);

// The request waits in the state while the application is asked about the object path; unless
// the answer comes later, it is applied at once (while the state still holds).
void AskThenAnswer(Locked& lock, tFTP_SRV_SESSION& s, UINT32 state, const char* label, UINT32 event, AnswerFn answer) {
  // The pending state is set before the application is asked, so an FtpSrv_Authorize call made
  // from inside the callback, or from another thread, already finds the state it expects. Such a
  // call moves the state on; Still then fails and the returned value is dropped instead of being
  // applied twice.
  const tOBEX_HANDLE handle = s.handle;
  SetState(lock, s, state, label);
  const tOAPP_AUTHORIZATION given = Raise(lock, s.peer, event, handle, Text(s.folder.path).c_str());
  // The name is null because a returned answer cannot carry a replacement path or a refusal text;
  // FtpSrv_Authorize can supply one.
  if (Still(s, handle, state) && given != OAPP_PENDING) answer(lock, s, given, nullptr);
}

// Attaches the text as a Description (a set is made when none is given); without a buffer the
// set goes unchanged (null when it was made here).
tOBEX_HEADERS* FtpSrv_SetDescription(tOBEX_HEADERS* hdrs, const WCHAR* text) {
  if (!text) return hdrs;
  const bool made = hdrs == nullptr;
  if (made) hdrs = OBEX_AllocHeaders();
  if (!hdrs) return nullptr;
  // Capped so that the byte count fits the UINT16 passed below: 0x7FFF units are 65534 bytes,
  // while 0x8000 units would be 65536 and become 0.
  const std::size_t units = std::min<std::size_t>(Len(text) + 1, 0x7FFF);
  auto* value = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(units * sizeof(WCHAR))));
  if (!value) {
    if (made) OBEX_FreeHeaders(hdrs);
    return made ? nullptr : hdrs;
  }
  std::memcpy(value, text, (units - 1) * sizeof(WCHAR));
  value[units - 1] = 0;
  // A Description already in the set is freed first; overwriting the pointer would leak its
  // buffer.
  if ((hdrs->flags & OBEX_HF_DESCRIPTION) && hdrs->p_description != nullptr) OBEX_FreeBuf(hdrs->p_description.get());
  hdrs->flags |= OBEX_HF_DESCRIPTION;
  hdrs->p_description = value;
  // The length is in 16-bit units and includes the terminator: "File name too long" has 18
  // characters, so it is stored as 19 units in a 38-byte buffer.
  hdrs->description_len = static_cast<UINT32>(units);
  return hdrs;
}

// Null text gives null headers, and so does a lack of buffers. In both cases the refusal still
// goes out, just without an explanation.
tOBEX_HEADERS* Reason(const WCHAR* text) { return FtpSrv_SetDescription(nullptr, text); }

// ---- Ending a session --------------------------------------------------------------------------------

void Clear(tFTP_SRV_SESSION& s) {
  // File and headers must be released before the slot is overwritten, as their only references are
  // in it. Clear sends no answer and queues no notice; callers that want the session_closed notice
  // set the closed state first, while the handle is still there.
  FTP_CloseFile(&s.folder, TRUE);
  OBEX_FreeHeaders(s.kept);
  s = tFTP_SRV_SESSION{};
}

// Ends the session on this side without sending the peer anything. The peer and handle are saved
// before Clear, and the close event is raised once the slot is free, so the application's return
// value has no effect. After this call the reference must not be used as the old session.
void Drop(Locked& lock, tFTP_SRV_SESSION& s) {
  const tOBEX_HANDLE handle = s.handle;
  FTP_TRACE("FTP:  Forcing session 0x%08X closed", static_cast<unsigned>(handle));
  SetState(lock, s, FTP_SRV_CLOSED, "Force Session Closed");
  const Peer peer = s.peer;
  Clear(s);
  Raise(lock, peer, FTP_SRV_EVT_CLOSE, handle, nullptr);
}

// Drop with a confirm sent first, while the slot still holds the handle the confirm needs. The
// caller's reference is stale afterwards, as with Drop.
void ForceClose(Locked& lock, tFTP_SRV_SESSION& s) {
  OBEX_CloseCnf(cb.server, s.handle, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
  Drop(lock, s);
}

// ---- Names and paths ---------------------------------------------------------------------------------

enum NameCheck { NAME_OK, NAME_MISSING, NAME_TOO_LONG, NAME_BAD };

// The Name header's text (up to its first zero).
Text NameOf(const tOBEX_HEADERS* hdrs) {
  // A missing Name gives empty text. PUT, GET, create and delete refuse that, whereas a listing
  // takes it as the current folder and SETPATH as the shared root. The result is a copy, so the
  // headers may be freed right away.
  if (!hdrs || !(hdrs->flags & OBEX_HF_NAME) || hdrs->p_name == nullptr) return {};
  const WCHAR* name = hdrs->p_name.get();
  std::size_t n = 0;
  while (n < hdrs->name_len && name[n]) ++n;
  return Text(name, n);
}

// Length is tested before content. With the limit of 256 including the terminator, a name of 255
// characters passes on and one of 256 is too long.
NameCheck CheckName(const Text& name) {
  if (name.empty()) return NAME_MISSING;
  if (name.size() + 1 > kMaxNameCount) return NAME_TOO_LONG;
  return btIsPlainFileName(std::u16string_view(name)) ? NAME_OK : NAME_BAD;
}

// path = the current folder joined with the name.
void JoinCurrent(tFTP_SRV_SESSION& s, const Text& name) {
  // Rewrites path, the object the present request is about, and leaves current, the folder being
  // browsed, as it was. Current moves when SetpathAnswer succeeds.
  Copy(s.folder.path, FTP_PATH_UNITS, s.folder.current);
  btAppendPath(s.folder.path, FTP_PATH_UNITS, name.c_str());
  s.folder.path_len = static_cast<DWORD>(Len(s.folder.path));
}

// Tested after the application has answered, because its answer may replace the path. File
// operations and delete pass false, so the shared folder itself cannot be their object; SETPATH
// and listing accept it.
bool Inside(const tFTP_SRV_SESSION& s, const WCHAR* path, bool root_itself = true) {
  if (FTP_IsInsideRoot(s.folder.root, path, root_itself ? TRUE : FALSE)) return true;
  FTP_TRACE_ERROR("FTP:  Refusing %s: not inside the shared folder %s", Narrow(path), Narrow(s.folder.root));
  return false;
}

tOBEX_RSP_CODE OpenFailure(BYTE error) {
  switch (error) {
    case BT_FILE_IN_USE: return OBEX_RSP_DATABASE_LOCKED;
    case BT_FILE_ACCESS_DENIED: return OBEX_RSP_UNAUTHORIZED;
    case BT_FILE_TOO_MANY_OPEN:
    case BT_FILE_NO_SPACE: return OBEX_RSP_SERVICE_UNAVAILABLE;
    case BT_FILE_PATH_TOO_LONG: return 0x4E;
    // Errors without a case of their own are reported to the peer as not found.
    default: return OBEX_RSP_NOT_FOUND;
  }
}

using ConfirmFn = tOBEX_STATUS (*)(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT32 status, tOBEX_RSP_CODE rsp,
                                   tOBEX_HEADERS* hdrs);

// The session of a request that only an idle session takes (create, delete, SETPATH), with the
// request's Name; the headers are released. Null when the request was refused (unknown or
// closed session) or the session force-closed (busy with another request).
tFTP_SRV_SESSION* IdleSession(Locked& lock, tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs,
                              ConfirmFn confirm, Text* name) {
  tFTP_SRV_SESSION* s = Lookup(server, session);
  *name = NameOf(hdrs);
  // The Name was copied out just before, so the headers can go here once for the three outcomes
  // below.
  OBEX_FreeHeaders(hdrs);
  if (!s || s->state == FTP_SRV_CLOSED) {
    confirm(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return nullptr;
  }
  // The state tells that an earlier request is unfinished. Two requests would share the same path
  // and pending state, so the session is ended instead of queueing the second. Null tells the
  // caller that the peer has been answered and that no confirm may follow.
  if (s->state != FTP_SRV_OPEN) {
    ForceClose(lock, *s);
    return nullptr;
  }
  return s;
}

// ---- Connect ---------------------------------------------------------------------------------------

tOBEX_STATUS FTP_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_RSP_CODE rsp, UINT16 mtu,
                         tOBEX_HEADERS* hdrs) {
  auto* who = static_cast<BYTE*>(GKI_getpoolbuf(0));
  // The result that stands if no pool buffer is available. The headers are either handed to
  // GOEP_OpenCnf or freed here, so the caller must not use them after either outcome.
  tOBEX_STATUS status = OBEX_ERR_RESOURCES;
  if (who) {
    std::memcpy(who, FTP_FOLDER_BROWSING_TARGET, sizeof FTP_FOLDER_BROWSING_TARGET);
    status = GOEP_OpenCnf(server, session, rsp, who, sizeof FTP_FOLDER_BROWSING_TARGET, mtu, hdrs);
  } else {
    OBEX_FreeHeaders(hdrs);
  }
  FTP_TRACE("FTP:  Open Cnf returns %s", OBEX_ErrText(status));
  return status;
}

void Accept(Locked& lock, tFTP_SRV_SESSION& s, tOBEX_HEADERS* hdrs) {
  // The lock stays held across the state change and the confirm, so a request that the peer sends
  // right after the confirm finds the session open.
  SetState(lock, s, FTP_SRV_OPEN, "Open Authorization");
  const tOBEX_STATUS status = FTP_OpenCnf(cb.server, s.handle, OBEX_RSP_OK, cb.mtu, hdrs);
  if (status != OBEX_SUCCESS) {
    FTP_TRACE_ERROR("FTP:  open failed due to %d response from OBEX", static_cast<int>(status));
    ForceClose(lock, s);
  }
}

// Turns down a CONNECT that has not been accepted. Unlike Drop it raises no close event; the
// session_closed notice is still queued by the state change. Clear frees the CONNECT's headers if
// they are still kept.
void RefuseOpen(Locked& lock, tFTP_SRV_SESSION& s, tOBEX_RSP_CODE rsp, const WCHAR* text) {
  const tOBEX_HANDLE handle = s.handle;
  SetState(lock, s, FTP_SRV_CLOSED, "Open Authorization Denied");
  OBEX_CloseCnf(cb.server, handle, 1, rsp, Reason(text));
  Clear(s);
}

std::optional<Peer> FindDevice(const BD_ADDR addr);

void AuthAnswer(UINT32 owner, UINT32 event, UINT8 kind, tOBEX_HEADERS* hdrs, const BYTE* digest);

// The CONNECT's challenge goes to the authentication layer, without the lock.
void Challenge(Locked& lock, tFTP_SRV_SESSION& s) {
  // What the unlocked part needs is copied first, and the session is not touched again after it.
  // The lock has to be off because AuthAnswer takes it itself and is also called directly below.
  const tOBEX_HANDLE handle = s.handle;
  const UINT8 forget = s.digest_known;
  Peer peer = s.peer;
  // Taking the headers out of the session makes this function their owner; a session cleared
  // meanwhile cannot free them, and they are freed at the end of the unlocked part.
  tOBEX_HEADERS* hdrs = std::exchange(s.kept, nullptr);
  lock.Outside([&] {
    if (const auto found = FindDevice(peer.addr)) {
      peer = *found;
    } else {
      std::memset(peer.cls, 0, sizeof peer.cls);
      std::memset(peer.name, 0, sizeof peer.name);
      // The buffer was zeroed just above and one byte is held back, so the name is terminated
      // whatever its length.
      std::strncpy(reinterpret_cast<char*>(peer.name), "UNKNOWN NAME", sizeof peer.name - 1);
    }
    const UINT8 result = OAPP_HandleAuthChallenge(handle, kAuthEvent, forget, peer.addr, peer.cls,
                                                  reinterpret_cast<const char*>(peer.name), nullptr, hdrs, AuthAnswer);
    // With no record to answer the challenge, it is handled like a cancellation: AuthAnswer
    // refuses the CONNECT as unauthorized.
    if (result == OAPP_AUTH_NO_RECORD) AuthAnswer(handle, kAuthEvent, OAPP_AUTH_CANCEL, nullptr, nullptr);
    OBEX_FreeHeaders(hdrs);
  });
}

// For an authorization, name replaces the configured shared folder; for a denial it is the
// explanation sent to the peer. A pending answer changes nothing.
void OpenAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  if (answer == OAPP_AUTHORIZED) {
    if (name) FTP_InitFolderContext(&s.folder, name);
    // Tested after a possible replacement, so the folder from the application has to pass the same
    // check as the configured one.
    if (!FTP_IsUsableRoot(s.folder.root)) {
      FTP_TRACE_ERROR("FTP:  open refused: the shared folder '%s' is not a full path", Narrow(s.folder.root));
      RefuseOpen(lock, s, OBEX_RSP_SERVICE_UNAVAILABLE, nullptr);
      return;
    }
    // The session stays in the open-pending state while the challenge is worked on; AuthAnswer
    // finishes the CONNECT from there.
    if (s.kept && (s.kept->flags & OBEX_HF_AUTH_CHALLENGE)) {
      Challenge(lock, s);
      return;
    }
    Accept(lock, s, std::exchange(s.kept, nullptr));
  } else if (answer == OAPP_DENIED) {
    FTP_TRACE("FTP:  open failed due to reject by application");
    RefuseOpen(lock, s, OBEX_RSP_SERVICE_UNAVAILABLE, name);
  }
}

void AuthAnswer(UINT32 owner, UINT32 event, UINT8 kind, tOBEX_HEADERS* hdrs, const BYTE* digest) {
  // Entered without the lock, from the authentication layer or from Challenge. The owner is a
  // session handle and is looked up afresh, as the session may be gone by now. The headers belong
  // to this function and are freed on each path that does not pass them to Accept.
  Locked lock;
  tFTP_SRV_SESSION* s = Find(owner);
  if (!s) {
    OBEX_FreeHeaders(hdrs);
    return;
  }
  s->digest_known = digest ? 1 : 0;
  if (digest) std::memcpy(s->digest, digest, sizeof s->digest);
  // An answer for another event, or one that comes after the CONNECT was settled, still updates
  // the stored digest but does not open or refuse anything.
  if (event != kAuthEvent || s->state != FTP_SRV_OPEN_PENDING) {
    OBEX_FreeHeaders(hdrs);
    return;
  }
  if (kind != OAPP_AUTH_CANCEL) {
    Accept(lock, *s, hdrs);
    return;
  }
  FTP_TRACE("FTP:  open failed due to OBEX Authorization cancelled by application");
  OBEX_FreeHeaders(hdrs);
  RefuseOpen(lock, *s, OBEX_RSP_UNAUTHORIZED, nullptr);
}

std::optional<Peer> FindDevice(const BD_ADDR addr) {
  const tFTP_SERVER_HOOKS* hooks = g_hooks.load();
  // Returns nothing when there are no hooks or the device is unknown; callers then go on with the
  // address they already have. Call it without g_mutex.
  Peer peer{};
  std::memcpy(peer.addr, addr, sizeof peer.addr);
  if (!hooks || !hooks->find_device || !hooks->find_device(addr, peer.cls, peer.name)) return std::nullopt;
  // Ends the name even if the hook filled the whole field.
  peer.name[sizeof peer.name - 1] = 0;
  return peer;
}

Text RootSetting(CBTFTPServiceCfg& cfg) {
  WCHAR root[FTP_FOLDER_UNITS] = {};
  if (!cfg.m_root.empty())
    MultiByteToWideChar(CP_ACP, 0, cfg.m_root.c_str(), -1, root, static_cast<int>(FTP_FOLDER_UNITS - 1));
  // The conversion does not promise a terminator when the setting is too long for the buffer. It
  // is given one unit less than the array holds, and that last unit is set to zero here. An empty
  // setting gives empty text.
  root[FTP_FOLDER_UNITS - 1] = 0;
  return root;
}

UINT32 OnOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* hdrs) {
  // The device records are read before the lock is taken: they live behind the hub's lock.
  Peer peer{};
  OBEX_GetServerSessionBdAddr(server, session, peer.addr);
  if (const auto found = FindDevice(peer.addr)) peer = *found;
  CBTFTPServiceCfg cfg;
  cfg.Read();
  Locked lock;
  const UINT32 index = session & 0xFFFF;
  // The slot index comes from the engine's handle and is checked before it selects an array
  // element.
  if (!cb.in_use || server != cb.server || index >= FTP_SRV_MAX_SESSIONS) {
    FTP_TRACE_ERROR("FTP:  Rejecting open indication for unknown server");
    OBEX_FreeHeaders(hdrs);
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, 0, nullptr);
    return 0;
  }
  tFTP_SRV_SESSION& s = cb.sessions[index];
  if (s.in_use) {
    // The stale session goes, and the new CONNECT is refused: the engine keeps it waiting for
    // an answer otherwise.
    FTP_TRACE_ERROR("FTP:  Received open indication for session already open");
    OBEX_FreeHeaders(hdrs);
    ForceClose(lock, s);
    OBEX_OpenCnf(server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, 0, nullptr);
    return 0;
  }
  s = tFTP_SRV_SESSION{};
  s.in_use = 1;
  s.handle = session;
  s.index = static_cast<UINT16>(index);
  // From here on the session owns the CONNECT's headers, until they are sent, passed to the
  // challenge or freed by Clear.
  s.kept = hdrs;
  s.tx_mtu = std::max(mtu, kMinMtu);
  s.peer = peer;
  s.format = cfg.m_flistFormat;
  s.deny_hidden = cfg.m_denyHiddenAccess;
  s.deny_read_only = cfg.m_denyReadOnlyAccess;
  FTP_InitFolderContext(&s.folder, RootSetting(cfg).c_str());
  // Handle and peer must be filled in by now, since the state change captures them for the
  // session_open notice. That notice runs before the application receives the open event, because
  // Raise flushes the queue first.
  SetState(lock, s, FTP_SRV_OPEN_PENDING, "Open Indication");
  const tOAPP_AUTHORIZATION answer = Raise(lock, s.peer, FTP_SRV_EVT_OPEN, session, nullptr);
  if (Still(s, session, FTP_SRV_OPEN_PENDING) && answer != OAPP_PENDING) OpenAnswer(lock, s, answer, nullptr);
  return 0;
}

// ---- PUT and create ----------------------------------------------------------------------------------

void PutRefuse(tFTP_SRV_SESSION& s, tOBEX_RSP_CODE rsp, const WCHAR* text) {
  // Refuses one request and leaves the session in place; callers have it in the open state, so the
  // peer can try something else.
  OBEX_PutCnf(cb.server, s.handle, 1, rsp, Reason(text));
}

// Also used for GET, listing and create answers. If the confirm could not be sent there is no
// point in sending another, so the session is dropped without one. It may be cleared on return,
// which is why callers copy the peer and path beforehand.
void PutAnswerSent(Locked& lock, tFTP_SRV_SESSION& s, tOBEX_STATUS sent) {
  if (sent != OBEX_SUCCESS) Drop(lock, s);
}

void WriteBlock(Locked& lock, tFTP_SRV_SESSION& s) {
  const tOBEX_HANDLE handle = s.handle;
  tOBEX_HEADERS* hdrs = std::exchange(s.kept, nullptr);
  // The body is optional: a packet may carry just headers, for instance a first PUT with the name
  // alone. It then skips the write and is answered like the others.
  if (hdrs && (hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && hdrs->p_body != nullptr && hdrs->body_len) {
    FTP_TRACE("FTP Server:  writing block of %d bytes", static_cast<int>(hdrs->body_len));
    if (!FTP_WriteFile(&s.folder, hdrs->p_body.get(), hdrs->body_len)) {
      OBEX_FreeHeaders(hdrs);
      // The path is saved before the file is closed, so the done event can still name the file.
      const Text path = s.folder.path;
      FTP_CloseFile(&s.folder, TRUE);
      SetState(lock, s, FTP_SRV_OPEN, "File Write Failed");
      PutAnswerSent(lock, s, OBEX_PutCnf(cb.server, handle, 1, OBEX_RSP_DATABASE_FULL, nullptr));
      Raise(lock, s.peer, FTP_SRV_EVT_PUT_DONE, handle, path.c_str());
      return;
    }
  }
  OBEX_FreeHeaders(hdrs);
  // More packets follow. The state stays FTP_SRV_PUT and the file stays open, so OnPut brings the
  // next packet straight back here.
  if (!s.final) {
    PutAnswerSent(lock, s, OBEX_PutCnf(cb.server, handle, 0, OBEX_RSP_CONTINUE, nullptr));
    return;
  }
  // Path and byte count are read while the file is still open, because closing may reset the
  // folder context.
  const Text path = s.folder.path;
  const DWORD bytes = s.folder.bytes_done;
  ++s.files;
  Copy(s.last_file, FTP_PATH_UNITS, path.c_str());
  FTP_CloseFile(&s.folder, FALSE);
  FTP_TRACE("FTP:  Wrote out file %s of %d bytes", Narrow(path.c_str()), static_cast<int>(bytes));
  SetState(lock, s, FTP_SRV_OPEN, "Last PUT Event");
  // Copied because a failed confirm drops the session and empties the slot before the done event
  // is raised.
  const Peer peer = s.peer;
  PutAnswerSent(lock, s, OBEX_PutCnf(cb.server, handle, 0, OBEX_RSP_OK, nullptr));
  Raise(lock, peer, FTP_SRV_EVT_PUT_DONE, handle, path.c_str());
}

void PutAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  const tOBEX_HANDLE handle = s.handle;
  if (answer == OAPP_AUTHORIZED) {
    SetState(lock, s, FTP_SRV_PUT, "Put Authorization");
    // The application may send the upload elsewhere. The replacement is made before the checks so
    // that they apply to the path that will really be opened.
    if (name) Copy(s.folder.path, FTP_PATH_UNITS, name);
    // Zero stands for no refusal so far. The checks run in order, and the file is opened for
    // writing after both have passed, so a refused request does not touch an existing file.
    tOBEX_RSP_CODE code = 0;
    BYTE error = 0;
    if ((s.deny_read_only && btIsReadOnly(s.folder.path)) || !Inside(s, s.folder.path, false))
      code = OBEX_RSP_UNAUTHORIZED;
    else if (!FTP_OpenFile(&s.folder, s.folder.path, u"wb", &error))
      code = OpenFailure(error);
    if (code == 0) {
      // The first packet, held in kept since OnPut, may already contain data, and it is written
      // now. A transfer that fits in one packet is finished by this call.
      WriteBlock(lock, s);
      return;
    }
    FTP_TRACE_ERROR("FTP:  Could not open file %s for writing!", Narrow(s.folder.path));
    OBEX_FreeHeaders(std::exchange(s.kept, nullptr));
    const Text path = s.folder.path;
    const Peer peer = s.peer;
    // Back to open before the refusal is sent, so the peer may start another request. The
    // application gets the done event although nothing was written, so it can end whatever it
    // began on authorization.
    SetState(lock, s, FTP_SRV_OPEN, "File Open Failed");
    PutRefuse(s, code, u"Cannot open file for writing");
    Raise(lock, peer, FTP_SRV_EVT_PUT_DONE, handle, path.c_str());
  } else if (answer == OAPP_DENIED) {
    OBEX_FreeHeaders(std::exchange(s.kept, nullptr));
    SetState(lock, s, FTP_SRV_OPEN, "Put Denied");
    // On a denial, name is not a path but the text sent to the peer as Description.
    PutRefuse(s, OBEX_RSP_UNAUTHORIZED, name);
  } else if (answer != OAPP_PENDING) {
    FTP_TRACE_ERROR("FTP:  Invalid authorization response from application");
    OBEX_FreeHeaders(std::exchange(s.kept, nullptr));
    ForceClose(lock, s);
  }
}

UINT32 OnPut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* hdrs) {
  Locked lock;
  tFTP_SRV_SESSION* s = Lookup(server, session);
  if (!s || s->state == FTP_SRV_CLOSED) {
    OBEX_FreeHeaders(hdrs);
    OBEX_PutCnf(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return 0;
  }
  // Follow-up packets of an authorized PUT: the name is not checked again and the application is
  // not asked again.
  if (s->state == FTP_SRV_PUT) {
    s->kept = hdrs;
    s->final = final;
    WriteBlock(lock, *s);
    return 0;
  }
  // A PUT that arrives in the midst of another request is refused while the session is kept,
  // unlike a GET in the same position, which closes it.
  if (s->state != FTP_SRV_OPEN) {
    OBEX_FreeHeaders(hdrs);
    OBEX_PutCnf(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, nullptr);
    return 0;
  }
  const Text name = NameOf(hdrs);
  switch (CheckName(name)) {
    case NAME_MISSING: OBEX_FreeHeaders(hdrs); PutRefuse(*s, OBEX_RSP_UNAUTHORIZED, u"PUT must include file name"); return 0;
    case NAME_TOO_LONG: OBEX_FreeHeaders(hdrs); PutRefuse(*s, OBEX_RSP_UNAUTHORIZED, u"File name too long"); return 0;
    case NAME_BAD: OBEX_FreeHeaders(hdrs); PutRefuse(*s, OBEX_RSP_UNAUTHORIZED, u"File name cannot contain path"); return 0;
    case NAME_OK: break;
  }
  JoinCurrent(*s, name);
  // The packet is kept whole until the application answers, since its body must be the first thing
  // written to the file.
  s->kept = hdrs;
  s->final = final;
  AskThenAnswer(lock, *s, FTP_SRV_PUT_PENDING, "First Put Event", FTP_SRV_EVT_PUT, PutAnswer);
  return 0;
}

void CreateAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  OBEX_FreeHeaders(std::exchange(s.kept, nullptr));
  const tOBEX_HANDLE handle = s.handle;
  if (answer == OAPP_AUTHORIZED) {
    // A replacement path goes through the same checks as the joined one.
    if (name) Copy(s.folder.path, FTP_PATH_UNITS, name);
    tOBEX_RSP_CODE code = 0;
    if ((s.deny_read_only && btIsReadOnly(s.folder.path)) || !Inside(s, s.folder.path, false))
      code = OBEX_RSP_UNAUTHORIZED;
    else if (!FTP_OpenFile(&s.folder, s.folder.path, u"wb", nullptr))
      code = OBEX_RSP_NOT_FOUND;
    if (code != 0) {
      FTP_TRACE_ERROR("FTP:  Could not open file %s for writing!", Narrow(s.folder.path));
      SetState(lock, s, FTP_SRV_OPEN, "PUT Empty Failed");
      PutAnswerSent(lock, s, OBEX_CreateCnf(cb.server, handle, 1, code, Reason(u"Cannot open file for writing")));
      return;
    }
    const Text path = s.folder.path;
    // Opening for writing and closing again is the whole operation. A file made this way is not
    // added to the count of received files, and no done event is raised for it.
    FTP_CloseFile(&s.folder, FALSE);
    FTP_TRACE("FTP:  Created empty file %s", Narrow(path.c_str()));
    SetState(lock, s, FTP_SRV_OPEN, "PUT Empty Complete");
    PutAnswerSent(lock, s, OBEX_CreateCnf(cb.server, handle, 0, OBEX_RSP_OK, nullptr));
  } else if (answer == OAPP_DENIED) {
    SetState(lock, s, FTP_SRV_OPEN, "Put Empty Denied");
    PutAnswerSent(lock, s, OBEX_CreateCnf(cb.server, handle, 1, OBEX_RSP_UNAUTHORIZED, Reason(name)));
  } else if (answer != OAPP_PENDING) {
    ForceClose(lock, s);
  }
}

// ---- Delete ----------------------------------------------------------------------------------------

struct DeleteResult {
  // What DeleteAnswer needs to finish: the response code for the peer, the label for the state
  // trace and the status argument of the confirm. That status is 1 for refusals made before a
  // removal is tried, including an unknown type, and 0 once one was tried, with rsp telling how it
  // went.
  tOBEX_RSP_CODE rsp;
  const char* label;
  UINT32 failure;
};

DeleteResult Remove(tFTP_SRV_SESSION& s, const WCHAR* path) {
  // The read-only, hidden and shared-folder tests come before the file system is changed, and the
  // first one that fails decides the answer. They apply to folders and files alike.
  if (s.deny_read_only && btIsReadOnly(path)) return {OBEX_RSP_UNAUTHORIZED, "Delete failed - Read Only", 1};
  if (s.deny_hidden && btIsHiddenPath(path)) return {OBEX_RSP_UNAUTHORIZED, "Delete failed - Hidden", 1};
  if (!Inside(s, path, false)) return {OBEX_RSP_UNAUTHORIZED, "Delete failed - Outside the shared folder", 1};
  BYTE error = 0;
  if (btIsFolder(path)) {
    if (btRemoveFolder(path, &error)) return {OBEX_RSP_OK, "Delete Directory successful", 0};
    switch (error) {
      case 1: return {OBEX_RSP_DATABASE_LOCKED, "Delete Directory failed - Sharing", 0};
      case 2:
      case 9: return {OBEX_RSP_NOT_FOUND, "Delete Directory failed - Not Found", 0};
      case 3: return {OBEX_RSP_UNAUTHORIZED, "Delete Directory failed - Permissions", 0};
      case 10: return {0x4C, "Delete Directory failed - Not Empty", 0};
      case 11: return {0x4E, "Delete Directory failed - Path too large", 0};
      default: return {OBEX_RSP_INTERNAL_SERVER_ERROR, "Delete Directory failed - Other error", 0};
    }
  }
  if (btIsFile(path)) {
    if (btDeleteFile(path, &error)) return {OBEX_RSP_OK, "Delete File successful", 0};
    switch (error) {
      case 1: return {OBEX_RSP_DATABASE_LOCKED, "Delete File failed - Sharing", 0};
      case 2:
      case 9: return {OBEX_RSP_NOT_FOUND, "Delete File failed - Not Found", 0};
      case 3: return {OBEX_RSP_UNAUTHORIZED, "Delete File failed - Permissions", 0};
      case 11: return {0x4E, "Delete File failed - Path too large", 0};
      default: return {OBEX_RSP_INTERNAL_SERVER_ERROR, "Delete File failed - Other error", 0};
    }
  }
  // Reached when the path is neither a folder nor a file, which includes an object that no longer
  // exists.
  return {OBEX_RSP_NOT_FOUND, "Delete unknown type failed", 1};
}

void DeleteAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  const tOBEX_HANDLE handle = s.handle;
  if (answer == OAPP_AUTHORIZED) {
    const Text path = name ? Text(name) : Text(s.folder.path);
    // The removal is done first because its result supplies the label for the state change. A path
    // given by the application is used for this call alone and is not stored in the session.
    const DeleteResult result = Remove(s, path.c_str());
    SetState(lock, s, FTP_SRV_OPEN, result.label);
    OBEX_DeleteCnf(cb.server, handle, result.failure, result.rsp, nullptr);
  } else if (answer == OAPP_DENIED) {
    SetState(lock, s, FTP_SRV_OPEN, "Put Delete Denied");
    OBEX_DeleteCnf(cb.server, handle, 1, OBEX_RSP_UNAUTHORIZED, Reason(name));
  } else if (answer != OAPP_PENDING) {
    FTP_TRACE_ERROR("FTP:  How did we get here?");
    ForceClose(lock, s);
  }
}

// Create and delete share their checks; they differ in their confirm, state and answer.

UINT32 OnCreateOrDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs, bool create) {
  // Chosen up front so that a refusal in the shared checks answers the operation the peer asked
  // for.
  const ConfirmFn confirm = create ? OBEX_CreateCnf : OBEX_DeleteCnf;
  Locked lock;
  Text name;
  tFTP_SRV_SESSION* s = IdleSession(lock, server, session, hdrs, confirm, &name);
  if (!s) return 0;
  switch (CheckName(name)) {
    case NAME_MISSING: confirm(server, session, 1, OBEX_RSP_BAD_REQUEST, Reason(u"File name required")); return 0;
    case NAME_TOO_LONG:
      confirm(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, Reason(u"File name too long"));
      return 0;
    case NAME_BAD: confirm(server, session, 1, OBEX_RSP_BAD_REQUEST, Reason(u"File name cannot contain path")); return 0;
    case NAME_OK: break;
  }
  JoinCurrent(*s, name);
  if (create) {
    s->final = 1;
    AskThenAnswer(lock, *s, FTP_SRV_PUT_EMPTY_PENDING, "First Put Event", FTP_SRV_EVT_CREATE, CreateAnswer);
  } else {
    AskThenAnswer(lock, *s, FTP_SRV_DELETE_PENDING, "Delete Event", FTP_SRV_EVT_DELETE, DeleteAnswer);
  }
  return 0;
}

UINT32 OnCreate(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  return OnCreateOrDelete(server, session, hdrs, true);
}

UINT32 OnDelete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  return OnCreateOrDelete(server, session, hdrs, false);
}

// ---- GET of a file -----------------------------------------------------------------------------------

void GetRefuse(tFTP_SRV_SESSION& s, tOBEX_RSP_CODE rsp, const WCHAR* text) {
  OBEX_GetCnf(cb.server, s.handle, 1, rsp, 1, Reason(text));
}

// Sends one packet per GET. GetAnswer passes headers with length and time for the first packet;
// OnGet passes null for later ones, and a fresh set is made. The headers are freed or sent on each
// path after that.
void SendFileBlock(Locked& lock, tFTP_SRV_SESSION& s, tOBEX_HEADERS* hdrs) {
  const tOBEX_HANDLE handle = s.handle;
  if (!hdrs) hdrs = OBEX_AllocHeaders();
  if (!hdrs) {
    FTP_TRACE_ERROR("FTP:  Cannot get buffer");
    ForceClose(lock, s);
    return;
  }
  // Leaves 11 bytes of the packet free of file data and caps the rest. A packet size of 1024 gives
  // blocks of 1013 bytes; 65535 would give 65524 and is cut to 63940.
  const UINT16 block = static_cast<UINT16>(std::min<UINT32>(s.tx_mtu - 11u, kMaxFileBlock));
  BYTE* data = nullptr;
  UINT16 room = 0;
  UINT16 count = 0;
  const int read = FtpBtReadFile(&s.folder, block, &data, &room, &count);
  if (read == FTP_READ_ERROR) {
    FTP_TRACE_ERROR("FTP:  Read error on file %s", Narrow(s.folder.path));
    FTP_CloseFile(&s.folder, FALSE);
    OBEX_FreeHeaders(hdrs);
    ForceClose(lock, s);
    return;
  }
  // The state stays FTP_SRV_GET, so the peer's next GET continues from the current file position.
  if (read == FTP_READ_DATA) {
    OBEX_SetBodyAt(hdrs, data, room, count, FALSE);
    PutAnswerSent(lock, s, OBEX_GetCnf(cb.server, handle, 0, OBEX_RSP_CONTINUE, 1, hdrs));
    return;
  }
  // The end goes out in an empty packet of its own, when a read finds nothing more. With blocks of
  // 1013 bytes and reads that fill them, a 2000-byte file takes three answers: 1013 bytes, 987
  // bytes and the empty end.
  hdrs->flags |= OBEX_HF_END_OF_BODY;
  hdrs->body_len = 0;
  const Text path = s.folder.path;
  FTP_CloseFile(&s.folder, FALSE);
  SetState(lock, s, FTP_SRV_OPEN, "Final Get response");
  const Peer peer = s.peer;
  PutAnswerSent(lock, s, OBEX_GetCnf(cb.server, handle, 0, OBEX_RSP_OK, 1, hdrs));
  Raise(lock, peer, FTP_SRV_EVT_GET_DONE, handle, path.c_str());
}

void GetAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  const tOBEX_HANDLE handle = s.handle;
  const Peer peer = s.peer;
  if (answer == OAPP_AUTHORIZED) {
    // Set before the checks, so the refusals below move the state back to open themselves.
    SetState(lock, s, FTP_SRV_GET, "Get Authorization");
    if (name) Copy(s.folder.path, FTP_PATH_UNITS, name);
    const Text path = s.folder.path;
    BYTE error = 0;
    if ((s.deny_hidden && btIsHidden(s.folder.path)) || !Inside(s, s.folder.path, false)) {
      SetState(lock, s, FTP_SRV_OPEN, "Get Failed - Hidden File");
      GetRefuse(s, OBEX_RSP_UNAUTHORIZED, nullptr);
      // The done event follows refused and failed GETs too, so the application learns that the
      // request is over. The peer copied at the top is used because the lock is released during
      // the call.
      Raise(lock, peer, FTP_SRV_EVT_GET_DONE, handle, path.c_str());
      return;
    }
    if (!FTP_OpenFile(&s.folder, s.folder.path, u"rb", &error)) {
      FTP_TRACE_ERROR("FTP:  Could not open file %s for reading!", Narrow(path.c_str()));
      SetState(lock, s, FTP_SRV_OPEN, "Get Failed - Not Found");
      GetRefuse(s, OpenFailure(error), u"Cannot open file for reading");
      Raise(lock, peer, FTP_SRV_EVT_GET_DONE, handle, path.c_str());
      return;
    }
    tOBEX_HEADERS* hdrs = OBEX_AllocHeaders();
    if (!hdrs) {
      FTP_TRACE_ERROR("FTP:  Could not allocate OBEX headers");
      ForceClose(lock, s);
      return;
    }
    // Size and time travel with the first packet, before the peer has received the whole file.
    hdrs->flags |= OBEX_HF_LENGTH | OBEX_HF_TIME;
    hdrs->length = s.folder.size;
    hdrs->time = static_cast<UINT32>(s.folder.modified);
    hdrs->time_kind = OBEX_TIME_LOCAL;
    SendFileBlock(lock, s, hdrs);
  } else if (answer == OAPP_DENIED) {
    const Text path = s.folder.path;
    SetState(lock, s, FTP_SRV_OPEN, "Get Denied");
    GetRefuse(s, OBEX_RSP_UNAUTHORIZED, name);
    // A denied GET raises the done event as well, which a denied PUT does not.
    Raise(lock, peer, FTP_SRV_EVT_GET_DONE, handle, path.c_str());
  } else if (answer != OAPP_PENDING) {
    ForceClose(lock, s);
  }
}

// ---- Folder listing ----------------------------------------------------------------------------------

void SendListingBlock(Locked& lock, tFTP_SRV_SESSION& s) {
  const tOBEX_HANDLE handle = s.handle;
  tOBEX_HEADERS* hdrs = OBEX_AllocHeaders();
  // The listing is built where the packet carrying it goes out from.
  UINT16 room = 0;
  // Room is the space left free in front of the body. The listing is written behind it, and
  // OBEX_SetBodyAt is told the same offset, so the text need not be copied again.
  BYTE* body = OBEX_AllocBodyBlock(kListingBuffer, &room);
  UINT32 size = kListingBuffer;
  if (!body) {
    FTP_TRACE_ERROR("FTP:  Could not get desired buffer of %d bytes", static_cast<int>(kListingBuffer));
    body = static_cast<BYTE*>(GKI_getpoolbuf(2));
    // The size is taken from the buffer itself. A smaller buffer means less listing per packet,
    // and the cursor carries the remainder over to further GETs.
    size = body ? GKI_get_buf_size(body) : 0;
    FTP_TRACE_ERROR("FTP:  Trying to get fallback buffer of %d bytes", static_cast<int>(size));
  }
  // Either allocation may have failed alone, so whichever succeeded is released before the session
  // is closed.
  if (!hdrs || !body) {
    FTP_TRACE_ERROR("FTP:  Cannot get buffer to build folder listing");
    OBEX_FreeHeaders(hdrs);
    if (body) GKI_freebuf(body);
    ForceClose(lock, s);
    return;
  }
  // Done for each block, so it also covers a path the application supplied in its answer. The root
  // itself is allowed here.
  if (!Inside(s, s.folder.path)) {
    OBEX_FreeHeaders(hdrs);
    GKI_freebuf(body);
    SetState(lock, s, FTP_SRV_OPEN, "FList outside the shared folder");
    GetRefuse(s, OBEX_RSP_UNAUTHORIZED, nullptr);
    return;
  }
  const bool is_root = Len(s.folder.path) == Len(s.folder.root) &&
                       std::char_traits<WCHAR>::compare(s.folder.path, s.folder.root, Len(s.folder.root)) == 0;
  UINT32 length = 0;
  // Takes up at the cursor and returns the next one. Part remembers how much of an entry has been
  // sent, so an entry that does not fit may be split between two packets.
  s.cursor = FTP_BuildFolderListing(s.folder.path, is_root ? TRUE : FALSE, s.cursor, body + room, size, &length,
                                    s.format, &s.part);
  // No output at all is treated as a missing folder, and the session is closed instead of the peer
  // receiving an empty body.
  if (length == 0) {
    FTP_TRACE_ERROR("FTP:  Requested folder not found");
    OBEX_FreeHeaders(hdrs);
    GKI_freebuf(body);
    ForceClose(lock, s);
    return;
  }
  // The last argument marks the final block, which is the one that brought the cursor back to 0.
  OBEX_SetBodyAt(hdrs, body, room, length, s.cursor == 0);
  // More entries remain. The state stays FTP_SRV_LISTING, and OnGet sends the peer's next GET here
  // with the cursor as it stands.
  if (s.cursor != 0) {
    PutAnswerSent(lock, s, OBEX_GetCnf(cb.server, handle, 0, OBEX_RSP_CONTINUE, 1, hdrs));
    return;
  }
  const Text path = s.folder.path;
  const Peer peer = s.peer;
  if (cb.p_cback) SetState(lock, s, FTP_SRV_LISTING_DONE_PENDING, "Last FList Event");
  SetState(lock, s, FTP_SRV_OPEN, "Last FList Event");
  PutAnswerSent(lock, s, OBEX_GetCnf(cb.server, handle, 0, OBEX_RSP_OK, 1, hdrs));
  Raise(lock, peer, FTP_SRV_EVT_LISTING_DONE, handle, path.c_str());
}

void ListingAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  if (answer == OAPP_AUTHORIZED) {
    // The listing state marks the transfer as authorized, so follow-up GETs skip the application.
    // The shared-folder check is left to SendListingBlock.
    SetState(lock, s, FTP_SRV_LISTING, "FList Authorization");
    if (name) Copy(s.folder.path, FTP_PATH_UNITS, name);
    if (s.deny_hidden && btIsHidden(s.folder.path)) {
      FTP_TRACE("FTP:  flist failed - hidden folder");
      SetState(lock, s, FTP_SRV_OPEN, "FList for Hidden folder");
      GetRefuse(s, OBEX_RSP_UNAUTHORIZED, nullptr);
      return;
    }
    SendListingBlock(lock, s);
  } else if (answer == OAPP_DENIED) {
    SetState(lock, s, FTP_SRV_OPEN, "FList Denied");
    GetRefuse(s, OBEX_RSP_UNAUTHORIZED, name);
  } else if (answer != OAPP_PENDING) {
    ForceClose(lock, s);
  }
}

// A GET is a listing request when its type matches and it has neither object class nor application
// parameters. OnGet also treats a GET without these signs as one while a listing is running.
bool IsFolderRequest(const tOBEX_HEADERS* hdrs) {
  return hdrs && (hdrs->flags & OBEX_HF_TYPE) && hdrs->type_len != 0 && !(hdrs->flags & OBEX_HF_OBJECT_CLASS) &&
         !(hdrs->flags & OBEX_HF_APP_PARAMS) && OBEX_CompareType(hdrs, FTP_FOLDER_LISTING_TYPE) == 0;
}

void OnListingGet(Locked& lock, tFTP_SRV_SESSION& s, tOBEX_HEADERS* hdrs) {
  const Text name = NameOf(hdrs);
  OBEX_FreeHeaders(hdrs);
  // A listing request during some other operation ends the session, since both would use the same
  // path and state.
  if (s.state != FTP_SRV_OPEN && s.state != FTP_SRV_LISTING) {
    FTP_CloseFile(&s.folder, TRUE);
    ForceClose(lock, s);
    return;
  }
  // An empty name is valid here and means the current folder, so CheckName, which would call it
  // missing, is bypassed.
  const NameCheck check = name.empty() ? NAME_OK : CheckName(name);
  if (check == NAME_TOO_LONG || check == NAME_BAD) {
    // A refused name in the middle of a listing also ends that listing; otherwise the session
    // would go on waiting for follow-up GETs.
    if (s.state == FTP_SRV_LISTING) SetState(lock, s, FTP_SRV_OPEN, "FList name refused");
    GetRefuse(s, OBEX_RSP_BAD_REQUEST, check == NAME_TOO_LONG ? u"File name too long" : u"File name cannot contain path");
    return;
  }
  JoinCurrent(s, name);
  if (s.state == FTP_SRV_LISTING) {
    SendListingBlock(lock, s);
    return;
  }
  // Reset for a new listing alone. A continuing one has returned above, since it needs both values
  // from the previous block.
  s.cursor = 0;
  s.part = 0;
  AskThenAnswer(lock, s, FTP_SRV_LISTING_PENDING, "Folder List Start", FTP_SRV_EVT_LISTING, ListingAnswer);
}

UINT32 OnGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* hdrs) {
  Locked lock;
  tFTP_SRV_SESSION* s = Lookup(server, session);
  if (!s || s->state == FTP_SRV_CLOSED) {
    OBEX_FreeHeaders(hdrs);
    OBEX_GetCnf(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, 1, nullptr);
    return 0;
  }
  // Tested before the file cases, because a continuing listing may arrive without a type and would
  // otherwise be refused for its missing name.
  if (IsFolderRequest(hdrs) || s->state == FTP_SRV_LISTING) {
    OnListingGet(lock, *s, hdrs);
    return 0;
  }
  if (hdrs && (hdrs->flags & OBEX_HF_TYPE) && hdrs->p_type != nullptr) {
    std::string type(reinterpret_cast<const char*>(hdrs->p_type.get()), hdrs->type_len);
    // The header's length may include a terminator or padding, so the copy is cut at its first
    // zero before it is traced.
    type.resize(strnlen(type.c_str(), type.size()));
    FTP_TRACE("FTP:  Get TYPE included: '%s'", type.c_str());
  }
  if (s->state == FTP_SRV_GET) {
    OBEX_FreeHeaders(hdrs);
    // A further packet of a file that is already open; the request's own headers are not needed
    // for it.
    SendFileBlock(lock, *s, nullptr);
    return 0;
  }
  if (s->state != FTP_SRV_OPEN) {
    OBEX_FreeHeaders(hdrs);
    ForceClose(lock, *s);
    return 0;
  }
  const Text name = NameOf(hdrs);
  OBEX_FreeHeaders(hdrs);
  switch (CheckName(name)) {
    case NAME_MISSING: GetRefuse(*s, OBEX_RSP_BAD_REQUEST, u"GET must include file name"); return 0;
    case NAME_TOO_LONG: GetRefuse(*s, OBEX_RSP_BAD_REQUEST, u"File name too long"); return 0;
    case NAME_BAD: GetRefuse(*s, OBEX_RSP_BAD_REQUEST, u"File name cannot contain path"); return 0;
    case NAME_OK: break;
  }
  JoinCurrent(*s, name);
  AskThenAnswer(lock, *s, FTP_SRV_GET_PENDING, "First Get Event", FTP_SRV_EVT_GET, GetAnswer);
  return 0;
}

// ---- SETPATH -----------------------------------------------------------------------------------------

void SetpathAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  const tOBEX_HANDLE handle = s.handle;
  if (answer == OAPP_AUTHORIZED) {
    if (name) Copy(s.folder.path, FTP_PATH_UNITS, name);
    const WCHAR* target = s.folder.path;
    BYTE error = 0;
    tOBEX_RSP_CODE code = OBEX_RSP_OK;
    // The first condition that applies decides the code. A path from the application has already
    // replaced the joined one, so it meets the same tests.
    if ((s.deny_hidden && btIsHidden(target)) || !Inside(s, target)) {
      code = OBEX_RSP_UNAUTHORIZED;
    } else if (Len(target) >= FTP_FOLDER_UNITS) {
      code = OBEX_RSP_INTERNAL_SERVER_ERROR;
    } else if (!s.create) {
      code = btIsFolder(target) ? OBEX_RSP_OK : OBEX_RSP_NOT_FOUND;
    } else if (!btParentExists(target)) {
      code = OBEX_RSP_NOT_FOUND;
    } else if (btIsReadOnly(target)) {
      // With create set, an existing folder is simply entered. The read-only test comes before
      // that, so a read-only folder is refused even though it exists.
      code = OBEX_RSP_UNAUTHORIZED;
    } else if (btIsFolder(target)) {
      code = OBEX_RSP_OK;
    } else if (BtGetOsVersion() >= 4 && BtGetOsVersion() <= 6 && s.deny_read_only && btIsParentReadOnly(target)) {
      code = OBEX_RSP_UNAUTHORIZED;
    } else if (!btCreateFolder(target, &error)) {
      code = error == BT_FILE_NOT_FOUND ? OBEX_RSP_NOT_FOUND
             : error == BT_FILE_PATH_TOO_LONG ? 0x4E
                                              : OBEX_RSP_UNAUTHORIZED;
    }
    if (code == OBEX_RSP_OK) {
      // The session moves now, after the checks and a possible creation have succeeded. On failure
      // current keeps its value, and later names are still joined to the old folder.
      Copy(s.folder.current, FTP_FOLDER_UNITS, target);
      s.folder.current_len = static_cast<DWORD>(Len(s.folder.current));
      SetState(lock, s, FTP_SRV_OPEN, s.create ? "SetPath Create successful" : "SetPath successful");
      OBEX_SetpathCnf(cb.server, handle, 0, OBEX_RSP_OK, nullptr);
    } else {
      SetState(lock, s, FTP_SRV_OPEN, s.create ? "SetPath Create failed" : "SetPath failed");
      OBEX_SetpathCnf(cb.server, handle, 1, code, nullptr);
    }
  } else if (answer == OAPP_DENIED) {
    SetState(lock, s, FTP_SRV_OPEN, "SetPath Denied");
    OBEX_SetpathCnf(cb.server, handle, 1, OBEX_RSP_UNAUTHORIZED, Reason(name));
  } else if (answer != OAPP_PENDING) {
    FTP_TRACE_ERROR("FTP:  How did we get here?");
    ForceClose(lock, s);
  }
}

UINT32 OnSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 backup, UINT8 create, tOBEX_HEADERS* hdrs) {
  FTP_TRACE("FTP:  Set Path Event with backup %s and create %s", backup ? "TRUE" : "FALSE", create ? "TRUE" : "FALSE");
  Locked lock;
  Text name;
  tFTP_SRV_SESSION* s = IdleSession(lock, server, session, hdrs, OBEX_SetpathCnf, &name);
  if (!s) return 0;
  // The empty name, "." and ".." have meanings of their own below and are let through; other names
  // must be a single path component.
  if (!name.empty() && name != u"." && name != u".." && !btIsPlainFileName(std::u16string_view(name))) {
    OBEX_SetpathCnf(server, session, 1, OBEX_RSP_BAD_REQUEST, Reason(u"Path name cannot contain subdirectories"));
    return 0;
  }
  if (!backup && name != u"..") {
    if (name == u".") {
      // Staying in the current folder changes nothing, so it is confirmed without asking the
      // application.
      OBEX_SetpathCnf(server, session, 0, OBEX_RSP_OK, nullptr);
      return 0;
    }
    if (name.empty()) {
      Copy(s->folder.path, FTP_PATH_UNITS, s->folder.root);
    } else if (s->folder.current_len + name.size() + 1 > FTP_FOLDER_UNITS - 1) {
      OBEX_SetpathCnf(server, session, 1, OBEX_RSP_INTERNAL_SERVER_ERROR, Reason(u"Path name too long"));
      return 0;
    } else {
      JoinCurrent(*s, name);
    }
  } else {
    const bool at_root = Len(s->folder.current) == Len(s->folder.root) &&
                         std::char_traits<WCHAR>::compare(s->folder.current, s->folder.root, Len(s->folder.root)) == 0;
    // Going up from the shared folder is refused as not found, which keeps the session from
    // climbing out of it. Otherwise FTP_FolderBackup has to leave the parent in path, as the steps
    // below work from there.
    if (at_root || !FTP_FolderBackup(&s->folder)) {
      OBEX_SetpathCnf(server, session, 1, OBEX_RSP_NOT_FOUND, nullptr);
      return 0;
    }
  }
  s->folder.path_len = static_cast<DWORD>(Len(s->folder.path));
  s->create = create ? 1 : 0;
  if (create)
    AskThenAnswer(lock, *s, FTP_SRV_SETPATH_CREATE_PENDING, "Setpath Create Event", FTP_SRV_EVT_SETPATH_CREATE,
                  SetpathAnswer);
  else
    AskThenAnswer(lock, *s, FTP_SRV_SETPATH_PENDING, "Setpath Event", FTP_SRV_EVT_SETPATH, SetpathAnswer);
  return 0;
}

// ---- ABORT and DISCONNECT ----------------------------------------------------------------------------

UINT32 OnAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  FTP_TRACE("FTP:  Abort event for session 0x%08X", static_cast<unsigned>(session));
  OBEX_FreeHeaders(hdrs);
  Locked lock;
  tFTP_SRV_SESSION* s = Lookup(server, session);
  if (!s) {
    OBEX_CloseCnf(server, session, 1, OBEX_RSP_SERVICE_UNAVAILABLE, nullptr);
    return 0;
  }
  switch (s->state) {
    // In these states the application still owes an answer. The state is left alone and the abort
    // is just noted, so that the late answer is recognised and swallowed by FtpSrv_Authorize
    // instead of being taken for one to a newer request.
    case FTP_SRV_OPEN_PENDING:
    case FTP_SRV_GET_PENDING:
    case FTP_SRV_PUT_PENDING:
    case FTP_SRV_PUT_DONE_PENDING:
    case FTP_SRV_DELETE_PENDING:
    case FTP_SRV_SETPATH_PENDING:
    case FTP_SRV_SETPATH_CREATE_PENDING:
    case FTP_SRV_LISTING_PENDING:
    case FTP_SRV_CLOSE_PENDING: s->abort_pending = 1; break;
    default: break;
  }
  // With no answer outstanding the request ends at once: kept headers are freed, the session is
  // open again and the application receives the abort event after the confirm.
  const bool raise = !s->abort_pending;
  if (raise) {
    OBEX_FreeHeaders(std::exchange(s->kept, nullptr));
    SetState(lock, *s, FTP_SRV_OPEN, "Abort Request");
  }
  // Done in both cases, so an interrupted transfer does not hold its file open while an answer is
  // awaited.
  FTP_CloseFile(&s->folder, TRUE);
  OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  if (raise) Raise(lock, s->peer, FTP_SRV_EVT_ABORT, session, nullptr);
  return 0;
}

void CloseAnswer(Locked& lock, tFTP_SRV_SESSION& s, tOAPP_AUTHORIZATION answer, const WCHAR* name) {
  // A pending answer leaves the session waiting. Both other answers close it: the peer is leaving
  // anyway, so a denial is traced and has no further effect.
  if (answer != OAPP_AUTHORIZED && answer != OAPP_DENIED) return;
  if (answer == OAPP_DENIED) FTP_TRACE("FTP:  Received invalid authorization code %d", static_cast<int>(answer));
  const tOBEX_HANDLE handle = s.handle;
  SetState(lock, s, FTP_SRV_CLOSED, "Close Authorization");
  OBEX_CloseCnf(cb.server, handle, 0, OBEX_RSP_OK, Reason(name));
  Clear(s);
}

UINT32 OnClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  FTP_TRACE("FTP:  Connection close event for session 0x%08X", static_cast<unsigned>(session));
  OBEX_FreeHeaders(hdrs);
  Locked lock;
  tFTP_SRV_SESSION* s = Lookup(server, session);
  if (!s) {
    // Nothing is left to close, so the peer is told that the close succeeded.
    OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
    return 0;
  }
  if (s->state != FTP_SRV_OPEN) {
    // The disconnect interrupts a request or a CONNECT. Drop releases the file and headers and
    // tells the application; the confirm then uses the arguments, because the slot is empty.
    Drop(lock, *s);
    OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
    return 0;
  }
  SetState(lock, *s, FTP_SRV_CLOSE_PENDING, "Close Indication");
  if (!cb.p_cback) {
    CloseAnswer(lock, *s, OAPP_AUTHORIZED, nullptr);
    return 0;
  }
  if (s->files) {
    const Text last = s->last_file;
    // Value carries the number of files here, not the session handle as in the other events. The
    // return value is ignored; the answer that matters is the one to the close event below.
    Raise(lock, s->peer, FTP_SRV_EVT_FILES_RECEIVED, s->files, last.c_str());
    // The application ran without the lock and may have closed the server or the session
    // meanwhile; going on would raise a close event for a session that is gone.
    if (!Still(*s, session, FTP_SRV_CLOSE_PENDING)) return 0;
  }
  const tOAPP_AUTHORIZATION answer = Raise(lock, s->peer, FTP_SRV_EVT_CLOSE, session, nullptr);
  if (Still(*s, session, FTP_SRV_CLOSE_PENDING) && answer != OAPP_PENDING) CloseAnswer(lock, *s, answer, nullptr);
  return 0;
}

// Filled by position, so the order must match the members of tOBEX_SERVER_CALLBACKS.
const tOBEX_SERVER_CALLBACKS kCallbacks = {OnOpen, OnSetpath, OnPut, OnCreate, OnDelete, OnGet, OnAbort, OnClose};

}  // namespace

// ---- Entry points ------------------------------------------------------------------------------------

void FtpSrv_SetHooks(const tFTP_SERVER_HOOKS* hooks) { g_hooks.store(hooks); }

// Status 0 means opened, and p_status may be null. A second open without a close in between fails
// and leaves the running server as it is.
void FtpSrv_Open(UINT8 scn, UINT8, tFTP_SERVER_CBACK p_cback, UINT32* p_status) {
  UINT32 status = 0;
  {
    // The lock is held across the registration: an early CONNECT waits for the handle.
    Locked lock;
    if (cb.in_use) {
      status = 0x81000105;
    } else {
      // Files and headers held by the slots are released before the record is overwritten, since
      // the assignment below would lose them.
      for (auto& s : cb.sessions) Clear(s);
      cb = tFTP_SRV_CB{};
      const tOBEX_TARGET target{sizeof FTP_FOLDER_BROWSING_TARGET, FTP_FOLDER_BROWSING_TARGET};
      tOBEX_HANDLE handle = 0;
      const tOBEX_STATUS result = OBEX_ServerRegister(TRUE, &target, scn, &kCallbacks, &handle);
      FTP_TRACE("FTP:  Server Register returns %s", OBEX_ErrText(result));
      if (result == OBEX_SUCCESS) {
        // Set after a successful registration, so a failed one leaves the server closed and
        // FtpSrv_Open can be called again.
        cb.in_use = 1;
        cb.server = handle;
        cb.mtu = FTP_SRV_CONNECT_MTU;
        cb.scn = scn;
        cb.p_cback = p_cback;
        FTP_TRACE("FTP:  service opened with OBEX server handle 0x%08X", static_cast<unsigned>(handle));
      } else {
        FTP_TRACE_ERROR("FTP:  Server Failed to register:  obex error %d", static_cast<int>(result));
        status = result == OBEX_ERR_RESOURCES ? 0x8100000E
                 : result == OBEX_ERR_PARAM   ? 0x81000107
                 : result == OBEX_ERR_NA      ? 0x81000114
                                              : 0x81000105;
      }
    }
  }
  if (p_status) *p_status = status;
}

void FtpSrv_Close() {
  tOBEX_HANDLE server = 0;
  {
    Locked lock;
    if (!cb.in_use) return;
    FTP_TRACE("FTP:  Server Close");
    // Sessions are cleared without a confirm, a close event or a session_closed notice; the caller
    // has to account for them itself.
    for (auto& s : cb.sessions)
      if (s.in_use) Clear(s);
    // Saved before the record is reset, because the engine is told after the lock is released. The
    // handlers take the same lock, so holding it during the unregistration could block against one
    // that is running. One that gets in now finds no server and is turned away.
    server = cb.server;
    cb = tFTP_SRV_CB{};
  }
  OBEX_ServerUnregister(server);
}

// Delivers an answer that the application earlier put off with OAPP_PENDING, or gives it from
// inside the callback. Name is a replacement path or shared folder with an authorization and the
// refusal text with a denial.
void FtpSrv_Authorize(tOBEX_HANDLE session, UINT32 event, tOAPP_AUTHORIZATION authorization, const WCHAR* name) {
  FTP_TRACE("FTP:  Authorization API called for session 0x%X with authorization = %s", static_cast<unsigned>(session),
            OAPP_AuthorizationName(authorization));
  Locked lock;
  tFTP_SRV_SESSION* s = Find(session);
  if (!s) return;
  // The request was aborted while the application was deciding. Its answer is discarded whatever
  // it says, and the session becomes ready for new requests. An answer to the abort event itself
  // clears just the mark.
  if (s->abort_pending) {
    s->abort_pending = 0;
    if (event != FTP_SRV_EVT_ABORT) {
      OBEX_FreeHeaders(std::exchange(s->kept, nullptr));
      SetState(lock, *s, FTP_SRV_OPEN, "Abort Request");
    }
    return;
  }
  const UINT32 state = s->state;
  // State and event must agree, so that an answer to one request is not applied to another. The
  // session may have been cleared when the called function returns, hence the immediate return.
  if (state == FTP_SRV_OPEN_PENDING && event == FTP_SRV_EVT_OPEN) return OpenAnswer(lock, *s, authorization, name);
  if (state == FTP_SRV_GET_PENDING && event == FTP_SRV_EVT_GET) return GetAnswer(lock, *s, authorization, name);
  if (state == FTP_SRV_PUT_PENDING && event == FTP_SRV_EVT_PUT) return PutAnswer(lock, *s, authorization, name);
  if (state == FTP_SRV_PUT_EMPTY_PENDING && event == FTP_SRV_EVT_CREATE)
    return CreateAnswer(lock, *s, authorization, name);
  if (state == FTP_SRV_DELETE_PENDING && event == FTP_SRV_EVT_DELETE) return DeleteAnswer(lock, *s, authorization, name);
  // Either SETPATH event is accepted in either state; whether a folder is created depends on the
  // flag stored with the request.
  if ((state == FTP_SRV_SETPATH_PENDING || state == FTP_SRV_SETPATH_CREATE_PENDING) &&
      (event == FTP_SRV_EVT_SETPATH || event == FTP_SRV_EVT_SETPATH_CREATE))
    return SetpathAnswer(lock, *s, authorization, name);
  if (state == FTP_SRV_LISTING_PENDING && event == FTP_SRV_EVT_LISTING)
    return ListingAnswer(lock, *s, authorization, name);
  if (state == FTP_SRV_CLOSE_PENDING && event == FTP_SRV_EVT_CLOSE) return CloseAnswer(lock, *s, authorization, name);
  // Done events report something already finished, so an answer to them is accepted and ignored.
  if (event == FTP_SRV_EVT_GET_DONE || event == FTP_SRV_EVT_PUT_DONE || event == FTP_SRV_EVT_LISTING_DONE) return;
  FTP_TRACE_ERROR("FTP Server: Invalid state/event: %d/%d", static_cast<int>(state), static_cast<int>(event));
  // An answer that fits no pending request closes the session, since the application and the
  // server no longer agree on what is going on.
  ForceClose(lock, *s);
}

tFTP_SRV_STATE FtpSrv_State(tOBEX_HANDLE session) {
  Locked lock;
  // The quiet lookup keeps a query for an ended session from being traced as an error; such a
  // session is reported as closed.
  const tFTP_SRV_SESSION* s = Find(session, true);
  return s ? static_cast<tFTP_SRV_STATE>(s->state) : FTP_SRV_CLOSED;
}

}  // namespace tarnwell
