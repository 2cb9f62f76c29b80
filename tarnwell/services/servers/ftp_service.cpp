/*
 * Answers peers' file transfer sessions on an RFCOMM channel of its own. StartService takes its
 * steps in order: channel, SDP record, security level, hooks, then the FTP server itself. The
 * server calls back through static functions, which look the object up in the hub's m_pFtpService.
 * FtpEventCallback settles a request at once or returns OAPP_PENDING, and the user's answer then
 * arrives through ServerAuth. The channel number doubles as state: 0 means that none is held.
 */
#include "tarnwell/services/servers/ftp_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/calendar.h"
#include "platform/base/text.h"
#include "platform/base/time_zone.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/ftp/ftp_folder.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/obex_server_record.h"
#include "tarnwell/services/servers/server_session_callbacks.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT16 kFtpClass = 0x1106;
constexpr UINT32 kTrustedFileTransfer = 0x40;

const tFTP_SERVER_HOOKS kFtpServerHooks = {CBtFtpService::OpenCallback, CBtFtpService::CloseCallback,
                                           CBtService::FindPeerDevice};


// The events that may need consent. FtpEventCallback authorises whatever is not listed here, so an
// event left out is let through without a question.
bool IsQuestion(UINT32 event) {
  return event == FTP_SRV_EVT_GET || event == FTP_SRV_EVT_CREATE || event == FTP_SRV_EVT_PUT ||
         event == FTP_SRV_EVT_DELETE || event == FTP_SRV_EVT_SETPATH_CREATE;
}

}  // namespace

bool FtpDeviceTrusted(const BD_ADDR peer) {
  return CBtService::DeviceTrusted(peer, kTrustedFileTransfer, &CBTDevCfg::m_ftpAuthorizationExpires);
}

// ---- Life ----------------------------------------------------------------------------------------

CBtFtpService::CBtFtpService(const GUID* guid) : CBtService("CBtFtpService", kFtpClass, guid, nullptr) {
  // ReadConfig returns early while m_pCfg is null, so the object comes first. m_serverScn is still
  // 0 here, so this first read registers no security.
  m_pCfg = new CBTFTPServiceCfg();
  CBtFtpService::ReadConfig();
}

CBtFtpService::~CBtFtpService() {
  CStackLock lock("CBtFtpService::~CBtFtpService");
  // The server closes before its channel number is freed, so the number cannot be handed out again
  // while the server still uses it.
  FtpSrv_Close();
  if (m_serverScn) RFCOMM_FreeSCN(m_serverScn);
  m_serverScn = 0;
  delete m_pCfg;
  m_pCfg = nullptr;
}

// The hub's pointer is cleared under the lock before the deletion, so a callback that takes the
// lock finds a whole service or none. A service the hub does not hold leaves the pointer alone.
// The destructor takes the lock again on the same thread, so the lock has to be recursive. The
// object must come from new, and the caller must not touch it afterwards.
void CBtFtpService::Stop() {
  CStackLock lock("CBtFtpService::Stop");
  CBtComIf& hub = CBtComIf::Hub();
  if (hub.m_pFtpService == this) hub.m_pFtpService = nullptr;
  delete this;
}

void CBtFtpService::ReadConfig() {
  CBtHubObject::ReadConfig();
  if (!m_pCfg) return;
  CBTFTPServiceCfg fresh;
  fresh.Read();
  auto& cfg = *static_cast<CBTFTPServiceCfg*>(m_pCfg);
  // Copied into the existing object rather than swapped for it, so references obtained from
  // Config() stay valid.
  if (!(fresh == cfg)) cfg.CopyFrom(fresh);
  m_name = cfg.m_name;
  if (m_serverScn) RegisterSecurity();
}

// The level of the configuration's Authorization, Authentication and Encryption; registered also
// with SecurityId 0 (a free identifier is taken), so that a level set is never lost.
void CBtFtpService::RegisterSecurity() {
  if (!RegisterServerSecurity(Config(), m_serverScn) && TraceErrorOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_ERROR, "CBtFtpService: security registration failed for '%s'", Config().m_name.c_str());
}

LONG CBtFtpService::StartService() {
  auto& cfg = *static_cast<CBTFTPServiceCfg*>(m_pCfg);
  m_serverScn = RFCOMM_AllocateSCN(&cfg.m_guid, cfg.m_name.c_str());
  if (!m_serverScn) return kServerNoChannel;
  if (TraceInfoOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CBtFtpService::StartService: channel %d", static_cast<int>(m_serverScn));
  if (!CreateSdpRecords()) {
    // Undone by hand, and the number set back to 0, or the destructor would free the channel a
    // second time.
    RFCOMM_FreeSCN(m_serverScn);
    m_serverScn = 0;
    return kServerNoRecord;
  }
  // Read again in place, so the level registered below follows the settings stored now, not those
  // read at construction.
  cfg.Read();
  Activate(kCodObjectTransfer, 0xFF);
  // Security and hooks are set before the server opens, so the first session already meets both.
  RegisterSecurity();
  FtpSrv_SetHooks(&kFtpServerHooks);
  UINT32 status = 0;
  FtpSrv_Open(m_serverScn, 1, FtpEventCallback, &status);
  return static_cast<LONG>(status);
}

BOOL CBtFtpService::CreateSdpRecords() {
  if (!BuildObexServerRecord(*this, m_serverScn, kFtpClass, kFtpClass)) return FALSE;
  SDP_CommitRecord(m_hSdpRecord, static_cast<UINT8>(kCodObjectTransfer));
  return TRUE;
}

void CBtFtpService::GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) {
  m_sessions.GetConnectionStats(peer, stats);
}

// A name given replaces the object's path; an empty one (what a client that changes nothing
// passes) keeps it.
LONG CBtFtpService::ServerAuth(LONG handle, LONG event, LONG authorised, const char* name) {
  const bool renamed = name != nullptr && *name != 0;
  // The conversion is offered one unit less than the array holds, so the zero in the last unit
  // ends the text.
  WCHAR text[FTP_PATH_UNITS] = {};
  if (renamed) MultiByteToWideChar(CP_ACP, 0, name, -1, text, static_cast<int>(FTP_PATH_UNITS - 1));
  FtpSrv_Authorize(static_cast<tOBEX_HANDLE>(handle), static_cast<UINT32>(event),
                   static_cast<tOAPP_AUTHORIZATION>(authorised), renamed ? text : nullptr);
  return 1;
}

// ---- Sessions ------------------------------------------------------------------------------------

UINT32 CBtFtpService::OpenCallback(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port) {
  return ServerSessionOpened(CBtComIf::Hub().m_pFtpService, "CBtFtpService::OpenCallback", session, peer, port);
}

void CBtFtpService::CloseCallback(tOBEX_HANDLE session) {
  ServerSessionClosed(CBtComIf::Hub().m_pFtpService, "CBtFtpService::CloseCallback", session);
}

// ---- Questions and notices -------------------------------------------------------------------------

tOAPP_AUTHORIZATION CBtFtpService::FtpEventCallback(UINT32 event, const BD_ADDR peer, const DEV_CLASS peerClass,
                                                    const BYTE* peerName, UINT32 value, const WCHAR* objectName) {
  const auto* name = reinterpret_cast<const char*>(peerName);
  if (event == FTP_SRV_EVT_FILES_RECEIVED) {
    SecFtpServerEvent(static_cast<LONG>(event), peer, peerClass, name, static_cast<LONG>(value), objectName);
    return OAPP_AUTHORIZED;
  }
  if (!IsQuestion(event)) return OAPP_AUTHORIZED;
  bool present = false;
  bool ask = true;
  {
    // Just the one setting is copied out under the lock. Nothing after this scope uses the
    // pointer, so Stop may delete the service meanwhile.
    CStackLock lock("CBtFtpService::FtpEventCallback");
    const CBtFtpService* service = CBtComIf::Hub().m_pFtpService;
    present = service != nullptr && service->m_pCfg != nullptr;
    if (present) ask = service->Config().m_authorization != 0;
  }
  // The setting decides first, then the device, then the user. With authorization 1 and no expiry
  // date, a trusted mask of 0x40 is authorised here, while 0x20 lacks the bit and goes on to the
  // question.
  if (present && !ask) return OAPP_AUTHORIZED;
  if (FtpDeviceTrusted(peer)) return OAPP_AUTHORIZED;
  // Forwarded with no lock held; a question that reaches nobody is refused now rather than left
  // unanswered. The answer comes back through ServerAuth.
  return SecFtpServerAuthorizationRequest(static_cast<LONG>(event), peer, peerClass, name, static_cast<LONG>(value),
                                          objectName)
             ? OAPP_PENDING
             : OAPP_DENIED;
}

}  // namespace tarnwell
