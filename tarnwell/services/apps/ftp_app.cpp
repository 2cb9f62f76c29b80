/*
 * Opens one FTP client session with a peer and passes file and folder calls on to it by handle.
 * Open settles the configuration, then the peer's channel, then the security level, and only then
 * starts the client. The client is given the sink directly, so results of later operations do not
 * come back through this class. The destructor uses the handle and the hub's slot to end only what
 * belongs to this object.
 */
#include "tarnwell/services/apps/ftp_app.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tarnwell/config/app_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

constexpr LONG kFtpNoAppRecord = static_cast<LONG>(0x81000012);
constexpr LONG kFtpNoChannel = static_cast<LONG>(0x8100000F);
constexpr UINT16 kFtpRfcommPsm = 3;
constexpr UINT32 kFtpRfcommProtocol = 3;

// The peer's class and name for the question of an OBEX authentication challenge.
bool FtpPeerLookup(const BYTE* address, BYTE devClass[3], char name[249]) {
  // The record is used only under the stack lock, and both values are copied out, so the caller
  // keeps no pointer to it.
  CStackLock lock("FtpCliPeerLookup");
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(address);
  if (rec == nullptr) return false;
  std::memcpy(devClass, rec->m_class, 3);
  // The buffer takes 248 bytes of name and the closing zero; a name of 300 bytes is cut at 248.
  const std::size_t n = std::min<std::size_t>(rec->m_name.size(), 248);
  std::memcpy(name, rec->m_name.c_str(), n);
  name[n] = 0;
  return true;
}

// A code with the top bit set, such as kFtpNoChannel, becomes a negative LONG with the same bits,
// so callers must test for a value other than 0, not above 0.
LONG FtpStatus(UINT32 result) { return static_cast<LONG>(result); }

}  // namespace

// The handle 0x00020003 is split into sequence 2 and slot 3.
CBtFtpApp::CBtFtpApp(LONG handle, IFTPSink* sink, const BD_ADDR peer, const GUID& uuid, const char* name)
    : CBtApp("CBtFtpApp", sink, peer, uuid, name),
      m_handle(handle),
      m_sequence(static_cast<UINT16>(static_cast<UINT32>(handle) >> 16)),
      m_slot(static_cast<UINT16>(static_cast<UINT32>(handle) & 0xFFFF)),
      m_sink(sink) {}

CBtFtpApp::~CBtFtpApp() {
  // Handle 0 names no session, so neither the client nor a hub slot is touched.
  if (m_handle == 0) return;
  // The client checks the whole handle: a newer session of the slot is not touched.
  FtpCli_Close(static_cast<UINT32>(m_handle));
  FtpCli_ClearContext(static_cast<UINT32>(m_handle));
  CBtComIf& hub = CBtComIf::Hub();
  // The low word can be as high as 65535, so it is checked against the number of slots before it
  // is used as an index.
  if (m_slot < CBtComIf::kFtpClients && hub.m_pFtpApps[m_slot] == this) hub.m_pFtpApps[m_slot] = nullptr;
  m_pCfg.reset();
}

LONG CBtFtpApp::Open() {
  // A true result must mean that m_pCfg is filled, since it is used below without a check.
  // Otherwise the application record is read, and kept only if the read succeeds.
  if (!TakeShortcutConfig()) {
    auto cfg = std::make_unique<CBTFTPAppCfg>();
    if (cfg->Read() != ERROR_SUCCESS) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "BT FTP App:  no application record for %s", m_serviceName.c_str());
      return kFtpNoAppRecord;
    }
    m_pCfg = std::move(cfg);
  }
  LookupServiceName();
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(m_peer);
  // Channel 0 stands for both an unknown peer and a peer without the service. Either one ends Open
  // before a security level is set or the client is opened.
  m_channel = rec ? rec->FindRfcommScn(m_pCfg->m_guid, nullptr) : 0;
  m_Scn = m_channel;
  if (m_channel == 0) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "BT FTP App:  Could not find scn for service %s", m_serviceName.c_str());
    return kFtpNoChannel;
  }
  if (m_pCfg->m_securityId != 0) {
    UINT16 level = 0;
    // The bits add up: encryption and authentication together give 48. With a security id of 0 the
    // whole step is left out.
    if (m_pCfg->m_encryption) level |= 32;
    if (m_pCfg->m_authentication) level |= 16;
    BTM_SetSecurityLevel(1, m_serviceName.c_str(), static_cast<UINT8>(m_pCfg->m_securityId), level, kFtpRfcommPsm,
                         kFtpRfcommProtocol, m_channel);
  }
  // Set before the open, so that a challenge during the connection can already be answered with
  // the peer's class and name.
  FtpCli_SetPeerLookup(&FtpPeerLookup);
  return FtpStatus(FtpCli_Open(m_peer, m_channel, m_sink, TRUE, 1, static_cast<UINT32>(m_handle)));
}

LONG CBtFtpApp::Close() { return FtpStatus(FtpCli_Close(static_cast<UINT32>(m_handle))); }
LONG CBtFtpApp::PutFile(const char16_t* localPath) {
  return FtpStatus(FtpCli_PutFile(static_cast<UINT32>(m_handle), localPath));
}
LONG CBtFtpApp::GetFile(const char16_t* remoteName, const char16_t* localFolder) {
  return FtpStatus(FtpCli_GetFile(static_cast<UINT32>(m_handle), remoteName, localFolder));
}
LONG CBtFtpApp::FolderListing() { return FtpStatus(FtpCli_FolderListing(static_cast<UINT32>(m_handle))); }
LONG CBtFtpApp::ChangeFolder(const char16_t* name) {
  // Tested first, because building a string view from a null pointer would read through it.
  if (name == nullptr) return Root();
  if (std::u16string_view(name) == u"..") return Parent();
  return FtpStatus(FtpCli_ChangeFolder(static_cast<UINT32>(m_handle), name));
}
LONG CBtFtpApp::Root() { return FtpStatus(FtpCli_Root(static_cast<UINT32>(m_handle))); }
LONG CBtFtpApp::Parent() { return FtpStatus(FtpCli_Parent(static_cast<UINT32>(m_handle))); }
LONG CBtFtpApp::DeleteFile(const char16_t* name) {
  return FtpStatus(FtpCli_DeleteFile(static_cast<UINT32>(m_handle), name));
}
LONG CBtFtpApp::Abort() { return FtpStatus(FtpCli_Abort(static_cast<UINT32>(m_handle))); }
LONG CBtFtpApp::CreateFolder(const char16_t* name) {
  return FtpStatus(FtpCli_CreateFolder(static_cast<UINT32>(m_handle), name));
}
LONG CBtFtpApp::CreateEmpty(const char16_t* name) {
  return FtpStatus(FtpCli_CreateEmpty(static_cast<UINT32>(m_handle), name));
}

void CBtFtpApp::GetConnectionStats(PORT_CONNECTION_STATS* stats) {
  if (stats == nullptr) return;
  // Zeroed up front, so the early way out without a port still leaves defined numbers for the
  // caller.
  stats->status = 0;
  stats->signal = 0;
  stats->bytes_sent = 0;
  stats->bytes_received = 0;
  PORT_HANDLE port = 0;
  if (FtpCli_GetRfcommHandle(static_cast<UINT32>(m_handle), &port) == 0 && port != 0)
    PORT_GetConnectionStats(port, stats);
}

}  // namespace tarnwell
