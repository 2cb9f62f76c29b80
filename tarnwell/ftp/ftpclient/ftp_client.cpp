/*
 * Runs the client side of OBEX folder browsing and file transfer for a fixed table of sessions,
 * each with one request outstanding at a time. An entry point checks that its session is in "FTP
 * Opened", sends a request and moves the session to the state that waits for the answer. The
 * engine's callbacks find the session by its OBEX handle, send the next packet or finish the
 * request, and return it to "FTP Opened". All sessions share one engine registration and one lock;
 * calls to the sink and to the authentication are queued in a Scope and run after the lock is
 * released.
 */
#include "tarnwell/ftp/ftpclient/ftp_client.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/peer_names.h"
#include "tarnwell/ftp/ftp_folder.h"
#include "tarnwell/ftp/ftpclient/ftp_listing_decode.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/oapp_auth.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

// The folder-browsing target.
constexpr BYTE kFolderBrowsing[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                      0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
constexpr char kListingType[] = "x-obex/folder-listing";
// Holds until the Open response brings the negotiated value, which FtpCli_OpenCallback stores in
// tx_mtu.
constexpr UINT16 kInitialTxMtu = 255;
// What a PUT packet needs beside its body block.
constexpr UINT16 kPutOverhead = 11;
// A local path or a remote name as the client takes them, terminator included.
constexpr DWORD kPathUnits = 261;

// Authentication events: the request a challenge answered.
enum : UINT32 {
  // Each event selects two things: the state the request must still be waiting in (StateOfEvent)
  // and the request to send again (Resend). A new event needs a case in both, or the
  // authentication's answer is dropped as unexpected.
  kAuthConnect = 0x110001,
  kAuthPut = 0x110002,
  kAuthGet = 0x110004,
  kAuthSetpathChild = 0x110011,
  kAuthSetpathRoot = 0x110012,
  kAuthSetpathParent = 0x110014,
  kAuthListing = 0x110018,
  kAuthCreateFolder = 0x110020,
  kAuthCreateEmpty = 0x110021,
  kAuthDelete = 0x110022,
};

// Folder change kinds.
enum : UINT32 { kChangeRoot = 1, kChangeParent = 2, kChangeChild = 3 };

// Indexed directly by the state number, so the order must follow the numeric values of the FTPC_
// states. StateError also takes the size of this table as the limit of a valid state, so a new
// state needs its name here.
const char* const kStateNames[] = {"FTP Closed",          "FTP Closing",        "FTP Opening",
                                   "FTP Opened",          "FTP Put",            "FTP Put Last",
                                   "FTP Get",             "FTP Change Folder",  "FTP Folder List",
                                   "FTP Create Folder",   "FTP Create Empty",   "FTP Delete",
                                   "FTP Abort",           "FTP Abort Last Put", "FTP Internal Abort"};

// One slot of the session table. FtpCli_Open resets it and marks it in use once the connect
// request is accepted; EndSession releases it. Fields are read and written under the client's
// lock.
struct Session {
  bool in_use = false;
  // The caller's handle. Its low 16 bits pick the slot and the whole value is compared on lookup:
  // 0x00030002 is slot 2, and a leftover 0x00020002 for the same slot is refused.
  UINT32 ftp_handle = 0;
  UINT32 state = FTPC_CLOSED;
  BD_ADDR peer{};
  UINT8 channel = 0;
  // Not owned. Null means that nobody listens: requests still run to their end, but their
  // completions are dropped.
  IFTPSink* sink = nullptr;
  bool overwrite = false;
  UINT32 context = 0;
  // The engine's handle for the connection; 0 means none, and BySession never matches 0.
  tOBEX_HANDLE session = 0;
  UINT16 tx_mtu = kInitialTxMtu;
  tFTP_FOLDER_CTX folder{};  // the local file being sent or received; its root is empty
  // The name of the current request. It is reported with the completion and used again when the
  // request is sent a second time after a challenge, so it must stay unchanged while the request
  // runs.
  std::u16string remote_name;
  // Which of the three folder moves is running. It picks the authentication event on a challenge
  // and is passed to OnChangeFolder.
  UINT32 change_kind = 0;
  // The raw listing bytes gathered over several GET answers; listing_text is filled from them
  // after the last one.
  std::vector<BYTE> listing;
  std::optional<std::u16string> listing_text;
  // Set while the digest of an answered challenge waits for the peer's reply. If it is still set
  // when another challenge arrives, the earlier answer did not get through, and
  // HandleAuthChallenge passes that on as its forget flag.
  bool digest_known = false;
  BYTE digest[OBEX_AUTH_DIGEST_LEN] = {};
};

// The state common to all sessions. obex_handle is 0 while the client is not registered with the
// engine; count is the number of slots in use, and Unregister gives the registration back when it
// reaches 0.
struct Client {
  std::mutex lock;
  tOBEX_HANDLE obex_handle = 0;
  int count = 0;
  Session sessions[FTPC_MAX_SESSIONS];
  tFTPC_PEER_LOOKUP lookup = nullptr;
};

Client& Cli() {
  static Client* client = new Client;  // for the process's life: callbacks may come at its end
  return *client;
}

// The client's lock, with the calls out collected while it is held and made once it is released.
class Scope {
 public:
  // Takes the lock for the life of the object, so a function must not create a second Scope or
  // call an entry point while one is alive: the mutex is not recursive and the thread would block
  // on itself.
  Scope() : guard_(Cli().lock) {}
  ~Scope() {
    // Unlocking first lets a queued call enter the client again, for example a sink that starts
    // the next request from inside OnPut. The calls run in the order they were queued, on the
    // thread that held the lock.
    guard_.unlock();
    for (auto& call : calls_) call();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  void Later(std::function<void()> call) { calls_.push_back(std::move(call)); }

 private:
  std::unique_lock<std::mutex> guard_;
  std::vector<std::function<void()>> calls_;
};

// For trace lines: a null text prints as NULL, so callers may trace an argument before checking
// it.
std::string Narrow(const WCHAR* text) {
  return text ? platform::text::Utf16ToUtf8(std::u16string_view(text)) : std::string("NULL");
}
const WCHAR* TextOf(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

// The Description of an answer; none when absent or empty.
std::optional<std::u16string> Reason(const tOBEX_HEADERS* p_hdrs) {
  // Copies the text, so the result stays valid after the caller frees the header set. The length
  // is an upper bound and the copy stops at the first null unit: "No" followed by two nulls with a
  // length of 4 gives "No".
  if (p_hdrs == nullptr || !(p_hdrs->flags & OBEX_HF_DESCRIPTION) || p_hdrs->p_description == nullptr) return {};
  const WCHAR* text = p_hdrs->p_description;
  std::size_t n = 0;
  while (n < p_hdrs->description_len && text[n] != 0) ++n;
  if (n == 0) return {};
  return std::u16string(text, n);
}

bool HasChallenge(tOBEX_RSP_CODE rsp, const tOBEX_HEADERS* p_hdrs) {
  // The mask takes off the OBEX final bit, so 0xC1 and 0x41 both count as unauthorized. Without a
  // challenge header the answer is an ordinary refusal and goes to FtpCli_MapStatus.
  return (rsp & 0x7F) == OBEX_RSP_UNAUTHORIZED && p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_AUTH_CHALLENGE);
}

// Records and traces a change; it does not judge whether the change is allowed, apart from
// refusing to move a closed session to closing. Checking the current state is the caller's task.
void SetState(Session& s, UINT32 state, const char* label) {
  if (state == FTPC_CLOSING && s.state == FTPC_CLOSED) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  ignoring state change %s to %s on event %s",
               FtpCli_StateName(s.state), FtpCli_StateName(state), label);
    return;
  }
  obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  state change %s to %s on event %s", FtpCli_StateName(s.state),
             FtpCli_StateName(state), label);
  s.state = state;
}

void StateError(const Session& s, const char* what, const char* detail = "") {
  if (s.state >= std::size(kStateNames))
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Bad state %d", static_cast<int>(s.state));
  else
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  State transition error in state %s.  %s %s",
               FtpCli_StateName(s.state), what, detail);
}

// The session of a caller's handle: in use, the same whole handle, not 0.
Session* ByHandle(UINT32 ftpHandle) {
  // The index is checked before the slot is touched, so a handle with an arbitrary low half cannot
  // read past the table. The caller must hold the lock for as long as it uses the returned
  // pointer.
  const UINT32 index = ftpHandle & 0xFFFF;
  if (ftpHandle == 0 || index >= FTPC_MAX_SESSIONS) return nullptr;
  Session& s = Cli().sessions[index];
  return s.in_use && s.ftp_handle == ftpHandle ? &s : nullptr;
}

Session* BySession(tOBEX_HANDLE session) {
  for (Session& s : Cli().sessions)
    if (s.in_use && s.session == session && session != 0) return &s;
  return nullptr;
}

// The session of an engine callback; null (traced, the header set freed) for an unknown one.
Session* Known(tOBEX_HANDLE session, const char* which, tOBEX_HEADERS* p_hdrs) {
  // Since the header set is freed here on a miss, a callback that gets null returns at once and
  // must not free it again.
  Session* s = BySession(session);
  if (s == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  %s callback ignored - session not found", which);
    OBEX_FreeHeaders(p_hdrs);
  }
  return s;
}

void Unregister() {
  Client& c = Cli();
  // Does nothing while another session is open, which lets both EndSession and a failed
  // FtpCli_Open call it unconditionally.
  if (c.obex_handle != 0 && c.count == 0) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  Unregistering from OBEX");
    OBEX_ClientUnregister(c.obex_handle);
    c.obex_handle = 0;
  }
}

// ---- Header values ------------------------------------------------------------------------------

WCHAR* GkiName(const std::u16string& name, UINT32* units) {
  // Counts the terminator: "abc" gives 4 units. The same count goes into the Name header's length.
  const std::size_t n = name.size() + 1;
  auto* copy = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(n * sizeof(WCHAR))));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name.c_str(), n * sizeof(WCHAR));
  *units = static_cast<UINT32>(n);
  return copy;
}

// A request sent again after a challenge must go out in the header set that the authentication
// handed over, so a given set is kept and a new one is made only for null.
tOBEX_HEADERS* HeadersOr(tOBEX_HEADERS* p_hdrs) { return p_hdrs != nullptr ? p_hdrs : OBEX_AllocHeaders(); }

// A Name header with the text (an empty Name header for an empty text); false when no buffer.
bool AddName(tOBEX_HEADERS* p_hdrs, const std::u16string& name) {
  // The flag with a length of 0 stands for an empty Name header, which is different from having no
  // Name at all: SETPATH uses it to go to the root.
  p_hdrs->flags |= OBEX_HF_NAME;
  if (name.empty()) {
    p_hdrs->name_len = 0;
    return true;
  }
  UINT32 units = 0;
  WCHAR* copy = GkiName(name, &units);
  if (copy == nullptr) {
    // Takes the flag back so that the set does not announce a name it has no buffer for.
    p_hdrs->flags &= ~OBEX_HF_NAME;
    return false;
  }
  p_hdrs->p_name = copy;
  p_hdrs->name_len = units;
  return true;
}

bool AddType(tOBEX_HEADERS* p_hdrs) {
  // Allocated before the old value is touched, so a failure leaves the set as it was. The length
  // includes the terminator: 21 characters and the null make 22 bytes.
  auto* type = static_cast<BYTE*>(OBEX_AllocBuf(sizeof kListingType));
  if (type == nullptr) return false;
  std::memcpy(type, kListingType, sizeof kListingType);
  // A set that already holds a type would lose its buffer when the pointer is replaced.
  if (p_hdrs->flags & OBEX_HF_TYPE) OBEX_FreeBuf(p_hdrs->p_type);
  p_hdrs->flags |= OBEX_HF_TYPE;
  p_hdrs->p_type = type;
  p_hdrs->type_len = sizeof kListingType;
  return true;
}

// ---- Request wrappers: each takes the header set given (or makes one) ---------------------------

tOBEX_STATUS FTP_OpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* p_session, UINT8 channel, const BYTE* peer,
                         tOBEX_HEADERS* p_hdrs, bool reopen) {
  // On a first open p_session receives the new session handle; on a reopen it supplies the
  // existing one. A first open without a place for the handle is refused, and the header set is
  // freed because this function has taken it over.
  if (!reopen && p_session == nullptr) {
    OBEX_FreeHeaders(p_hdrs);
    return OBEX_ERR_RESOURCES;
  }
  auto* target = static_cast<BYTE*>(OBEX_AllocBuf(sizeof kFolderBrowsing));
  p_hdrs = HeadersOr(p_hdrs);
  if (target == nullptr || p_hdrs == nullptr) {
    OBEX_FreeBuf(target);
    OBEX_FreeHeaders(p_hdrs);
    return OBEX_ERR_RESOURCES;
  }
  std::memcpy(target, kFolderBrowsing, sizeof kFolderBrowsing);
  // The set may already carry targets. Their buffers are released and the count is put back to 1,
  // so that the folder-browsing target is the one that goes out.
  for (UINT32 i = 0; i < p_hdrs->target_count; ++i) OBEX_FreeBuf(p_hdrs->target[i].p_value);
  p_hdrs->flags |= OBEX_HF_TARGET;
  p_hdrs->target_count = 1;
  p_hdrs->target[0].len = sizeof kFolderBrowsing;
  p_hdrs->target[0].p_value = target;
  const tOBEX_STATUS status = reopen ? GOEP_ReOpenReq(client, *p_session, channel, peer, p_hdrs)
                                     : GOEP_OpenReq(client, p_session, channel, peer, p_hdrs);
  obex_trace(BT_TRACE_LEVEL_API, reopen ? "FTP:  ReOpen Req returns %s" : "FTP:  Open Req returns %s",
             OBEX_ErrText(status));
  return status;
}

// Asks for the listing of the peer's current folder: a Type header and no Name. This sends the
// first request; ListingAnswer fetches further parts with a bare GET.
tOBEX_STATUS FTP_FolderReq(tOBEX_HANDLE client, tOBEX_HANDLE session, tOBEX_HEADERS* p_hdrs) {
  p_hdrs = HeadersOr(p_hdrs);
  if (p_hdrs == nullptr) return OBEX_ERR_RESOURCES;
  if (!AddType(p_hdrs)) {
    OBEX_FreeHeaders(p_hdrs);
    return OBEX_ERR_RESOURCES;
  }
  const tOBEX_STATUS status = OBEX_GetReq(client, session, TRUE, p_hdrs);
  obex_trace(BT_TRACE_LEVEL_API, "FTP:  Folder Req returns %s", OBEX_ErrText(status));
  return status;
}

tOBEX_STATUS FTP_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const std::u16string* name,
                        tOBEX_HEADERS* p_hdrs) {
  // A name is given on the first request of a transfer. Null asks for the next part of the object
  // already being fetched, and then no Name goes out.
  WCHAR* p_name = nullptr;
  if (name != nullptr) {
    UINT32 units = 0;
    p_name = GkiName(*name, &units);
    if (p_name == nullptr) {
      OBEX_FreeHeaders(p_hdrs);
      return OBEX_ERR_RESOURCES;
    }
  }
  const tOBEX_STATUS status = GOEP_GetReq(client, session, p_name, nullptr, TRUE, p_hdrs);
  obex_trace(BT_TRACE_LEVEL_API, "FTP:  Get Req returns %s", OBEX_ErrText(status));
  return status;
}

tOBEX_STATUS FTP_SetFolderReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const std::u16string* name, bool backup,
                              bool create, tOBEX_HEADERS* p_hdrs) {
  // Encodes the folder moves. A name goes to that child, or creates it when create is set; no name
  // and no backup sends an empty Name, which means the root; backup without a name goes to the
  // parent.
  p_hdrs = HeadersOr(p_hdrs);
  if (p_hdrs == nullptr) return OBEX_ERR_RESOURCES;
  bool ok = true;
  if (name != nullptr)
    ok = AddName(p_hdrs, *name);
  else if (!backup)
    ok = AddName(p_hdrs, u"");
  if (!ok) {
    OBEX_FreeHeaders(p_hdrs);
    return OBEX_ERR_RESOURCES;
  }
  const tOBEX_STATUS status = OBEX_SetpathReq(client, session, backup, create, p_hdrs);
  obex_trace(BT_TRACE_LEVEL_API, "FTP:  SetFolder Req returns %s", OBEX_ErrText(status));
  return status;
}

// body (may be null; from FtpBtReadFile, its bytes at) becomes the set's.
tOBEX_STATUS FTP_PutReq(tOBEX_HANDLE client, tOBEX_HANDLE session, bool final, const std::u16string* name,
                        BYTE* body, UINT16 at, UINT32 bodyLen, UINT32 objectLen, tOBEX_HEADERS* p_hdrs) {
  p_hdrs = HeadersOr(p_hdrs);
  if (p_hdrs == nullptr || (name != nullptr && !AddName(p_hdrs, *name))) {
    // The body was handed over with the call, so it has to be released on this path too; callers
    // do not free it after a failure.
    OBEX_FreeBuf(body);
    OBEX_FreeHeaders(p_hdrs);
    return OBEX_ERR_RESOURCES;
  }
  OBEX_SetBodyAt(p_hdrs, body, at, bodyLen, final);
  // A length of 0 means that none is announced. The later blocks of a transfer pass 0 here, and so
  // does the first packet of an empty file.
  if (objectLen != 0) {
    p_hdrs->flags |= OBEX_HF_LENGTH;
    p_hdrs->length = objectLen;
  }
  const tOBEX_STATUS status = OBEX_PutReq(client, session, final, p_hdrs);
  obex_trace(BT_TRACE_LEVEL_API, "FTP:  Put Req returns %s", OBEX_ErrText(status));
  return status;
}

// In OBEX a final PUT with a Name and no body deletes the object. For that reason this does not go
// through FTP_PutReq, which sets a body even when it is empty.
tOBEX_STATUS FTP_DeleteReq(tOBEX_HANDLE client, tOBEX_HANDLE session, const std::u16string& name,
                           tOBEX_HEADERS* p_hdrs) {
  p_hdrs = HeadersOr(p_hdrs);
  if (p_hdrs == nullptr || !AddName(p_hdrs, name)) {
    OBEX_FreeHeaders(p_hdrs);
    return OBEX_ERR_RESOURCES;
  }
  const tOBEX_STATUS status = OBEX_PutReq(client, session, TRUE, p_hdrs);
  obex_trace(BT_TRACE_LEVEL_API, "FTP:  Delete Req returns %s", OBEX_ErrText(status));
  return status;
}

tOBEX_STATUS CreateEmptyReq(const Session& s, tOBEX_HEADERS* p_hdrs) {
  // A final PUT with an empty body creates an object of no length. The empty body is what tells it
  // apart from the delete request.
  return FTP_PutReq(Cli().obex_handle, s.session, true, &s.remote_name, nullptr, 0, 0, 0, p_hdrs);
}

// Turns the error byte of FTP_OpenFile into the client's result. The direction matters for 11
// alone: when sending it gives FTPC_NAME_TOO_LONG, when receiving FTPC_NOT_FOUND.
UINT32 FileError(BYTE error, bool sending) {
  switch (error) {
    case 1:
      return FTPC_LOCKED;
    case 3:
      return FTPC_ACCESS_DENIED;
    case 4:
    case 7:
      return FTPC_FULL;
    case 11:
      return sending ? FTPC_NAME_TOO_LONG : FTPC_NOT_FOUND;
    default:
      return FTPC_NOT_FOUND;
  }
}

// ---- Completions --------------------------------------------------------------------------------

// The completion of the request that the session ran in `ran`, once it is back in "FTP Opened".
void Complete(Scope& scope, Session& s, UINT32 ran, UINT32 status, std::optional<std::u16string> reason) {
  // The state has already changed by now, which is why the finished request comes in as ran. Each
  // lambda holds its own copies of the handle, name and reason, because the slot may be reused
  // before the queued call runs.
  IFTPSink* sink = s.sink;
  if (sink == nullptr) return;
  const LONG handle = static_cast<LONG>(s.ftp_handle);
  const LONG context = static_cast<LONG>(s.context);
  const LONG error = static_cast<LONG>(status);
  const std::u16string name = s.remote_name;
  switch (ran) {
    case FTPC_PUT:
    case FTPC_PUT_LAST:
      scope.Later([=] { sink->OnPut(handle, name.c_str(), TextOf(reason), context, error); });
      break;
    case FTPC_GET:
      scope.Later([=] { sink->OnGet(handle, name.c_str(), TextOf(reason), context, error); });
      break;
    case FTPC_CHANGE_FOLDER: {
      const LONG kind = static_cast<LONG>(s.change_kind);
      scope.Later([=] { sink->OnChangeFolder(handle, kind, name.c_str(), TextOf(reason), context, error); });
      break;
    }
    case FTPC_FOLDER_LIST: {
      // The text is handed over on success alone; after an error the sink gets null and reads the
      // reason instead.
      std::optional<std::u16string> text = status == 0 ? std::move(s.listing_text) : std::nullopt;
      scope.Later([=] { sink->OnFolderListing(handle, TextOf(text), TextOf(reason), context, error); });
      break;
    }
    case FTPC_CREATE_FOLDER:
    case FTPC_CREATE_EMPTY:
      scope.Later([=] { sink->OnCreate(handle, name.c_str(), TextOf(reason), context, error); });
      break;
    case FTPC_DELETE:
      scope.Later([=] { sink->OnDelete(handle, name.c_str(), TextOf(reason), context, error); });
      break;
    case FTPC_ABORT:
    case FTPC_ABORT_LAST_PUT:
      // An abort is reported with error 0 whatever status came in.
      scope.Later([=] { sink->OnAbort(handle, TextOf(reason), context, 0); });
      break;
    default:
      break;
  }
}

// Back to "FTP Opened" with the completion of what ran; the listing is let go.
void Finish(Scope& scope, Session& s, const char* label, UINT32 status, std::optional<std::u16string> reason) {
  // Saved first, since SetState overwrites it and Complete picks the sink method by it. The
  // session is idle again before the queued completion runs, so the sink can start another request
  // from within it.
  const UINT32 ran = s.state;
  SetState(s, FTPC_OPENED, label);
  Complete(scope, s, ran, status, std::move(reason));
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity of a
  // large listing for the rest of the session.
  std::vector<BYTE>().swap(s.listing);
  s.listing_text.reset();
}

// Direction is 1 for a file being sent and 2 for one being received. The byte counts are copied
// now, so each queued call reports the moment it was queued.
void Progress(Scope& scope, Session& s, LONG direction) {
  IFTPSink* sink = s.sink;
  if (sink == nullptr) return;
  const LONG handle = static_cast<LONG>(s.ftp_handle);
  const LONG context = static_cast<LONG>(s.context);
  const std::u16string name = s.remote_name;
  const LONG done = static_cast<LONG>(s.folder.bytes_done);
  const LONG total = static_cast<LONG>(s.folder.size);
  scope.Later([=] { sink->OnProgress(handle, direction, name.c_str(), done, total, context, 0); });
}

// The one way out for a session that was opened. notify tells the sink; disconnect also asks the
// engine to close, and is false where the engine has closed already or has refused a close
// request.
void EndSession(Scope& scope, Session& s, const char* label, UINT32 status, bool notify, bool disconnect) {
  // Decides which method the sink gets: a session that ends while still opening reports its error
  // through OnOpen, any other through OnClose.
  const UINT32 before = s.state;
  SetState(s, FTPC_CLOSED, label);
  FTP_CloseFile(&s.folder, TRUE);
  const tOBEX_HANDLE old = s.session;
  // The slot is released before the close request goes out. A close callback that follows no
  // longer finds it and is ignored, so the count is not lowered twice and the sink is not told
  // twice.
  s.session = 0;
  s.in_use = false;
  std::vector<BYTE>().swap(s.listing);
  s.listing_text.reset();
  IFTPSink* sink = std::exchange(s.sink, nullptr);
  if (notify && sink != nullptr) {
    const LONG handle = static_cast<LONG>(s.ftp_handle);
    const LONG context = static_cast<LONG>(s.context);
    const LONG error = static_cast<LONG>(status);
    if (before == FTPC_OPENING)
      scope.Later([=] { sink->OnOpen(handle, context, error); });
    else
      scope.Later([=] { sink->OnClose(handle, 0, context, error); });
  }
  // Comes before Unregister, because the request needs the client handle that Unregister may give
  // back.
  if (disconnect && old != 0) OBEX_CloseReq(Cli().obex_handle, old, nullptr);
  Client& c = Cli();
  if (c.count > 0) --c.count;
  Unregister();
}

// ---- Authentication -----------------------------------------------------------------------------

void FtpCliObexAuthRespCallback(UINT32 owner, UINT32 event, UINT8 kind, tOBEX_HEADERS* p_hdrs,
                                const BYTE* p_expected_digest);

// Hands a challenge to the authentication once the lock is free; the header set is freed after.
void HandleAuthChallenge(Scope& scope, Session& s, UINT32 event, const std::u16string& name, tOBEX_HEADERS* p_hdrs) {
  // What the queued call needs is copied here, since the session may have ended by the time it
  // runs. The call must wait for the lock to be free because the authentication's answer arrives
  // in FtpCliObexAuthRespCallback, which takes the lock itself.
  const UINT32 handle = s.ftp_handle;
  const UINT8 forget = s.digest_known ? 1 : 0;
  BD_ADDR peer;
  std::memcpy(peer, s.peer, sizeof peer);
  const tFTPC_PEER_LOOKUP lookup = Cli().lookup;
  scope.Later([=] {
    BYTE devClass[3] = {};
    char devName[249] = "UNKNOWN NAME";
    if (lookup == nullptr || !lookup(peer, devClass, devName)) {
      // Resets both outputs, as a lookup that fails may have written part of them.
      std::memset(devClass, 0, sizeof devClass);
      std::strcpy(devName, "UNKNOWN NAME");
    }
    const UINT8 result = OAPP_HandleAuthChallenge(handle, event, forget, peer, devClass, devName,
                                                  name.empty() ? nullptr : name.c_str(), p_hdrs,
                                                  &FtpCliObexAuthRespCallback);
    OBEX_FreeHeaders(p_hdrs);
    // No record means that this challenge is treated as cancelled. Calling the callback directly
    // ends the waiting request, which would otherwise stay in its state.
    if (result == OAPP_AUTH_NO_RECORD) FtpCliObexAuthRespCallback(handle, event, OAPP_AUTH_CANCEL, nullptr, nullptr);
  });
}

// The state a request of the event waits in.
UINT32 StateOfEvent(UINT32 event) {
  // FTPC_CLOSED doubles as "no such event", since no request waits in that state.
  switch (event) {
    case kAuthConnect: return FTPC_OPENING;
    case kAuthPut: return FTPC_PUT;
    case kAuthGet: return FTPC_GET;
    case kAuthSetpathChild:
    case kAuthSetpathRoot:
    case kAuthSetpathParent: return FTPC_CHANGE_FOLDER;
    case kAuthListing: return FTPC_FOLDER_LIST;
    case kAuthCreateFolder: return FTPC_CREATE_FOLDER;
    case kAuthCreateEmpty: return FTPC_CREATE_EMPTY;
    case kAuthDelete: return FTPC_DELETE;
    default: return FTPC_CLOSED;
  }
}

// Builds the request again from what the session remembers, using the header set of the
// authentication. The set is taken over in each case, including the unknown event, so the caller
// must not free it.
tOBEX_STATUS Resend(Session& s, UINT32 event, tOBEX_HEADERS* p_hdrs) {
  Client& c = Cli();
  switch (event) {
    case kAuthConnect:
      return FTP_OpenReq(c.obex_handle, &s.session, s.channel, s.peer, p_hdrs, true);
    case kAuthPut:
      // Like the first packet of FtpCli_PutFile, this carries the name and the size without data;
      // the blocks follow once the peer accepts it.
      return FTP_PutReq(c.obex_handle, s.session, false, &s.remote_name, nullptr, 0, 0, s.folder.size, p_hdrs);
    case kAuthGet:
      return FTP_GetReq(c.obex_handle, s.session, &s.remote_name, p_hdrs);
    case kAuthSetpathChild:
      return FTP_SetFolderReq(c.obex_handle, s.session, &s.remote_name, false, false, p_hdrs);
    case kAuthSetpathRoot:
      return FTP_SetFolderReq(c.obex_handle, s.session, nullptr, false, false, p_hdrs);
    case kAuthSetpathParent:
      return FTP_SetFolderReq(c.obex_handle, s.session, nullptr, true, false, p_hdrs);
    case kAuthListing:
      return FTP_FolderReq(c.obex_handle, s.session, p_hdrs);
    case kAuthCreateFolder:
      return FTP_SetFolderReq(c.obex_handle, s.session, &s.remote_name, false, true, p_hdrs);
    case kAuthCreateEmpty:
      return CreateEmptyReq(s, p_hdrs);
    case kAuthDelete:
      return FTP_DeleteReq(c.obex_handle, s.session, s.remote_name, p_hdrs);
    default:
      OBEX_FreeHeaders(p_hdrs);
      return OBEX_ERR_PARAM;
  }
}

// A request that cannot go on after its challenge: the session back in "FTP Opened" with its
// completion (a CONNECT ends the session).
void FailAfterChallenge(Scope& scope, Session& s, UINT32 status) {
  // A refused CONNECT leaves no usable session, so the slot is released and the sink gets OnOpen
  // with the error. Any other request fails alone and the connection stays open.
  if (s.state == FTPC_OPENING) {
    EndSession(scope, s, "Reopen Request", status, true, true);
    return;
  }
  FTP_CloseFile(&s.folder, TRUE);
  Finish(scope, s, "Authentication", status, std::nullopt);
}

void FtpCliObexAuthRespCallback(UINT32 owner, UINT32 event, UINT8 kind, tOBEX_HEADERS* p_hdrs,
                                const BYTE* p_expected_digest) {
  Scope scope;
  Session* s = ByHandle(owner);
  const UINT32 wanted = StateOfEvent(event);
  if (wanted == FTPC_CLOSED) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Received unexpected OBEX Authentication callback for event 0x%08X",
               event);
    OBEX_FreeHeaders(p_hdrs);
    return;
  }
  // The answer can come much later, for example after a user was asked. If the session was closed,
  // aborted or otherwise moved on meanwhile, the answer has no request to belong to and is
  // dropped.
  if (s == nullptr || s->state != wanted) {
    OBEX_FreeHeaders(p_hdrs);
    return;
  }
  // Stored before the request is sent again, so that the digest is in place when the peer's answer
  // is handled.
  if (p_expected_digest != nullptr) {
    std::memcpy(s->digest, p_expected_digest, sizeof s->digest);
    s->digest_known = true;
  }
  if (kind == OAPP_AUTH_CANCEL) {
    OBEX_FreeHeaders(p_hdrs);
    FailAfterChallenge(scope, *s, FTPC_CONNECT_FAILED);
    return;
  }
  // Resend owns the header set from here on, also when it fails, so there is no free on the error
  // path.
  if (Resend(*s, event, p_hdrs) != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Error re-sending request after authentication (event 0x%08X)",
               event);
    FailAfterChallenge(scope, *s, FTPC_SEND_FAILED);
  }
}

// ---- The engine's callbacks (BTU task) -----------------------------------------------------------

UINT32 FtpCli_OpenCallback(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE rsp, UINT16 tx_mtu,
                           tOBEX_HEADERS* p_hdrs) {
  Scope scope;
  Session* s = Known(session, "Open", p_hdrs);
  if (s == nullptr) return 0;
  // Checked before the digest: a repeated challenge means the former answer was not accepted, and
  // digest_known must still be set for HandleAuthChallenge to see that.
  if (s->state == FTPC_OPENING && HasChallenge(rsp, p_hdrs)) {
    HandleAuthChallenge(scope, *s, kAuthConnect, u"", p_hdrs);
    return 0;
  }
  // The client had challenged the server in turn, so the server's response must match the expected
  // digest. A mismatch ends the session and disconnects; as the state is still opening, the sink
  // hears of it through OnOpen.
  if (s->digest_known) {
    s->digest_known = false;
    if (!OAPP_CheckAuthResponse(p_hdrs, s->digest)) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  server's authentication response does not match");
      OBEX_FreeHeaders(p_hdrs);
      EndSession(scope, *s, "close callback", FTPC_OPEN_FAILED, true, true);
      return 0;
    }
  }
  OBEX_FreeHeaders(p_hdrs);
  s->tx_mtu = tx_mtu;
  SetState(*s, FTPC_OPENED, "Open Response");
  if (IFTPSink* sink = s->sink) {
    const LONG handle = static_cast<LONG>(s->ftp_handle);
    const LONG context = static_cast<LONG>(s->context);
    scope.Later([=] { sink->OnOpen(handle, context, 0); });
  }
  return 0;
}

UINT32 FtpCli_CloseCallback(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                            tOBEX_HEADERS* p_hdrs) {
  OBEX_FreeHeaders(p_hdrs);
  Scope scope;
  Session* s = BySession(session);
  if (s == nullptr || s->state == FTPC_CLOSED) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  Close callback ignored - session not found");
    return 0;
  }
  UINT32 result = 0;
  // While opening, the cause is not passed on in detail: the result is FTPC_OPEN_FAILED. A link
  // that closed with an OK response gives FTPC_SEND_FAILED, and anything else is mapped, so a
  // close the client asked for that ends in OBEX_SUCCESS reports 0.
  if (s->state == FTPC_OPENING)
    result = FTPC_OPEN_FAILED;
  else if (status == OBEX_ERR_CLOSED && rsp == OBEX_RSP_OK)
    result = FTPC_SEND_FAILED;
  else
    result = FtpCli_MapStatus(status, rsp);
  // disconnect is false because the engine has already closed this connection.
  EndSession(scope, *s, "close callback", result, true, false);
  return 0;
}

UINT32 FtpCli_SetpathCallback(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                              tOBEX_HEADERS* p_hdrs) {
  Scope scope;
  Session* s = Known(session, "Setpath", p_hdrs);
  if (s == nullptr) return 0;
  if (s->state != FTPC_CHANGE_FOLDER && s->state != FTPC_CREATE_FOLDER) {
    StateError(*s, "Set Path Event");
    OBEX_FreeHeaders(p_hdrs);
    return 0;
  }
  // SETPATH serves both the folder moves and the creation of a folder; the state is what tells the
  // two answers apart.
  const bool create = s->state == FTPC_CREATE_FOLDER;
  if (HasChallenge(rsp, p_hdrs)) {
    const UINT32 event = create                               ? kAuthCreateFolder
                         : s->change_kind == kChangeRoot      ? kAuthSetpathRoot
                         : s->change_kind == kChangeParent    ? kAuthSetpathParent
                                                              : kAuthSetpathChild;
    // The name is passed on for a child or a new folder. For the root and the parent it is empty,
    // which HandleAuthChallenge turns into null.
    HandleAuthChallenge(scope, *s, event, event == kAuthSetpathChild || create ? s->remote_name : u"", p_hdrs);
    return 0;
  }
  // Taken out before the headers are freed, since the text lies in the header set.
  std::optional<std::u16string> reason = Reason(p_hdrs);
  OBEX_FreeHeaders(p_hdrs);
  const UINT32 result = status != OBEX_SUCCESS ? FtpCli_MapStatus(status, rsp) : 0;
  if (result != 0) {
    if (create)
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Create Folder denied.  %s", OBEX_RspText(rsp));
    else
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Change Folder Expecting RSP_OK / RSP_ACCEPTED, got %s",
                 OBEX_RspText(rsp));
  }
  Finish(scope, *s, "Set Path Event", result, std::move(reason));
  return 0;
}

bool IsPutGoOn(tOBEX_RSP_CODE rsp) {
  // The final bit is dropped first. A peer may answer a block with OK, Created or Accepted instead
  // of Continue, and sending goes on after each of these.
  rsp &= 0x7F;
  return rsp == OBEX_RSP_CONTINUE || rsp == OBEX_RSP_OK || rsp == OBEX_RSP_CREATED || rsp == OBEX_RSP_ACCEPTED;
}

// The next block of a file being sent, on the answer to the previous one.
void SendNextBlock(Scope& scope, Session& s, std::optional<std::u16string> reason) {
  Client& c = Cli();
  BYTE* block = nullptr;
  UINT16 at = 0;
  UINT16 got = 0;
  // The body gets what the packet has left after its overhead: a tx_mtu of 255 leaves 244 bytes. A
  // tx_mtu of 11 or less would wrap around in unsigned arithmetic, so 1 byte is used instead.
  const UINT16 room = static_cast<UINT16>(s.tx_mtu > kPutOverhead ? s.tx_mtu - kPutOverhead : 1);
  const int read = FtpBtReadFile(&s.folder, room, &block, &at, &got);
  if (read == FTP_READ_DATA) {
    // FTP_PutReq takes the block over whether or not the send succeeds, so it is not freed here.
    if (const tOBEX_STATUS sent = FTP_PutReq(c.obex_handle, s.session, false, nullptr, block, at, got, 0, nullptr);
        sent != OBEX_SUCCESS) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Error on put %#x", sent);
      FTP_CloseFile(&s.folder, FALSE);
      Finish(scope, s, "Put failed", FTPC_SEND_FAILED, std::move(reason));
      return;
    }
    Progress(scope, s, 1);
    return;
  }
  if (read == FTP_READ_END) {
    // The end of the file goes out as a separate, empty, final packet. Its answer is awaited in
    // "FTP Put Last", where the file is already closed and a further answer completes the
    // transfer.
    if (const tOBEX_STATUS sent = FTP_PutReq(c.obex_handle, s.session, true, nullptr, nullptr, 0, 0, 0, nullptr);
        sent != OBEX_SUCCESS) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Error on put %#x", sent);
      FTP_CloseFile(&s.folder, FALSE);
      Finish(scope, s, "Put failed", FTPC_SEND_FAILED, std::move(reason));
      return;
    }
    // Brings the last progress report to the full size, even if the count of bytes read differs
    // from it.
    s.folder.bytes_done = s.folder.size;
    Progress(scope, s, 1);
    FTP_CloseFile(&s.folder, FALSE);
    SetState(s, FTPC_PUT_LAST, "Put Confirmation;  file done");
    return;
  }
  obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Error reading file %s.  Aborting transfer", Narrow(s.folder.path).c_str());
  FTP_CloseFile(&s.folder, FALSE);
  // Finish puts the session back to "FTP Opened" right after this, so the answer to the abort
  // meets an idle session and FtpCli_AbortCallback returns without a second completion.
  OBEX_AbortReq(c.obex_handle, s.session, nullptr);
  Finish(scope, s, "Put Failed", FTPC_READ_ERROR, std::move(reason));
}

UINT32 FtpCli_PutCallback(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp,
                          tOBEX_HEADERS* p_hdrs) {
  Scope scope;
  Session* s = Known(session, "Put", p_hdrs);
  if (s == nullptr) return 0;
  const UINT32 mapped = status != OBEX_SUCCESS ? FtpCli_MapStatus(status, rsp) : 0;
  switch (s->state) {
    case FTPC_PUT:
      if (HasChallenge(rsp, p_hdrs)) {
        HandleAuthChallenge(scope, *s, kAuthPut, s->remote_name, p_hdrs);
        return 0;
      }
      // An accepted packet asks for the next block. Clearing digest_known makes a later challenge
      // count as a new one instead of a rejected answer.
      if (status == OBEX_SUCCESS && IsPutGoOn(rsp)) {
        s->digest_known = false;
        OBEX_FreeHeaders(p_hdrs);
        SendNextBlock(scope, *s, std::nullopt);
        return 0;
      }
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Put Confirmation:  got reply %s", OBEX_RspText(rsp));
      FTP_CloseFile(&s->folder, FALSE);
      // FtpCli_MapStatus returns 0 for OBEX_SUCCESS without looking at the response. Passing
      // OBEX_FAIL in its place makes the response code decide: success with 0xC3 becomes 0x43 and
      // gives FTPC_CONNECT_FAILED.
      Finish(scope, *s, "Put Confirmation", FtpCli_MapStatus(status == OBEX_SUCCESS ? OBEX_FAIL : status, rsp),
             Reason(p_hdrs));
      break;
    case FTPC_PUT_LAST:
      Finish(scope, *s, "Final Put Confirmation", mapped, Reason(p_hdrs));
      break;
    case FTPC_CREATE_EMPTY:
    case FTPC_DELETE:
      if (HasChallenge(rsp, p_hdrs)) {
        HandleAuthChallenge(scope, *s, s->state == FTPC_DELETE ? kAuthDelete : kAuthCreateEmpty, s->remote_name,
                            p_hdrs);
        return 0;
      }
      Finish(scope, *s, s->state == FTPC_DELETE ? "Delete Confirmation" : "Create Empty Done", mapped,
             Reason(p_hdrs));
      break;
    case FTPC_ABORT_LAST_PUT:
      // The answer to the last packet crossed the user's abort. The transfer is not completed
      // here; the session waits on in "FTP Abort" so that the sink gets one OnAbort from
      // FtpCli_AbortCallback.
      SetState(*s, FTPC_ABORT, "Final Put Confirmation");
      break;
    case FTPC_GET:
    case FTPC_CHANGE_FOLDER:
    case FTPC_FOLDER_LIST:
    case FTPC_CREATE_FOLDER: {
      StateError(*s, "Put Event");
      const std::optional<std::u16string> reason = Reason(p_hdrs);
      SetState(*s, FTPC_OPENED, "Put Confirmation");
      // A PUT answer during another kind of request ends that request, yet the sink hears of it as
      // OnPut with FTPC_BAD_STATE, because the answer and not the state chooses the method.
      Complete(scope, *s, FTPC_PUT, FTPC_BAD_STATE, reason);
      break;
    }
    default:
      StateError(*s, "Put Event");
      break;
  }
  OBEX_FreeHeaders(p_hdrs);
  return 0;
}

// Handles one answer of a file transfer: note the size and time, write the body, then either
// finish on OK or ask for the next part on Continue. The caller frees the header set, so each path
// here just reads it.
void GetFileAnswer(Scope& scope, Session& s, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  Client& c = Cli();
  const tOBEX_RSP_CODE code = rsp & 0x7F;
  if (code == OBEX_RSP_CONTINUE || code == OBEX_RSP_OK) {
    s.digest_known = false;
    // The announced size serves as the total in the progress reports.
    if (p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_LENGTH)) s.folder.size = p_hdrs->length;
    if (p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_TIME)) {
      // Recorded with the transfer only; the received file keeps the time it is written at.
      s.folder.modified = p_hdrs->time;
      s.folder.time_is_utc = p_hdrs->time_kind == OBEX_TIME_UTC ? 1 : 0;
    }
    if (p_hdrs != nullptr && (p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY))) {
      if (!FTP_WriteFile(&s.folder, p_hdrs->p_body, p_hdrs->body_len)) {
        // A failed write stops the peer as well. The completion is reported at once by Finish, and
        // the later answer to the abort finds the session idle.
        OBEX_AbortReq(c.obex_handle, s.session, nullptr);
        FTP_CloseFile(&s.folder, TRUE);
        Finish(scope, s, "Get failed on write", FTPC_WRITE_ERROR, Reason(p_hdrs));
        return;
      }
      Progress(scope, s, 2);
    } else {
      obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  no body;  0 bytes to write");
    }
    if (code == OBEX_RSP_OK) {
      // The file is closed before the completion is queued, so the sink can open the received file
      // as soon as OnGet arrives.
      FTP_CloseFile(&s.folder, FALSE);
      Finish(scope, s, "Get Confirmation;  file done", 0, Reason(p_hdrs));
      return;
    }
    // No name this time: the request asks for the continuation of the same object. The session
    // stays in "FTP Get" for its answer.
    if (FTP_GetReq(c.obex_handle, s.session, nullptr, nullptr) != OBEX_SUCCESS) {
      FTP_CloseFile(&s.folder, TRUE);
      Finish(scope, s, "Get Confirmation Error", FTPC_SEND_FAILED, Reason(p_hdrs));
    }
    return;
  }
  obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Get Confirmation:  Expecting RSP_OK / RSP_CONTINUE, got %s", OBEX_RspText(rsp));
  FTP_CloseFile(&s.folder, TRUE);
  Finish(scope, s, "Get Confirmation", FtpCli_MapStatus(status == OBEX_SUCCESS ? OBEX_FAIL : status, rsp),
         Reason(p_hdrs));
}

void ListingAnswer(Scope& scope, Session& s, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  Client& c = Cli();
  const tOBEX_RSP_CODE code = rsp & 0x7F;
  if (code != OBEX_RSP_CONTINUE && code != OBEX_RSP_OK) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP FList Confirmation:  Expecting RSP_OK / RSP_CONTINUE, got %s",
               OBEX_RspText(rsp));
    Finish(scope, s, "Get Confirmation", FtpCli_MapStatus(status == OBEX_SUCCESS ? OBEX_FAIL : status, rsp),
           Reason(p_hdrs));
    return;
  }
  if (p_hdrs != nullptr && (p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && p_hdrs->body_len != 0 &&
      p_hdrs->p_body != nullptr) {
    // A peer decides how long its listing is, so the total is capped before memory is taken. A
    // part that makes the sum exactly FTPC_MAX_LISTING still fits; one byte more ends the request.
    bool grown = s.listing.size() + p_hdrs->body_len <= FTPC_MAX_LISTING;
    if (grown) {
      try {
        s.listing.insert(s.listing.end(), p_hdrs->p_body.get(), p_hdrs->p_body.get() + p_hdrs->body_len);
      } catch (const std::bad_alloc&) {
        // Running out of memory is handled like a listing that is too long, and the exception does
        // not travel into the engine that made the callback.
        grown = false;
      }
    }
    if (!grown) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  folder listing past %u bytes", static_cast<unsigned>(FTPC_MAX_LISTING));
      // After OK the peer has nothing more to send, so there is an operation to abort only while
      // it answers Continue.
      if (code == OBEX_RSP_CONTINUE) OBEX_AbortReq(c.obex_handle, s.session, nullptr);
      Finish(scope, s, "Folder List allocation error", FTPC_NO_MEMORY, Reason(p_hdrs));
      return;
    }
  }
  if (code == OBEX_RSP_OK) {
    // Decoded once, when all parts are there, because a part may end in the middle of a character
    // or an element. An answer without a body reaches the decoder as size 0.
    s.listing_text = FtpCli_DecodeListing(s.listing.data(), s.listing.size());
    if (!s.listing_text) {
      Finish(scope, s, "Folder Listing Error", FTPC_UNKNOWN_FORM, Reason(p_hdrs));
      return;
    }
    Finish(scope, s, "Final Folder Listing Block", 0, Reason(p_hdrs));
    return;
  }
  if (OBEX_GetReq(c.obex_handle, s.session, TRUE, nullptr) != OBEX_SUCCESS)
    Finish(scope, s, "Folder List Confirmation Error", FTPC_SEND_FAILED, Reason(p_hdrs));
}

UINT32 FtpCli_GetCallback(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT8,
                          tOBEX_HEADERS* p_hdrs) {
  Scope scope;
  Session* s = Known(session, "Get", p_hdrs);
  if (s == nullptr) return 0;
  // The state tells a file's answer from a listing's, as both arrive as GET. After a challenge the
  // header set belongs to the queued authentication call, hence the early returns that skip the
  // free at the end.
  switch (s->state) {
    case FTPC_GET:
      if (HasChallenge(rsp, p_hdrs)) {
        HandleAuthChallenge(scope, *s, kAuthGet, s->remote_name, p_hdrs);
        return 0;
      }
      GetFileAnswer(scope, *s, status, rsp, p_hdrs);
      break;
    case FTPC_FOLDER_LIST:
      if (HasChallenge(rsp, p_hdrs)) {
        HandleAuthChallenge(scope, *s, kAuthListing, u"", p_hdrs);
        return 0;
      }
      ListingAnswer(scope, *s, status, rsp, p_hdrs);
      break;
    case FTPC_CLOSED:
    case FTPC_OPENING:
    case FTPC_OPENED:
    case FTPC_PUT:
      StateError(*s, "Get Event");
      break;
    default:
      // Reached for instance in "FTP Abort", when an answer to the GET crosses the abort. The file
      // is closed and the body is not written; the completion is left to the abort's own answer.
      FTP_CloseFile(&s->folder, TRUE);
      break;
  }
  OBEX_FreeHeaders(p_hdrs);
  return 0;
}

UINT32 FtpCli_AbortCallback(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS, tOBEX_RSP_CODE, tOBEX_HEADERS* p_hdrs) {
  Scope scope;
  Session* s = BySession(session);
  // Read ahead of the session check so that the header set can be freed once for all paths below.
  std::optional<std::u16string> reason = Reason(p_hdrs);
  OBEX_FreeHeaders(p_hdrs);
  if (s == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Abort callback ignored - session not found");
    return 0;
  }
  s->digest_known = false;
  const char* label = nullptr;
  switch (s->state) {
    // The client aborted by itself after a failed read, write or listing, and Finish has already
    // reported that request.
    case FTPC_OPENED:
      return 0;
    case FTPC_PUT:
    case FTPC_PUT_LAST:
      FTP_CloseFile(&s->folder, FALSE);
      label = "Abort Event";
      break;
    case FTPC_GET:
      FTP_CloseFile(&s->folder, TRUE);
      label = "Abort Event";
      break;
    case FTPC_ABORT:
    case FTPC_ABORT_LAST_PUT:
      FTP_CloseFile(&s->folder, TRUE);
      label = "User Abort Event";
      break;
    case FTPC_CHANGE_FOLDER:
    case FTPC_FOLDER_LIST:
    case FTPC_CREATE_FOLDER:
    case FTPC_CREATE_EMPTY:
    case FTPC_DELETE:
      label = "Abort Event";
      break;
    default:
      StateError(*s, "Abort Event");
      return 0;
  }
  SetState(*s, FTPC_OPENED, label);
  std::vector<BYTE>().swap(s->listing);
  s->listing_text.reset();
  // Passes FTPC_ABORT whatever was running, so the sink gets OnAbort and not the completion of the
  // interrupted request.
  Complete(scope, *s, FTPC_ABORT, 0, std::move(reason));
  return 0;
}

// Filled by position: open, setpath, put, get, abort, close. The order is that of
// tOBEX_CLIENT_CALLBACKS and not that of the definitions above.
const tOBEX_CLIENT_CALLBACKS kCallbacks = {FtpCli_OpenCallback, FtpCli_SetpathCallback, FtpCli_PutCallback,
                                           FtpCli_GetCallback,  FtpCli_AbortCallback,   FtpCli_CloseCallback};

// ---- Entry points -------------------------------------------------------------------------------

UINT32 Result(const char* what, const std::string& argument, UINT32 result) {
  // Traces the outcome and returns it unchanged, so an entry point can log and return in one
  // statement.
  obex_trace(result == 0 ? BT_TRACE_LEVEL_EVENT : BT_TRACE_LEVEL_ERROR, "FTP Client:  %s(%s) %s;  returns 0x%x", what,
             argument.c_str(), result == 0 ? "suceeds" : "FAILS", static_cast<unsigned>(result));
  return result;
}

// The session of the handle when it is idle: else the entry point's refusal.
UINT32 Idle(UINT32 ftpHandle, const char* request, Session** out) {
  // Makes sure that a session runs one request at a time. out is written only when 0 is returned,
  // so callers must test the result before using the pointer. The caller must already hold a
  // Scope.
  Session* s = ByHandle(ftpHandle);
  if (s == nullptr) return FTPC_BAD_HANDLE;
  if (s->state != FTPC_OPENED) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  State transition error in state %s.  %s %s",
               FtpCli_StateName(s->state), "Cannot accept", request);
    return FTPC_BAD_STATE;
  }
  *out = s;
  return 0;
}

std::size_t Units(const WCHAR* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

// The last component of a path.
std::u16string LastComponent(const WCHAR* path) {
  WCHAR name[kPathUnits] = {};
  // Goes in as the capacity of the buffer and comes back as the length of the name. A path ending
  // in "docs/a.txt" gives "a.txt".
  DWORD length = kPathUnits;
  btGetFileName(path, name, &length);
  return std::u16string(name, length);
}

UINT32 Setpath(UINT32 ftpHandle, const WCHAR* name, const char* request, UINT32 kind, const char* label,
               const char* failure) {
  Scope scope;
  Session* s = nullptr;
  if (const UINT32 refused = Idle(ftpHandle, request, &s)) return refused;
  std::u16string folder;
  if (kind == kChangeChild) {
    if (name == nullptr) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Must specify folder!");
      return FTPC_NOT_FOUND;
    }
    if (*name == 0) return FTPC_BAD_ARGUMENT;
    folder = name;
    // One separator is taken off at each end: "/music/" becomes "music", while "//music" keeps its
    // second slash. Inner separators stay as they are.
    if (!folder.empty() && (folder.front() == u'\\' || folder.front() == u'/')) folder.erase(0, 1);
    if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  } else if (kind == kChangeParent) {
    // This is for the sink's report. The request itself carries the backup flag and no name.
    folder = u"..";
  }
  s->remote_name = folder;
  const tOBEX_STATUS status =
      FTP_SetFolderReq(Cli().obex_handle, s->session, kind == kChangeChild ? &s->remote_name : nullptr,
                       kind == kChangeParent, false, nullptr);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "%s", failure);
    return FTPC_SEND_FAILED;
  }
  s->change_kind = kind;
  // The state changes after the send, which works because the lock is held throughout: a callback
  // for the answer waits in its own Scope until the new state is set. The other entry points rely
  // on the same order.
  SetState(*s, FTPC_CHANGE_FOLDER, label);
  return 0;
}

// A request naming a remote object or folder: a missing name 0x81000108, an empty one 0x81000107.
UINT32 NamedRequest(UINT32 ftpHandle, const WCHAR* name, const char* request, UINT32 state, const char* failure,
                    tOBEX_STATUS (*send)(Session&)) {
  Scope scope;
  Session* s = nullptr;
  if (const UINT32 refused = Idle(ftpHandle, request, &s)) return refused;
  if (name == nullptr) return FTPC_NOT_FOUND;
  if (*name == 0) return FTPC_BAD_ARGUMENT;
  // Set before the send, as the send functions read the name from the session. request serves as
  // the refusal text and as the label of the state change, and failure is a format with one %s for
  // the name.
  s->remote_name = name;
  if (send(*s) != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, failure, Narrow(name).c_str());
    return FTPC_SEND_FAILED;
  }
  SetState(*s, state, request);
  return 0;
}

}  // namespace

const char* FtpCli_StateName(UINT32 state) { return state < std::size(kStateNames) ? kStateNames[state] : "???"; }

void FtpCli_SetPeerLookup(tFTPC_PEER_LOOKUP lookup) {
  Scope scope;
  Cli().lookup = lookup;
}

// Works in two stages. A local engine error is decided by status alone; for OBEX_FAIL and
// OBEX_ERR_RESPONSE the peer's response code decides. Callers that hold no response pass
// OBEX_RSP_OK, and 1 stands for an error without a closer match.
UINT32 FtpCli_MapStatus(tOBEX_STATUS status, tOBEX_RSP_CODE rsp) {
  switch (status) {
    case OBEX_SUCCESS:
      return 0;
    case OBEX_FAIL:
    case OBEX_ERR_RESPONSE:
      break;
    case OBEX_ERROR:
      return 1;
    case OBEX_ERR_RESOURCES:
      return FTPC_RESOURCES;
    case OBEX_ERR_NO_CB:
      return FTPC_NO_CALLBACK;
    case OBEX_ERR_DUP_SERVER:
    case OBEX_ERR_CLOSED:
    case OBEX_ERR_ABORTED:
    case OBEX_ERR_STATE:
    case OBEX_ERR_NA:
      return FTPC_BAD_STATE;
    case OBEX_ERR_UNK_APP:
      return FTPC_BAD_HANDLE;
    case OBEX_ERR_PARAM:
    case OBEX_ERR_HEADER:
    case OBEX_ERR_TOO_BIG:
      return FTPC_ENGINE_FAILURE;
    case OBEX_ERR_TIMEOUT:
      return FTPC_TIMEOUT;
    default:
      return 1;
  }
  // The final bit is masked off, so 0xC4 is looked up as 0x44 and gives FTPC_NOT_FOUND. A success
  // code that comes with a failed status has no case and ends as 1.
  switch (rsp & 0x7F) {
    case 0x31: case 0x32: case 0x33: case 0x35: case 0x44: case 0x4A:
      return FTPC_NOT_FOUND;
    case 0x34: case 0x42: case 0x43: case 0x45: case 0x46: case 0x47: case 0x49:
      return FTPC_CONNECT_FAILED;
    case 0x40: case 0x4B: case 0x4D: case 0x52:
      return FTPC_BAD_ARGUMENT;
    case 0x41:
      return FTPC_UNAUTHORIZED;
    case 0x48: case 0x54:
      return FTPC_TIMEOUT;
    case 0x4C:
      return FTPC_ACCESS_DENIED;
    case 0x4E:
      return FTPC_NAME_TOO_LONG;
    case 0x4F: case 0x51: case 0x53: case 0x55:
      return FTPC_UNKNOWN_FORM;
    case 0x50:
      return FTPC_SERVER_ERROR;
    case 0x60:
      return FTPC_FULL;
    case 0x61:
      return FTPC_LOCKED;
    default:
      return 1;
  }
}

UINT32 FtpCli_Open(const BYTE* peer, UINT8 channel, IFTPSink* sink, BOOLEAN overwrite, UINT32 context,
                   UINT32 ftpHandle) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  Open(handle %08X, scn %d)", ftpHandle, channel);
  const UINT32 index = ftpHandle & 0xFFFF;
  // The caller chooses the handle, and its low half names the slot to use. Peer must point to a
  // full device address, as that many bytes are copied below.
  if (peer == nullptr || ftpHandle == 0 || index >= FTPC_MAX_SESSIONS) return FTPC_BAD_ARGUMENT;
  Scope scope;
  Client& c = Cli();
  Session& s = c.sessions[index];
  if (s.in_use) return Result("Open", "", FTPC_IN_USE);
  // The first session registers the client with the engine and later ones share that registration.
  if (c.obex_handle == 0) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  Registering with OBEX");
    const tOBEX_STATUS status = OBEX_ClientRegister(TRUE, &kCallbacks, &c.obex_handle);
    if (status != OBEX_SUCCESS) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Failed to register.  %d", status);
      // Set back explicitly, since a value other than 0 would make the next open skip the
      // registration.
      c.obex_handle = 0;
      return status == OBEX_ERR_RESOURCES ? FTPC_NO_MEMORY
             : status == OBEX_ERR_PARAM   ? FTPC_ENGINE_FAILURE
                                          : FTPC_NO_CALLBACK;
    }
  }
  // Clears what the slot's former session left behind, such as its digest, listing and tx_mtu.
  s = Session{};
  s.ftp_handle = ftpHandle;
  std::memcpy(s.peer, peer, sizeof s.peer);
  s.channel = channel;
  s.sink = sink;
  s.overwrite = overwrite != 0;
  s.context = context;
  FTP_InitFolderContext(&s.folder, u"");
  if (FTP_OpenReq(c.obex_handle, &s.session, channel, peer, nullptr, false) != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  could not open session to server ");
    s = Session{};
    // This call may have registered the client just above. With no other session open the
    // registration is given back; otherwise it stays.
    Unregister();
    return FTPC_CONNECT_FAILED;
  }
  obex_trace(BT_TRACE_LEVEL_EVENT, "FTP_OpenReq returned w/session_handle = %08X", s.session);
  // Marked after the request was accepted, so the failure path has no count to undo. The lock
  // keeps callbacks from looking for the session before this point.
  s.in_use = true;
  ++c.count;
  SetState(s, FTPC_OPENING, "Open Req");
  return 0;
}

UINT32 FtpCli_Close(UINT32 ftpHandle) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  Close(handle %08X)", ftpHandle);
  Scope scope;
  Session* s = ByHandle(ftpHandle);
  // Closing an unknown or finished session counts as success, so a caller may close after the peer
  // has already dropped the link.
  if (s == nullptr || s->state == FTPC_CLOSED) {
    obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  Ignoring Close from higher layer for inactive session");
    return 0;
  }
  SetState(*s, FTPC_CLOSING, "Close Request");
  const tOBEX_STATUS status = OBEX_CloseReq(Cli().obex_handle, s->session, nullptr);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Close returns status = %d", status);
    // No close callback can be relied on after a refused request, so the session is ended here and
    // OnClose is queued. When the request is accepted, FtpCli_CloseCallback does this instead.
    EndSession(scope, *s, "Forced Close", FtpCli_MapStatus(status, OBEX_RSP_OK), true, false);
  }
  return 0;
}

UINT32 FtpCli_PutFile(UINT32 ftpHandle, const WCHAR* localPath) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  PutFile(handle %08X, file %s)", ftpHandle, Narrow(localPath).c_str());
  Scope scope;
  Session* s = nullptr;
  if (const UINT32 refused = Idle(ftpHandle, "Put Request", &s)) return refused;
  // At most 260 units, which leaves room for the terminator in the 261-unit buffers.
  if (localPath == nullptr || *localPath == 0 || Units(localPath) >= kPathUnits)
    return Result("Put File", Narrow(localPath), FTPC_BAD_ARGUMENT);
  if (!btIsFile(localPath)) return Result("Put File", Narrow(localPath), FTPC_NOT_FOUND);
  BYTE error = 0;
  if (!FTP_OpenFile(&s->folder, localPath, u"rb", &error)) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Cannot open file %s", Narrow(localPath).c_str());
    return Result("Put File", Narrow(localPath), FileError(error, true));
  }
  s->remote_name = LastComponent(localPath);
  // The first packet has the name and the size but no data. The peer can refuse or challenge it
  // before a block is read; SendNextBlock supplies the data on each answer.
  if (FTP_PutReq(Cli().obex_handle, s->session, false, &s->remote_name, nullptr, 0, 0, s->folder.size, nullptr) !=
      OBEX_SUCCESS) {
    FTP_CloseFile(&s->folder, FALSE);
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Error sending file %s", Narrow(localPath).c_str());
    return Result("Put File", Narrow(localPath), FTPC_SEND_FAILED);
  }
  SetState(*s, FTPC_PUT, "Put Request");
  return Result("Put File", Narrow(localPath), 0);
}

UINT32 FtpCli_GetFile(UINT32 ftpHandle, const WCHAR* remoteName, const WCHAR* localFolder) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  GetFile(handle %08X, file %s, folder %s)", ftpHandle,
             Narrow(remoteName).c_str(), Narrow(localFolder).c_str());
  Scope scope;
  Session* s = nullptr;
  if (const UINT32 refused = Idle(ftpHandle, "Get Request", &s)) return refused;
  if (remoteName == nullptr || *remoteName == 0 || localFolder == nullptr || *localFolder == 0)
    return Result("Get File", Narrow(remoteName), FTPC_BAD_ARGUMENT);
  // The name comes from a peer's listing: one plain component, nothing that leaves the folder.
  if (Units(remoteName) >= kPathUnits - 1 || LastComponent(remoteName) != remoteName ||
      !btIsPlainFileName(remoteName))
    return Result("Get File", Narrow(remoteName), FTPC_BAD_ARGUMENT);
  if (!btIsFolder(localFolder)) return Result("Get File", Narrow(remoteName), FTPC_NOT_FOUND);
  WCHAR path[kPathUnits] = {};
  // The buffer starts zeroed and at most 260 of its 261 units are filled, so the folder is
  // terminated whatever its length.
  const std::size_t folderUnits = std::min<std::size_t>(Units(localFolder), kPathUnits - 1);
  std::memcpy(path, localFolder, folderUnits * sizeof(WCHAR));
  if (!btAppendPath(path, kPathUnits, remoteName)) return Result("Get File", Narrow(remoteName), FTPC_BAD_ARGUMENT);
  obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  Saving file as %s", Narrow(path).c_str());
  // Tested before the open, because mode "wb" would empty an existing file.
  if (btIsFile(path) && !s->overwrite) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  File %s exists.", Narrow(path).c_str());
    return Result("Get File", Narrow(remoteName), FTPC_FILE_EXISTS);
  }
  BYTE error = 0;
  // Opened before the request goes out, so a local problem is reported without involving the peer,
  // and the first answer has a file to be written to.
  if (!FTP_OpenFile(&s->folder, path, u"wb", &error)) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Could not open file %s for writing", Narrow(path).c_str());
    return Result("Get File", Narrow(remoteName), FileError(error, false));
  }
  s->remote_name = remoteName;
  if (FTP_GetReq(Cli().obex_handle, s->session, &s->remote_name, nullptr) != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Could not send get command");
    FTP_CloseFile(&s->folder, TRUE);
    return Result("Get File", Narrow(remoteName), FTPC_SEND_FAILED);
  }
  obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  Sent get request for %s", Narrow(remoteName).c_str());
  SetState(*s, FTPC_GET, "Get Request");
  return 0;
}

UINT32 FtpCli_FolderListing(UINT32 ftpHandle) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  FolderListing(handle %08X)", ftpHandle);
  Scope scope;
  Session* s = nullptr;
  if (const UINT32 refused = Idle(ftpHandle, "Folder Listing Request", &s)) return refused;
  // ListingAnswer appends, so it has to start from an empty buffer.
  std::vector<BYTE>().swap(s->listing);
  s->listing_text.reset();
  s->remote_name.clear();
  if (FTP_FolderReq(Cli().obex_handle, s->session, nullptr) != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Error requesting Folder Listing");
    return FTPC_SEND_FAILED;
  }
  SetState(*s, FTPC_FOLDER_LIST, "Folder Listing");
  return 0;
}

UINT32 FtpCli_ChangeFolder(UINT32 ftpHandle, const WCHAR* folder) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  ChangeFolder(handle %08X, folder %s)", ftpHandle, Narrow(folder).c_str());
  return Setpath(ftpHandle, folder, "Change Folder Request", kChangeChild, "Change Dir Request",
                 "FTP Client:  Error sending change folder request");
}

UINT32 FtpCli_Root(UINT32 ftpHandle) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  Root(handle %08X)", ftpHandle);
  return Setpath(ftpHandle, nullptr, "Change Folder (root) Request", kChangeRoot, "Change folder (root) Request",
                 "FTP Client:  Error sending change folder (root) request");
}

UINT32 FtpCli_Parent(UINT32 ftpHandle) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  Parent(handle %08X)", ftpHandle);
  return Setpath(ftpHandle, nullptr, "Change Folder (parent) Request", kChangeParent,
                 "Change Folder (parent) Request", "FTP Client:  Error sending change folder (parent) request");
}

UINT32 FtpCli_DeleteFile(UINT32 ftpHandle, const WCHAR* name) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  DeleteFile(handle %08X, file %s)", ftpHandle, Narrow(name).c_str());
  return NamedRequest(ftpHandle, name, "Delete Request", FTPC_DELETE, "FTP Client:  Error deleting file %s",
                      [](Session& s) { return FTP_DeleteReq(Cli().obex_handle, s.session, s.remote_name, nullptr); });
}

UINT32 FtpCli_CreateFolder(UINT32 ftpHandle, const WCHAR* name) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  CreateFolder(handle %08X, folder %s)", ftpHandle, Narrow(name).c_str());
  return NamedRequest(ftpHandle, name, "Create Folder Request", FTPC_CREATE_FOLDER,
                      "FTP Client:  Error creating folder %s", [](Session& s) {
                        // The same SETPATH as a change to a child, with create set. The separate
                        // state makes the completion come as OnCreate and not as OnChangeFolder.
                        return FTP_SetFolderReq(Cli().obex_handle, s.session, &s.remote_name, false, true, nullptr);
                      });
}

UINT32 FtpCli_CreateEmpty(UINT32 ftpHandle, const WCHAR* path) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  CreateEmpty(handle %08X, file %s)", ftpHandle, Narrow(path).c_str());
  Scope scope;
  Session* s = nullptr;
  if (const UINT32 refused = Idle(ftpHandle, "Create Empty Request", &s)) return refused;
  if (path == nullptr || *path == 0) return FTPC_BAD_ARGUMENT;
  // The path may be a local one; the peer is given its last component.
  s->remote_name = LastComponent(path);
  const tOBEX_STATUS status = CreateEmptyReq(*s, nullptr);
  if (status != OBEX_SUCCESS) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "FTP Client:  Error creating empty file %s", Narrow(path).c_str());
    // Unlike the other requests, a failed send here ends the whole session and disconnects. The
    // sink gets OnClose with the same error that is returned.
    EndSession(scope, *s, "OBEX_PutReq failed", FtpCli_MapStatus(status, OBEX_RSP_OK), true, true);
    return FtpCli_MapStatus(status, OBEX_RSP_OK);
  }
  SetState(*s, FTPC_CREATE_EMPTY, "Create Empty Request");
  return 0;
}

UINT32 FtpCli_Abort(UINT32 ftpHandle) {
  obex_trace(BT_TRACE_LEVEL_API, "FTP Client:  Abort(handle %08X)", ftpHandle);
  Scope scope;
  Session* s = ByHandle(ftpHandle);
  if (s == nullptr) return FTPC_BAD_HANDLE;
  // An abort during "FTP Put Last" has its own state because the answer to the final packet may
  // still arrive first. FtpCli_PutCallback then moves on to "FTP Abort" instead of reporting the
  // file as sent.
  SetState(*s, s->state == FTPC_PUT_LAST ? FTPC_ABORT_LAST_PUT : FTPC_ABORT, "Abort Request");
  const tOBEX_STATUS status = OBEX_AbortReq(Cli().obex_handle, s->session, nullptr);
  obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  ftp_send_abort() returns %d", status);
  return 0;
}

void FtpCli_ClearContext(UINT32 ftpHandle) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "FTP Client:  ClearContext(handle %08X)", ftpHandle);
  Scope scope;
  // Detaches the sink while the session goes on: requests still finish and a close still releases
  // the slot, but nothing more is queued for the sink.
  if (Session* s = ByHandle(ftpHandle)) s->sink = nullptr;
}

UINT32 FtpCli_GetRfcommHandle(UINT32 ftpHandle, PORT_HANDLE* port) {
  Scope scope;
  const UINT32 index = ftpHandle & 0xFFFF;
  Session* s = ByHandle(ftpHandle);
  if (s == nullptr || port == nullptr) {
    // The slot is looked up again for the trace line alone, with the index checked, since ByHandle
    // returns null both for a bad index and for a slot with another handle.
    const Session* any = index < FTPC_MAX_SESSIONS ? &Cli().sessions[index] : nullptr;
    obex_trace(BT_TRACE_LEVEL_ERROR,
               "FTP Client:  Get RFCOMM Handle error: p_csession->in_use: %d p_csession->ftp_handle: %d (0x%x)",
               any ? any->in_use : 0, any ? static_cast<int>(any->ftp_handle) : 0, ftpHandle);
    return FTPC_BAD_HANDLE;
  }
  *port = OBEX_GetClientPortHandle(Cli().obex_handle, s->session);
  return 0;
}

namespace ftp_client_testing {
UINT32 State(UINT32 ftpHandle) {
  Scope scope;
  const Session* s = ByHandle(ftpHandle);
  // An unknown handle reads as closed, so a session that has ended and one that never existed look
  // the same.
  return s ? s->state : FTPC_CLOSED;
}
bool Registered() {
  Scope scope;
  return Cli().obex_handle != 0;
}
tFTP_FOLDER_CTX Folder(UINT32 ftpHandle) {
  Scope scope;
  const Session* s = ByHandle(ftpHandle);
  // A copy taken under the lock, so later progress of the transfer does not show in it.
  return s ? s->folder : tFTP_FOLDER_CTX{};
}
}  // namespace ftp_client_testing

}  // namespace tarnwell
