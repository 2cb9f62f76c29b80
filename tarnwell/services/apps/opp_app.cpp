/*
 * Runs one Object Push client session with a peer: a push, a pull, an exchange of both, or a
 * connection kept open for several pushes. The start calls check their input, set security and
 * connect; the transfer itself starts in OnOpen, which picks it by m_operation. Transfer callbacks
 * store their result in m_lastStatus and close the connection, and OnClose makes the final report
 * from it. Finish then frees the hub's slot, lets go of the client and has the object deleted on
 * another thread. Client callbacks that carry a handle other than the current one are dropped.
 */
#include "tarnwell/services/apps/opp_app.h"

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/connection_cfg.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

constexpr UINT16 kSupportedFormatsList = 0x0303;
constexpr UINT16 kRfcommPsm = 3;
constexpr UINT32 kRfcommProtocol = 3;
// No server channel for the service on the peer.
constexpr DWORD kOppNoChannel = 0x8100000F;

std::string Narrow(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

// Applications that exist: an application ending on a sink call is deleted later only when the
// hub has not deleted it meanwhile.
struct LiveApps {
  std::mutex lock;
  std::set<const CBtOppApp*> apps;
};
LiveApps& Live() {
  // Allocated once and not destroyed, so a deletion thread still running while the process exits
  // finds a valid lock and set.
  static LiveApps* live = new LiveApps;
  return *live;
}

}  // namespace

// Format number n becomes bit n - 1, so the list 1, 3 gives 0x05. A 0xFF in the list stands for
// every format, 0 and numbers above 8 are skipped, and an empty list gives 0.
BYTE OppPeerFormats(const BYTE* values, LONG count) {
  BYTE formats = 0;
  for (LONG i = 0; i < count; ++i) {
    if (values[i] == 0xFF) return 0xFF;
    if (values[i] == 0 || values[i] > 8) continue;
    formats |= static_cast<BYTE>(1u << (values[i] - 1));
  }
  return formats;
}

// Goes by the last three characters, with A to Z taken as lower case. "Card.VCF" gives 1 if the
// peer's formats include that bit, and 0 if not. A null or shorter path also gives 0; Push does
// not refuse a type of 0 but sends the file with it.
UINT32 OppDataTypeOfPath(const char16_t* path, BYTE peerFormats) {
  static const struct {
    const char* letters;
    UINT32 type;
  } kTypes[] = {{"vcd", 2}, {"vcf", 1}, {"ics", 8}, {"vcs", 4}, {"vmg", 32}, {"vnt", 16}};
  const std::size_t n = path ? std::char_traits<char16_t>::length(path) : 0;
  if (n < 3) return 0;
  for (const auto& t : kTypes) {
    bool same = true;
    for (int i = 0; i < 3; ++i) {
      char16_t c = path[n - 3 + i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != static_cast<char16_t>(t.letters[i])) same = false;
    }
    if (same && (peerFormats & t.type)) return t.type;
  }
  return 0;
}

// Type 2 wins when the peer takes both, so formats 0x03 give 2. A result of 0 makes Pull and
// Exchange refuse.
UINT32 OppPullType(BYTE peerFormats) {
  if (peerFormats & 2) return 2;
  if (peerFormats & 1) return 1;
  return 0;
}

CBtOppApp::CBtOppApp(void* context, tBtOppCallback callback, tBtOppProgressCallback progress, const BD_ADDR peer,
                     const GUID& uuid, const char* name, const char16_t* transferFolder, LONG saveOption)
    : CBtApp("CBtOppApp", nullptr, peer, uuid, name),
      m_ownerContext(context),
      m_saveOption(saveOption),
      m_callback(callback),
      m_progress(progress) {
  m_context = this;
  m_reportGuid = uuid;
  {
    std::lock_guard<std::mutex> guard(Live().lock);
    Live().apps.insert(this);
  }
  if (transferFolder && *transferFolder) {
    m_transferFolder = transferFolder;
  } else {
    WCHAR temp[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    // For a buffer that is too small GetTempPathW returns the size it needs, so a count of
    // MAX_PATH or more means that no path was written and the folder stays empty.
    if (n > 0 && n < MAX_PATH) m_transferFolder = temp;
  }
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(m_peer);
  if (rec) {
    std::memcpy(m_DevClass, rec->m_class, sizeof m_DevClass);
    // Copies one byte less than the buffer holds and writes no closing zero, so m_BdName must
    // start out zeroed.
    std::memcpy(m_BdName, rec->m_name.c_str(), std::min(rec->m_name.size(), sizeof m_BdName - 1));
  }
  auto cfg = std::make_unique<CBTOPPAppCfg>();
  CBTConnectionInfoCfg shortcut(m_serviceName.c_str());
  // A shortcut's settings count only if it was saved for this same peer. They are cloned because
  // the shortcut object ends with the constructor. In the other case the general record is used
  // whatever its read returns, so m_pCfg is set either way.
  if (!m_serviceName.empty() && shortcut.Read() == ERROR_SUCCESS && shortcut.m_appCfg &&
      std::memcmp(shortcut.m_bdAddress, m_peer, sizeof(BD_ADDR)) == 0) {
    m_pCfg = shortcut.m_appCfg->Clone();
  } else {
    cfg->Read();
    m_pCfg = std::move(cfg);
  }
  // The configured GUID changes only what the callback is told; the channel is still looked up by
  // the uuid passed in.
  if (m_pCfg->m_guid != GUID{}) m_reportGuid = m_pCfg->m_guid;
  m_channel = rec ? rec->FindRfcommScn(uuid, nullptr) : 0;
  // A constructor has no result to return, so the failure shows as channel 0, on which the start
  // calls return kOppNoChannel.
  if (m_channel == 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "BT OPP App:  Could not find scn for service %s", m_serviceName.c_str());
    m_pCfg.reset();
    return;
  }
  BYTE values[10] = {};
  // The record cannot be null here: without one the channel would be 0 and the constructor would
  // have returned above.
  const LONG count = rec->GetUintListAttribute(10, values, uuid, kSupportedFormatsList);
  m_peerFormats = OppPeerFormats(values, count);
}

CBtOppApp::~CBtOppApp() {
  {
    std::lock_guard<std::mutex> guard(Live().lock);
    // Taken out of the set first, so that a deletion thread still waiting for this object finds it
    // gone and does nothing.
    Live().apps.erase(this);
  }
  CBtComIf& hub = CBtComIf::Hub();
  if (hub.m_pOppApp == this) hub.m_pOppApp = nullptr;
  Release();
}

// Opens the file for reading and closes it again, so that an unreadable file is refused before a
// connection is made. The path must not be null, as its length is taken unchecked. An error
// without a case of its own becomes OPP_NOT_FOUND.
LONG CBtOppApp::CheckFile(const char16_t* path) {
  tOPP_FILE file{};
  opp_reset_file(&file);
  const std::size_t n = std::min<std::size_t>(std::char_traits<char16_t>::length(path), OPP_PATH_UNITS - 1);
  std::memcpy(file.path, path, n * sizeof(char16_t));
  BYTE error = 0;
  if (opp_open_file(&file, u"rb", &error)) {
    opp_close_file(&file, FALSE);
    return 0;
  }
  obex_trace(BT_TRACE_LEVEL_ERROR, "OPP:  Cannot open file %s", Narrow(path).c_str());
  switch (error) {
    case 1:
      return static_cast<LONG>(OPP_LOCKED);
    case 3:
      return static_cast<LONG>(OPP_ACCESS_DENIED);
    case 4:
    case 7:
      return static_cast<LONG>(OPP_FULL);
    default:
      return static_cast<LONG>(OPP_NOT_FOUND);
  }
}

// The bits add up: authentication 16 and encryption 32 give 48. It runs before Connect so that the
// level is in place when the channel is opened. Without a configuration or a security id nothing
// is set.
void CBtOppApp::SetSecurity() {
  if (!m_pCfg || m_pCfg->m_securityId == 0) return;
  UINT16 level = 0;
  if (m_pCfg->m_authorization) level |= 8;
  if (m_pCfg->m_authentication) level |= 16;
  if (m_pCfg->m_encryption) level |= 32;
  BTM_SetSecurityLevel(1, m_pCfg->m_name.c_str(), static_cast<UINT8>(m_pCfg->m_securityId), level, kRfcommPsm,
                       kRfcommProtocol, m_channel);
}

LONG CBtOppApp::Connect() {
  UINT32 handle = 0;
  const UINT32 result = OPP_Connect(m_peer, m_channel, this, m_transferFolder.c_str(), 1,
                                    static_cast<UINT32>(m_saveOption), &handle);
  // Kept because the client's callbacks are matched against it. A failed connect puts it back to
  // 0, which the other methods read as no client.
  m_clientHandle = handle;
  if (result != 0) {
    m_clientHandle = 0;
    obex_trace(BT_TRACE_LEVEL_ERROR, "OppApp::Push():  OPP_Connect(inbox %s) returns error %lx",
               Narrow(m_transferFolder).c_str(), static_cast<unsigned long>(result));
  }
  return static_cast<LONG>(result);
}

// The file is checked before the channel, so a missing file is the error returned even for a peer
// without the service. Type, operation and path are stored before Connect because OnOpen works
// from them.
LONG CBtOppApp::Push(const char16_t* path, LONG operation) {
  if (path == nullptr || *path == 0) return static_cast<LONG>(OPP_BAD_PARAMETER);
  if (const LONG error = CheckFile(path)) return error;
  if (m_channel == 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OppApp::Push(%s):  scn error %d", Narrow(path).c_str(), 0);
    return static_cast<LONG>(kOppNoChannel);
  }
  m_dataType = OppDataTypeOfPath(path, m_peerFormats);
  SetSecurity();
  m_operation = operation;
  m_objectPath = path;
  return Connect();
}

LONG CBtOppApp::PushFile(LONG, const char16_t* path) { return Push(path, kOppOpPush); }

LONG CBtOppApp::Exchange(LONG, const char16_t* path) {
  // An exchange ends with a pull, so the pull type and the folder for the received card are
  // checked before anything is sent.
  if (OppPullType(m_peerFormats) == 0) return static_cast<LONG>(OPP_TYPE_NOT_ACCEPTED);
  if (!btIsFolder(m_transferFolder.c_str())) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "BT OPP App:  PIM Item Transfer Folder doesn't exist '%s'",
               Narrow(m_transferFolder).c_str());
    return static_cast<LONG>(OPP_BAD_TRANSFER_FOLDER);
  }
  return Push(path, kOppOpExchangePush);
}

LONG CBtOppApp::Pull(LONG) {
  if (m_channel == 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OppApp::Pull():  bad scn %d", 0);
    return static_cast<LONG>(kOppNoChannel);
  }
  m_dataType = OppPullType(m_peerFormats);
  if (m_dataType == 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OppApp::Pull():  bad data type %#lx, this %#lx",
               static_cast<unsigned long>(m_peerFormats), 0ul);
    return static_cast<LONG>(OPP_TYPE_NOT_ACCEPTED);
  }
  if (!btIsFolder(m_transferFolder.c_str())) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "BT OPP App:  PIM Item Transfer Folder doesn't exist '%s'",
               Narrow(m_transferFolder).c_str());
    return static_cast<LONG>(OPP_BAD_TRANSFER_FOLDER);
  }
  SetSecurity();
  if (const LONG result = Connect()) return result;
  m_operation = kOppOpPull;
  return 0;
}

// A failed start is reported by the hub, which deletes the application.
LONG CBtOppApp::OpenConnect(LONG) {
  if (m_channel == 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OppApp::OpenConnection: scn error %d", 0);
    return static_cast<LONG>(kOppNoChannel);
  }
  SetSecurity();
  m_operation = kOppOpOpen;
  return Connect();
}

// A failure is reported by the hub; the connection stays open.
LONG CBtOppApp::PushEx(tBtOppCallback callback, tBtOppProgressCallback progress, const char16_t* path) {
  // Replaced before the checks, so the new callbacks stay in place even when the push is refused.
  m_callback = callback;
  m_progress = progress;
  if (m_clientHandle == 0) return static_cast<LONG>(OPP_NOT_CURRENT_CLIENT);
  if (path == nullptr || *path == 0) return static_cast<LONG>(OPP_BAD_PARAMETER);
  if (const LONG error = CheckFile(path)) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OPP pushEx:  Cannot open file %s", Narrow(path).c_str());
    return error;
  }
  if (m_channel == 0) return static_cast<LONG>(kOppNoChannel);
  m_dataType = OppDataTypeOfPath(path, m_peerFormats);
  // This operation is what lets OnPut leave the connection open after the push.
  m_operation = kOppOpPushEx;
  m_objectPath = path;
  return static_cast<LONG>(OPP_ClientPushFile(m_clientHandle, m_dataType, m_objectPath.c_str()));
}

// A failure is reported by the hub, which deletes the application.
LONG CBtOppApp::Close(tBtOppCallback callback) {
  m_callback = callback;
  if (m_clientHandle == 0) return static_cast<LONG>(OPP_NOT_CURRENT_CLIENT);
  m_operation = kOppOpClose;
  const UINT32 result = OPP_Close(m_clientHandle);
  if (result != 0)
    obex_trace(BT_TRACE_LEVEL_ERROR, "OppApp:: OPP_Close(inbox %s) returns error %lx",
               Narrow(m_transferFolder).c_str(), static_cast<unsigned long>(result));
  return static_cast<LONG>(result);
}

LONG CBtOppApp::Abort() { return static_cast<LONG>(OPP_ClientAbort(m_clientHandle)); }

LONG CBtOppApp::DetachClient(void* object) {
  // Only the owner given at construction can silence the callbacks. The transfer itself goes on.
  if (object == m_ownerContext) {
    m_callback = nullptr;
    m_progress = nullptr;
  }
  return 0;
}

LONG CBtOppApp::Release() {
  if (m_clientHandle != 0) {
    // The handle is zeroed before the client calls, so a callback arriving during them is dropped
    // and a second Release does nothing. When the handle is already 0, the callbacks and the
    // configuration are left as they are.
    const UINT32 handle = std::exchange(m_clientHandle, 0);
    OPP_ClientReleaseSink(handle);
    OPP_ClientDeregister(handle);
    m_callback = nullptr;
    m_progress = nullptr;
    m_pCfg.reset();
  }
  return 0;
}

void CBtOppApp::Report(LONG operation, LONG status, const char16_t* name) {
  if (!m_callback) return;
  m_callback(m_ownerContext, m_peer, m_DevClass, reinterpret_cast<const char*>(m_BdName), m_reportGuid, operation,
             status,
             name ? name : u"");
}

void CBtOppApp::Finish(LONG operation, LONG status, const std::u16string& name) {
  // Release may clear the callback, so it is saved here and put back for one last report. By then
  // the hub's slot is already free.
  const tBtOppCallback callback = m_callback;
  CBtComIf& hub = CBtComIf::Hub();
  if (hub.m_pOppApp == this) hub.m_pOppApp = nullptr;
  Release();
  m_callback = callback;
  Report(operation, status, name.c_str());
  m_callback = nullptr;
  const CBtOppApp* self = this;
  // Finish runs inside calls that still use this object, so it cannot be deleted here. The thread
  // waits for the stack lock, then checks that the object still exists. Code that deletes
  // applications elsewhere must hold that lock too, or the object could go between the check and
  // the delete.
  std::thread([self] {
    CStackLock lock("CBtOppApp::End");
    {
      // The guard must end before the delete, because the destructor takes the same mutex, which
      // is not recursive.
      std::lock_guard<std::mutex> guard(Live().lock);
      if (Live().apps.count(self) == 0) return;
    }
    delete self;
  }).detach();
}

LONG CBtOppApp::OnOpen(UINT32 handle, UINT32 result, UINT16 port) {
  if (m_clientHandle == 0 || handle != m_clientHandle) return 0;
  if (result != 0) {
    CBtComIf::DelayedDeviceRemove(m_peer);
    Finish(m_operation, static_cast<LONG>(result), u"");
    return 0;
  }
  m_hRfcomPort = port;
  m_connected = TRUE;
  m_opened = TRUE;
  // Stays 0 for an operation that starts no transfer, so a connection opened by OpenConnect is
  // reported and left open.
  UINT32 started = 0;
  switch (m_operation) {
    case kOppOpPush:
    case kOppOpExchangePush:
    case kOppOpExchangePull:
      started = OPP_ClientPushFile(m_clientHandle, m_dataType, m_objectPath.c_str());
      break;
    case kOppOpPull:
      started = OPP_ClientPull(m_clientHandle, m_dataType);
      break;
    case kOppOpOpen:
      Report(kOppOpOpen, 0, u"");
      break;
    default:
      break;
  }
  // A transfer that could not start brings no later callback to end the session, so it is finished
  // here. A pull has no local path to name.
  if (started != 0)
    Finish(m_operation, static_cast<LONG>(started), m_operation == kOppOpPull ? std::u16string() : m_objectPath);
  return 0;
}

LONG CBtOppApp::OnPut(UINT32 handle, const WCHAR*, const WCHAR* description, UINT32 result) {
  if (m_clientHandle == 0 || handle != m_clientHandle) return 0;
  const LONG status = static_cast<LONG>(result);
  if (m_operation == kOppOpExchangePush || m_operation == kOppOpExchangePull) {
    // A failed push is reported at once, yet the exchange still goes on to its pull. A push that
    // worked is not reported separately.
    if (status != 0) Report(kOppOpExchangePush, status, u"");
    m_operation = kOppOpExchangePull;
    // The pull asks for the type of the card pushed.
    const UINT32 pulled = OPP_ClientPull(m_clientHandle, m_dataType);
    if (pulled != 0) {
      // If the pull cannot start, its error is kept and the connection closed, so that OnClose
      // reports it.
      m_lastStatus = static_cast<LONG>(pulled);
      OPP_Close(m_clientHandle);
    }
    return 0;
  }
  m_lastStatus = status;
  m_description = description ? description : u"";
  // Success, a bad request and a file read error leave the connection usable. Any other status
  // falls through to the close, and the report then comes from OnClose.
  if (m_operation == kOppOpPushEx &&
      (status == 0 || result == OPP_BAD_REQUEST || result == OPP_FILE_READ_ERROR)) {
    // The connection stays open for the next push.
    Report(kOppOpPushEx, status, u"");
    return 0;
  }
  OPP_Close(m_clientHandle);
  return 0;
}

LONG CBtOppApp::OnGet(UINT32 handle, const WCHAR* name, const WCHAR* description, UINT32 result) {
  if (m_clientHandle == 0 || handle != m_clientHandle) return 0;
  m_lastStatus = static_cast<LONG>(result);
  m_description = description ? description : u"";
  const UINT32 closed = OPP_Close(m_clientHandle);
  m_objectPath = name ? name : u"";
  // If the close cannot start, no OnClose will follow, so the session is finished here with the
  // result of the pull.
  if (closed != 0) Finish(m_operation, static_cast<LONG>(result), u"");
  return 0;
}

LONG CBtOppApp::OnAbort(UINT32 handle, const WCHAR*, UINT32 result) {
  if (m_clientHandle == 0 || handle != m_clientHandle) return 0;
  obex_trace(BT_TRACE_LEVEL_EVENT, "OPP App:: OnAbort");
  // Cleared so that OnClose does not report a transfer result from before the abort. The owner
  // hears of the abort below and, once the connection has closed, again under the same operation.
  m_lastStatus = 0;
  m_description.clear();
  m_operation = kOppOpAbort;
  const UINT32 closed = OPP_Close(m_clientHandle);
  Report(kOppOpAbort, static_cast<LONG>(result), u"");
  if (closed != 0) Release();
  return 0;
}

LONG CBtOppApp::OnClose(UINT32 handle, const WCHAR*, UINT32 result) {
  if (m_clientHandle == 0 || handle != m_clientHandle) return 0;
  // Zeroed first, so the Release inside Finish makes no further calls for a client that has
  // already closed.
  m_clientHandle = 0;
  m_hRfcomPort = 0;
  m_connected = FALSE;
  // The first cause wins: a connection that never opened, then a failed transfer, then the close
  // itself. A push that failed is thus reported as failed even when the close returns 0.
  const LONG status = !m_opened ? static_cast<LONG>(OPP_CLOSED_BEFORE_OPEN)
                      : m_lastStatus != 0 ? m_lastStatus
                                          : static_cast<LONG>(result);
  Finish(m_operation, status, m_objectPath);
  return 0;
}

LONG CBtOppApp::OnProgress(UINT32 handle, UINT32 direction, UINT32, const WCHAR* name, UINT32 done, UINT32 total,
                           UINT32 result) {
  if (m_clientHandle == 0 || handle != m_clientHandle) return 0;
  // The name is handed on as it came, whereas Report turns a null name into an empty one.
  if (m_progress)
    m_progress(m_ownerContext, static_cast<LONG>(direction), name, static_cast<LONG>(done), static_cast<LONG>(total),
               static_cast<LONG>(result));
  return 0;
}

}  // namespace tarnwell
