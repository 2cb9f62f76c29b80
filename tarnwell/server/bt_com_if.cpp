#include "tarnwell/server/bt_com_if.h"

#include <atomic>
#include <mutex>

#include "platform/user/timers.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

std::atomic<BOOL> m_bDeviceUp{FALSE};
std::atomic<BOOL> m_bSuspended{FALSE};
BD_ADDR m_localAddress = {};

// The registered client. The lock is held for each call to it, so that unregistering waits for
// a call in progress.
std::recursive_mutex g_clientLock;
IHubClient* g_client = nullptr;

void TraceInfo(const char* text) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

void DeviceUp() {
  m_bDeviceUp = TRUE;
  TraceInfo("BtComIf::device coming up");
  const int mode = BTM_GetDeviceMode();
  CBtComIf::WithClient([mode](IHubClient& client) { client.FireDeviceStatus(mode); });
  TraceInfo("BtComIf::device up");
}

void DeviceDown() {
  TraceInfo("BtComIf::device coming down");
  m_bDeviceUp = FALSE;
  if (!m_bSuspended) CBtComIf::WithClient([](IHubClient& client) { client.FireDeviceStatus(0); });
  TraceInfo("BtComIf::device down");
}

void HubInit() { CBtComIf::Init(); }
void HubSuspend(int real) { CBtComIf::Suspend(real); }
void HubResume() { CBtComIf::Resume(); }
BOOL HubQuerySuspend() { return CBtComIf::QuerySuspend(); }

const tBT_HUB_ENTRIES kEntries{HubInit, HubSuspend, HubResume, HubQuerySuspend};

}  // namespace

void RegisterHubClient(IHubClient* client) {
  std::lock_guard<std::recursive_mutex> guard(g_clientLock);
  g_client = client;
}

void UnregisterHubClient(IHubClient* client) {
  std::lock_guard<std::recursive_mutex> guard(g_clientLock);
  if (g_client == client) g_client = nullptr;
}

bool CBtComIf::WithClient(const std::function<void(IHubClient&)>& call) {
  std::lock_guard<std::recursive_mutex> guard(g_clientLock);
  if (!g_client) return false;
  call(*g_client);
  return true;
}

void CBtComIf::Init() {
  m_bDeviceUp = FALSE;
  m_bSuspended = FALSE;
  BTM_ReadLocalBdAddr(m_localAddress);
  CBtSecurity::RegisterCallbacks();
  BTM_RegisterDevStatusCallback(DeviceStatusChanged);
  BTM_RefreshDeviceMode();
  if (BTM_IsDeviceUp()) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::Init - with device up");
    DeviceStatusChanged();
  } else {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::Init - with device down");
  }
}

void CBtComIf::DeviceStatusChanged() { DeviceStatusChanged2(BTM_IsDeviceUp() && !m_bSuspended ? 1 : 0); }

void CBtComIf::DeviceStatusChanged2(int up) {
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::DeviceStatusChanged2 Enter %d m_bSuspended=%d", up,
              static_cast<int>(m_bSuspended.load()));
  if (up == 1)
    if (HWND window = g_hWnd) KillTimer(window, Resume_TIMER_ID);
  CStackLock lock("CBtComIf::DeviceStatusChanged2");
  if (up == 0) {
    if (m_bDeviceUp) DeviceDown();
  } else if (!m_bDeviceUp) {
    DeviceUp();
  }
}

BOOL CBtComIf::QuerySuspend() {
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::QuerySuspend Enter");
  TraceInfo("BtComIf::QuerySuspend - returned TRUE");
  return TRUE;
}

void CBtComIf::Suspend(int) {
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::Suspend Enter");
  m_bSuspended = TRUE;
  DeviceStatusChanged();
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::Suspend Exit");
}

void CBtComIf::Resume() {
  TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::Resume");
  m_bSuspended = FALSE;
  // The window's resume timer brings the device back once the radio is there again.
  if (HWND window = g_hWnd) SetTimer(window, Resume_TIMER_ID, kResumeTimerMs, nullptr);
}

BOOL CBtComIf::IsDeviceUp() { return m_bDeviceUp; }

BOOL CBtComIf::IsSuspended() { return m_bSuspended; }

const tBT_HUB_ENTRIES& CBtComIf::Entries() { return kEntries; }

}  // namespace tarnwell
