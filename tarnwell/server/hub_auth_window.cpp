// The authorisation window: the last device the user admitted passes without a new question for
// 60 seconds, as does a device that is already the peer of a live audio connection. The window's
// state is the hub's; CBtSecurity's lock guards it.
#include <cstring>
#include <mutex>

#include "platform/base/clock.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/stack_lock.h"

namespace tarnwell {
namespace {

bool Same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, sizeof(BD_ADDR)) == 0; }

bool LiveAudioPeer(CBtComIf& hub, const BD_ADDR address) {
  CStackLock lock("CheckAuthorizationWindow");
  for (const CBtHubObject* app : hub.m_pAvApps)
    if (app && Same(app->m_peer, address)) return true;
  if (hub.m_pAvSink && hub.m_pAvSink->m_connected && Same(hub.m_pAvSink->m_peer, address)) return true;
  if (hub.m_pHspService && hub.m_pHspService->m_connected && Same(hub.m_pHspService->m_peer, address)) return true;
  if (hub.m_pHagService && hub.m_pHagService->getApp(address)) return true;
  return false;
}

// The window is open while fewer than 60,000 ms have passed since it opened (end = opening +
// 60,000; 0 closed), whatever the tick count's wrap.
bool WindowOpen(const CBtComIf& hub) {
  if (hub.m_AuthWindowEnd == 0) return false;
  const DWORD left = hub.m_AuthWindowEnd - GetTickCount();
  return left != 0 && left <= kAuthorizationWindowMs;
}

}  // namespace

BOOL CBtComIf::CheckAuthorizationWindow(const BD_ADDR address) {
  CBtComIf& hub = Hub();
  if (LiveAudioPeer(hub, address)) return TRUE;
  std::lock_guard<std::mutex> guard(CBtSecurity::Guard());
  if (WindowOpen(hub) && Same(hub.m_AuthWindowAddress, address)) return TRUE;
  hub.m_AuthWindowEnd = 0;
  std::memcpy(hub.m_AuthWindowAddress, address, sizeof hub.m_AuthWindowAddress);
  return FALSE;
}

void CBtComIf::UpdateAuthorizationWindow(const BD_ADDR address, UINT8 answer) {
  CBtComIf& hub = Hub();
  std::lock_guard<std::mutex> guard(CBtSecurity::Guard());
  if (answer != kSecAnswerAccepted || !Same(hub.m_AuthWindowAddress, address)) {
    hub.m_AuthWindowEnd = 0;
    return;
  }
  DWORD end = GetTickCount() + kAuthorizationWindowMs;
  hub.m_AuthWindowEnd = end ? end : 1;
}

void CBtComIf::ClearAuthorizationWindow() {
  std::lock_guard<std::mutex> guard(CBtSecurity::Guard());
  Hub().m_AuthWindowEnd = 0;
}

}  // namespace tarnwell
