#include <optional>

#include "platform/base/text.h"
#include "platform/kernel/threads.h"
#include "platform/user/desktop_link.h"
#include "platform/user/message_queue.h"
#include "platform/user/notification_targets.h"
#include "platform/user/sending.h"
#include "platform/user/user_text.h"
#include "platform/user/window_table.h"
#include "platform/user/windows.h"

namespace platform::user {

namespace {

// Class names given as atoms (MAKEINTATOM) are not kept; such a name is no name.
template <class Char>
bool IsAtom(const Char* name) {
  return reinterpret_cast<ULONG_PTR>(name) < 0x10000;
}

template <class Info>
ATOM RegisterClassCommon(const Info* info) {
  if (!info || info->cbSize != sizeof(Info) || IsAtom(info->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddWindowClass(TextOf(info->lpszClassName), info->style, info->lpfnWndProc, info->hInstance);
}

template <class Char>
BOOL UnregisterClassCommon(const Char* name) {
  if (IsAtom(name)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return RemoveWindowClass(TextOf(name)) ? TRUE : FALSE;
}

// Takes the window off this process and the machine; its timers and registrations end.
void Forget(const std::shared_ptr<Window>& window) {
  RemoveLocalWindow(window->handle);
  ForgetNotificationsOf(window->handle);
  if (auto queue = QueueOfThread(window->threadId)) queue->KillWindowTimers(window->handle);
  window->windowClass->windows--;
  if (auto link = DesktopLink::IfConnected()) link->RemoveWindow(window->handle);
}

template <class Char>
HWND CreateWindowCommon(DWORD exStyle, const Char* className, const Char* windowName, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className || IsAtom(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto windowClass = FindWindowClass(TextOf(className));
  if (!windowClass) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  const bool messageOnly = parent == HWND_MESSAGE;
  if (parent && !messageOnly && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  CurrentQueue();  // the window's messages come through its thread's queue
  auto window = std::make_shared<Window>();
  window->threadId = GetCurrentThreadId();
  window->messageOnly = messageOnly;
  window->windowClass = windowClass;
  window->title = TextOf(windowName);
  window->instance = instance;
  window->procedure = windowClass->procedure;
  if (style & WS_CHILD) window->id = reinterpret_cast<LONG_PTR>(menu);
  auto link = DesktopLink::Get(true);
  if (!link) return nullptr;
  windowClass->windows++;
  if (!link->AddWindow(window)) {
    windowClass->windows--;
    return nullptr;
  }

  CreateStructOf<Char> create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                              windowName, className, exStyle};
  const auto lParam = reinterpret_cast<LPARAM>(&create);
  const HWND handle = window->handle;
  if (!window->procedure.load()(handle, WM_NCCREATE, 0, lParam) ||
      window->procedure.load()(handle, WM_CREATE, 0, lParam) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  return FindLocalWindow(handle) ? handle : nullptr;
}

LONG_PTR GetLong(HWND handle, int index) {
  auto window = FindLocalWindow(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA:
      return window->userData;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->procedure.load());
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_ID:
      return window->id;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR SetLong(HWND handle, int index, LONG_PTR value) {
  auto window = FindLocalWindow(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  SetLastError(0);
  switch (index) {
    case GWLP_USERDATA:
      return window->userData.exchange(value);
    case GWLP_WNDPROC:
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      return reinterpret_cast<LONG_PTR>(window->procedure.exchange(reinterpret_cast<WNDPROC>(value)));
    case GWLP_ID:
      return window->id.exchange(value);
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LRESULT DefaultProcessing(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
    case 0x0218:  // WM_POWERBROADCAST
    case 0x0219:  // WM_DEVICECHANGE
      return TRUE;
    default:
      return 0;
  }
}

// A program with windows offers the system libraries of its window calls by name from the start.
[[maybe_unused]] const bool g_librariesOffered = (RegisterUserLibraries(), true);

}  // namespace

std::shared_ptr<Window> OwnWindow(HWND handle) {
  auto window = FindLocalWindow(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (window->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return window;
}

void ForgetWindowsOfThread(DWORD threadId) {
  for (const auto& window : LocalWindowsOfThread(threadId)) Forget(window);
}

}  // namespace platform::user

using namespace platform::user;

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) { return RegisterClassCommon(windowClass); }
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) { return RegisterClassCommon(windowClass); }
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) { return UnregisterClassCommon(className); }
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) { return UnregisterClassCommon(className); }

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowCommon(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowCommon(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND handle) {
  auto window = OwnWindow(handle);
  if (!window) return FALSE;
  if (window->destroying.exchange(true)) return TRUE;  // already on its way (a WM_DESTROY handler)
  auto procedure = window->procedure.load();
  procedure(handle, WM_DESTROY, 0, 0);
  procedure = window->procedure.load();
  procedure(handle, WM_NCDESTROY, 0, 0);
  Forget(window);
  return TRUE;
}

BOOL IsWindow(HWND handle) {
  if (!handle) return FALSE;
  if (FindLocalWindow(handle)) return TRUE;
  auto link = DesktopLink::Get(false);
  return link && link->Check(handle, nullptr, nullptr) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
  if (auto window = FindLocalWindow(handle)) {
    if (processId) *processId = GetCurrentProcessId();
    return window->threadId;
  }
  DWORD threadId = 0;
  auto link = handle ? DesktopLink::Get(false) : nullptr;
  if (!link || !link->Check(handle, &threadId, processId)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return threadId;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) { return GetLong(window, index); }
LONG_PTR GetWindowLongPtrW(HWND window, int index) { return GetLong(window, index); }
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) { return SetLong(window, index, value); }
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) { return SetLong(window, index, value); }

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultProcessing(window, message, wParam, lParam);
}
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultProcessing(window, message, wParam, lParam);
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}
