/*
 * Sets up the common part of a client application and gives it its statistics, service name and
 * COM port. The constructor settles the configuration GUID and ends a running inquiry; the
 * destructor gives the COM port back. TakeShortcutConfig and LookupServiceName both start from the
 * service name and may replace it, so their order matters.
 */
#include "tarnwell/services/base/bt_app.h"

#include <algorithm>
#include <cstring>

#include "tarnwell/config/connection_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/server/inquiry_app.h"

namespace tarnwell {

CBtApp::CBtApp(const char* className, void* context, const BD_ADDR peer, const GUID& uuid, const char* name)
    : CBtHubObject(className), m_context(context), m_uuid(uuid), m_serviceName(name ? name : "") {
  if (peer) std::copy(peer, peer + sizeof(BD_ADDR), m_peer);
  CBTAppCfg cfg;
  std::string subkey;
  if (cfg.FindByGuid(subkey, uuid, nullptr)) {
    CBTAppCfg entry(subkey.c_str());
    if (entry.Read() == ERROR_SUCCESS) m_configGuid = entry.m_guid;
  } else {
    m_configGuid = uuid;
  }
  if (CBtInquiryApp::IsRunning()) CBtInquiryApp::Stop(nullptr);
}

CBtApp::~CBtApp() {
  if (m_comPort) hub_script::ReleaseComPort(m_comPort);
}

void CBtApp::GetConnectionStats(PORT_CONNECTION_STATS* stats) {
  if (!stats) return;
  stats->status = 0;
  stats->signal = 0;
  stats->bytes_sent = 0;
  stats->bytes_received = 0;
  if (m_connected && m_hRfcomPort) PORT_GetConnectionStats(m_hRfcomPort, stats);
}

bool CBtApp::TakeShortcutConfig() {
  if (m_serviceName.empty()) return false;
  CBTConnectionInfoCfg shortcut(m_serviceName.c_str());
  if (shortcut.Read() != ERROR_SUCCESS || !shortcut.m_appCfg ||
      std::memcmp(shortcut.m_bdAddress, m_peer, sizeof(BD_ADDR)) != 0)
    return false;
  m_pCfg = shortcut.m_appCfg->Clone();
  m_serviceName = m_pCfg->m_name;
  return true;
}

void CBtApp::LookupServiceName() {
  char name[260] = {};
  // Cut to 259 bytes to leave room for the terminator. The result buffer starts with the same
  // name, so a lookup that writes nothing keeps it.
  const std::size_t n = std::min<std::size_t>(m_serviceName.size(), sizeof name - 1);
  std::memcpy(name, m_serviceName.data(), n);
  char out[260] = {};
  std::memcpy(out, name, n);
  BtGetCachedServiceName(m_peer, m_uuid.Data1 & 0xFFFF, name, out);
  out[sizeof out - 1] = 0;
  m_serviceName = out;
}

void CBtApp::TakeComPort() {
  // A port already held is kept, so repeated calls leave just one for the destructor to release.
  if (!m_comPort) m_comPort = hub_script::TakeComPort();
}

}  // namespace tarnwell
