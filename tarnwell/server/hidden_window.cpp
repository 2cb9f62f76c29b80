/*
 * Creates the server's hidden window and passes its messages to the parts of the server that
 * handle session end, power, devices, timers, announced connections and media players.
 * CreateHiddenWindow registers the class and two message names, after which MainWndProc runs on
 * the creating thread. Media player messages and video client registrations are first checked
 * against the sending process; a refused one is traced and not acted on. Cases that break go on to
 * DefWindowProcA, while those that return give their own answer.
 */
#include "tarnwell/server/hidden_window.h"

#include "platform/base/clock.h"
#include "platform/com/class_objects.h"
#include "platform/kernel/threads.h"
#include "tarnwell/server/ext_app.h"
#include "tarnwell/server/meta_player.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

std::atomic<HWND> g_hWnd{nullptr};

namespace {

constexpr DWORD kStopPauseMs = 50;
constexpr UINT kSettingChangePrinterMs = 9700;
constexpr UINT kPrinterUpdatedMs = 500;

constexpr UINT kFirstRegisteredMessage = 0xC000;

// WM_QUIT is posted last, so the module's message loop outlives the steps before it. It is
// addressed by thread id and so does not depend on which thread runs the window.
void StopServer() {
  BTExit();
  Sleep(kStopPauseMs);
  BTStop();
  CoSuspendClassObjects();
  CMyExeModule& module = TheModule();
  module.CloseShutdownEvent();
  PostThreadMessageA(module.dwThreadID, WM_QUIT, 0, 0);
}

void Ignored(UINT message, DWORD sender) {
  TracePrintf(TRACE_TYPE_ERROR, "Tarnwell: message %u from process %u ignored", message, static_cast<unsigned>(sender));
}

// 1029 to 1035 come only from the server's own threads: 1029 and 1030 carry a pointer into the
// poster's memory, which means nothing (or anything) in another process.
bool FromThisProcess(UINT message) {
  const DWORD sender = platform::user::MessageSenderProcessId();
  if (sender == GetCurrentProcessId()) return true;
  Ignored(message, sender);
  return false;
}

// A video client registers and unregisters only itself: the process id it names must be its own.
bool FromTheNamedClient(UINT message, LPARAM processId) {
  const DWORD sender = platform::user::MessageSenderProcessId();
  // Zero and negative ids fail before the cast could turn them into large numbers. The comparison
  // uses the full width because the callers then cut the value to a DWORD: from sender 1234,
  // 0x1000004D2 is refused although its low half is 1234.
  if (processId > 0 && static_cast<ULONG_PTR>(processId) == sender) return true;
  Ignored(message, sender);
  return false;
}

void RunMetaPlayerMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ZYN_OPEN_META_AUDIO:
    case WM_ZYN_REOPEN_META_AUDIO:
      // The pointer is readable only because MainWndProc has let FromThisProcess check the sender
      // first; a null one is ignored.
      if (const auto* address = reinterpret_cast<const UINT8*>(wParam))
        OpenMetaPlayerAudio(address, message == WM_ZYN_REOPEN_META_AUDIO ? 1 : 0);
      return;
    case WM_ZYN_CLOSE_META_PLAYER:
      CloseMetaPlayer(static_cast<BOOL>(lParam));
      return;
    case WM_ZYN_OPEN_META_VIDEO:
      OpenMetaPlayerVideo();
      return;
    case WM_ZYN_INIT_META_AUDIO:
      InitMetaPlayerAudio();
      return;
    case WM_ZYN_META_POS_UPDATED:
      RequestMetaPlayerPosUpdated();
      return;
    // Serves WM_ZYN_META_REMOTE_SUSPEND. A message added to MainWndProc's list without a case here
    // would end up as a remote suspend too.
    default:
      ProcessMetaPlayerRemoteSuspend();
      return;
  }
}

}  // namespace

UINT VdpRegisterMessage() { return RegisterWindowMessageA(kVdpRegisterMessage); }
UINT VdpUnregisterMessage() { return RegisterWindowMessageA(kVdpUnregisterMessage); }

HWND CreateHiddenWindow(HINSTANCE instance) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = kWindowClass;
  // Fails while the class is still registered, so a second window needs the first one's class
  // unregistered.
  if (!RegisterClassExA(&windowClass)) return nullptr;
  VdpRegisterMessage();
  VdpUnregisterMessage();
  return CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, instance,
                         nullptr);
}

LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      OnQueryEndSession();
      break;
    case WM_ENDSESSION:
      // A zero wParam means that the session is not ending after all, so nothing is shut down.
      if (!wParam) break;
      OnEndSession();
      return 0;
    case WM_SETTINGCHANGE:
      if (!CBtComIf::IsSuspended()) ArmPrinterTimer(window, kSettingChangePrinterMs);
      return 0;
    case WM_COPYDATA:
      return CBtExtApp::HandleCopyData(wParam, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_TIMER:
      return OnWindowTimer(window, wParam);
    case WM_POWERBROADCAST:
      return OnPowerBroadcast(wParam, lParam);
    case WM_DEVICECHANGE:
      return OnDeviceChange(window, wParam, lParam);
    case WM_WTSSESSION_CHANGE:
      OnSessionChange(window, wParam);
      return 0;
    case WM_STOP_SERVER:
      StopServer();
      return 0;
    case WM_ZYNM_DEV_DOWN:
      OnDeviceDownMessage(window, wParam);
      return 0;
    case WM_ZYN_PRINTER_UPDATED:
      if (TraceInfoOn(TRACE_MODULE_BTCOM))
        TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell::WM_ZYN_PRINTER_UPDATED, s_bPrinterTimerSet=%d",
                    static_cast<int>(s_bPrinterTimerSet.load()));
      ArmPrinterTimer(window, kPrinterUpdatedMs);
      break;
    case WM_ZYN_OPEN_META_AUDIO:
    case WM_ZYN_REOPEN_META_AUDIO:
    case WM_ZYN_CLOSE_META_PLAYER:
    case WM_ZYN_OPEN_META_VIDEO:
    case WM_ZYN_INIT_META_AUDIO:
    case WM_ZYN_META_POS_UPDATED:
    case WM_ZYN_META_REMOTE_SUSPEND:
      if (FromThisProcess(message)) RunMetaPlayerMessage(message, wParam, lParam);
      break;
    default:
      // Registered message names get numbers from 0xC000 up, so lower messages skip the two name
      // lookups. The numbers are known only at run time and cannot be case labels.
      if (message < kFirstRegisteredMessage) break;
      if (message == VdpRegisterMessage()) {
        if (FromTheNamedClient(message, lParam)) CBtVdpService::HandleRegister(static_cast<DWORD>(lParam));
        return 0;
      }
      if (message == VdpUnregisterMessage()) {
        if (FromTheNamedClient(message, lParam)) CBtVdpService::HandleUnRegister(static_cast<DWORD>(lParam));
        return 0;
      }
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace tarnwell
