// The windows and window classes of this process.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user/windows.h"

namespace platform::user {

struct WindowClass {
  std::u16string name;
  ATOM atom;
  UINT style;
  WNDPROC procedure;
  HINSTANCE instance;
  std::atomic<int> windows{0};
};

struct Window {
  HWND handle = nullptr;
  DWORD threadId = 0;
  bool messageOnly = false;
  std::shared_ptr<WindowClass> windowClass;
  std::u16string title;
  HINSTANCE instance = nullptr;
  std::atomic<WNDPROC> procedure{nullptr};
  std::atomic<LONG_PTR> userData{0};
  std::atomic<LONG_PTR> id{0};
  std::atomic<bool> destroying{false};
};

// Classes: 0 with the last error set when the name is taken or missing.
ATOM AddWindowClass(std::u16string_view name, UINT style, WNDPROC procedure, HINSTANCE instance);
std::shared_ptr<WindowClass> FindWindowClass(std::u16string_view name);
// False with the last error set (no such class, or it has windows).
bool RemoveWindowClass(std::u16string_view name);

void AddLocalWindow(const std::shared_ptr<Window>& window);
// The process moved to another machine (tests do): the windows of the old one are left behind.
void ForgetAllLocalWindows();
void RemoveLocalWindow(HWND handle);
// The window of this process, or null.
std::shared_ptr<Window> FindLocalWindow(HWND handle);
std::vector<std::shared_ptr<Window>> LocalWindowsOfThread(DWORD threadId);
std::vector<std::shared_ptr<Window>> AllLocalWindows();
// Top-level windows that broadcasts reach (message-only windows excepted).
std::vector<std::shared_ptr<Window>> LocalBroadcastWindows();
// The newest top-level window of this process matching class and title (null: any), or null.
std::shared_ptr<Window> FindLocalWindowByName(const std::u16string* className, const std::u16string* title);

// The thread ended: its windows leave this process and the machine, without messages.
void ForgetWindowsOfThread(DWORD threadId);
// A window of the calling thread, or null with ERROR_INVALID_WINDOW_HANDLE (not a window of this
// process) or ERROR_ACCESS_DENIED (another thread's).
std::shared_ptr<Window> OwnWindow(HWND handle);

HWND AsHwnd(std::uint64_t value);
std::uint64_t HwndValue(HWND window);

}  // namespace platform::user
