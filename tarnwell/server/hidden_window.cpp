#include "tarnwell/server/hidden_window.h"

#include "platform/base/clock.h"
#include "platform/com/class_objects.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/stack_start.h"

namespace tarnwell {

std::atomic<HWND> g_hWnd{nullptr};

namespace {

constexpr DWORD kStopPauseMs = 50;

}  // namespace

HWND CreateHiddenWindow(HINSTANCE instance) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassExA(&windowClass)) return nullptr;
  return CreateWindowExA(0, kWindowClass, kWindowTitle, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_STOP_SERVER) {
    BTExit();
    Sleep(kStopPauseMs);
    BTStop();
    CoSuspendClassObjects();
    CMyExeModule& module = TheModule();
    module.CloseShutdownEvent();
    PostThreadMessageA(module.dwThreadID, WM_QUIT, 0, 0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace tarnwell
