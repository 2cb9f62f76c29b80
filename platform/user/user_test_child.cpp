// A second process for the window tests, on the machine named by PLATFORM_ROOT.
//
//   serve TITLE      a window of class "UserTestChild" titled TITLE, registered for session
//                    changes and for device interfaces of the class {5A1E0000-...-0001}; takes
//                    messages until the window is closed (or two minutes pass)
//   register NAME    ends with RegisterWindowMessageA(NAME) as its exit code
//
// What the window answers:
//   WM_USER + 1 (w)              w * 2
//   WM_USER + 2 (window w)       what window w answers to WM_USER + 3, plus 1
//   WM_USER + 4                  never (the procedure sleeps; the test kills the process)
//   WM_USER + 5                  the pid of the process that sent it (MessageSenderProcessId)
//   WM_USER + 6 (window w, l)    posts WM_USER + 7 (l) to window w; 0
//   WM_COPYDATA                  the record's checksum (user_test_checksum.h), -1 without one
//   "UserTestEcho" (window w, l) sends WM_COPYDATA "echo:<l>" to window w
//   WM_WTSSESSION_CHANGE (w)     1000 + w
//   WM_POWERBROADCAST            BROADCAST_QUERY_DENY to PBT_APMQUERYSUSPEND
//   WM_DEVICECHANGE              77
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/user/notifications.h"
#include "platform/user/user_test_checksum.h"
#include "platform/user/windows.h"

namespace {

UINT g_echo = 0;

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_echo) {
    const std::string text = "echo:" + std::to_string(lParam);
    COPYDATASTRUCT record{0, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    SendMessageA(reinterpret_cast<HWND>(wParam), WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                 reinterpret_cast<LPARAM>(&record));
    return 0;
  }
  switch (message) {
    case WM_USER + 1:
      return static_cast<LRESULT>(wParam * 2);
    case WM_USER + 2:
      return SendMessageA(reinterpret_cast<HWND>(wParam), WM_USER + 3, 0, 0) + 1;
    case WM_USER + 4:
      Sleep(120000);
      return 0;
    case WM_USER + 5:
      return static_cast<LRESULT>(platform::user::MessageSenderProcessId());
    case WM_USER + 6:
      PostMessageA(reinterpret_cast<HWND>(wParam), WM_USER + 7, 0, lParam);
      return 0;
    case WM_COPYDATA:
      return lParam ? platform::user::testing::Checksum(*reinterpret_cast<const COPYDATASTRUCT*>(lParam)) : -1;
    case WM_WTSSESSION_CHANGE:
      return static_cast<LRESULT>(1000 + wParam);
    case WM_POWERBROADCAST:
      return wParam == PBT_APMQUERYSUSPEND ? BROADCAST_QUERY_DENY : TRUE;
    case WM_DEVICECHANGE:
      return 77;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

int Serve(const char* title) {
  g_echo = RegisterWindowMessageA("UserTestEcho");
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Procedure;
  windowClass.lpszClassName = "UserTestChild";
  if (!RegisterClassExA(&windowClass)) return 2;
  HWND window =
      CreateWindowExA(0, "UserTestChild", title, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) return 3;
  WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION);
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = platform::user::testing::kChildInterfaceClass;
  if (!RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) return 4;
  SetTimer(nullptr, 0, 120000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(5); });
  MSG msg;
  BOOL got;
  while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) DispatchMessageA(&msg);
  return got == 0 ? static_cast<int>(msg.wParam) : 6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "register") == 0) {
    const UINT id = RegisterWindowMessageA(argv[2]);
    return id ? static_cast<int>(id & 0xFF) : 255;
  }
  return 1;
}
