// The user session's changes and the end of the session: the stack stops while the session is
// disconnected and starts again when it connects; the HID application's connect requests pause
// while the session is locked.
#include "platform/base/clock.h"
#include "tarnwell/server/btm_api_events.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/hid_app.h"
#include "tarnwell/server/server_status.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/server/window_state.h"

namespace tarnwell {

namespace {

constexpr DWORD kConnectSettleMs = 1000;
constexpr DWORD kExitPauseMs = 20;

void ExitAndStop() {
  BTExit();
  Sleep(kExitPauseMs);
  BTStop();
}

}  // namespace

void OnSessionChange(HWND, WPARAM event) {
  switch (event) {
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT:
      Sleep(kConnectSettleMs);
      BtCom::Initialize();
      RefreshDeviceShortcuts();
      return;
    case WTS_CONSOLE_DISCONNECT:
    case WTS_REMOTE_DISCONNECT:
      ExitAndStop();
      return;
    case WTS_SESSION_LOCK:
      CBtHidApp::UnregisterConnectRequest();
      return;
    case WTS_SESSION_UNLOCK:
      CBtHidApp::RegisterConnectRequest();
      RefreshDeviceShortcuts();
      return;
    default:
      return;
  }
}

void OnQueryEndSession() { FireDeviceStatusOnAllBtmApi(0, 0); }

void OnEndSession() {
  ExitAndStop();
  WriteServerStatus(0, 0);
}

}  // namespace tarnwell
