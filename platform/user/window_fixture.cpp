#include <gtest/gtest.h>

#include "platform/user/window_fixture.h"

#include "platform/kernel/threads.h"

namespace platform::user::testing {

namespace {

// The handlers by window handle. A handle names a window of one machine's service only: a window
// forgotten with its machine (no WM_NCDESTROY) leaves its entry, and a window of a later machine
// may be given the same handle, so a window's creation always puts its own handler in.
struct Handlers {
  std::mutex lock;
  std::map<HWND, Handler> byWindow;
};

Handlers& H() {
  static Handlers* handlers = new Handlers;
  return *handlers;
}

LRESULT TestProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(H().lock);
    if (message == WM_NCCREATE) {
      // The first message of a new window; MakeTestWindow passes the handler as its parameter.
      const auto* made = static_cast<const Handler*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
      H().byWindow[window] = made ? *made : Handler{};
    }
    auto it = H().byWindow.find(window);
    if (it != H().byWindow.end()) handler = it->second;
  }
  if (message == WM_NCDESTROY) {
    std::lock_guard<std::mutex> guard(H().lock);
    H().byWindow.erase(window);
  }
  return handler ? handler(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND MakeTestWindow(const char16_t* title, Handler handler, HWND parent) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TestProcedure;
  windowClass.lpszClassName = u"TestWindow";
  RegisterClassExW(&windowClass);  // once per process; later calls find it there
  return CreateWindowExW(0, u"TestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, parent, nullptr, nullptr,
                         handler ? &handler : nullptr);
}

WindowTest::~WindowTest() {
  std::lock_guard<std::mutex> guard(H().lock);
  H().byWindow.clear();
}

WindowThread::WindowThread(const char16_t* title, Handler handler) {
  std::promise<std::pair<HWND, DWORD>> made;
  auto ready = made.get_future();
  thread_ = std::thread([&made, title, handler]() mutable {
    HWND window = MakeTestWindow(title, std::move(handler));
    made.set_value({window, GetCurrentThreadId()});
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  std::tie(window_, threadId_) = ready.get();
}

WindowThread::~WindowThread() {
  Quit();
  thread_.join();
}

void WindowThread::Quit() { PostThreadMessageW(threadId_, WM_QUIT, 0, 0); }

}  // namespace platform::user::testing
