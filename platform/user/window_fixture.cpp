#include <gtest/gtest.h>

#include "platform/user/window_fixture.h"

#include "platform/kernel/threads.h"

namespace platform::user::testing {

namespace {

struct Handlers {
  std::mutex lock;
  std::map<HWND, Handler> byWindow;
  Handler pending;  // the handler of the window being created
};

Handlers& H() {
  static Handlers* handlers = new Handlers;
  return *handlers;
}

LRESULT TestProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(H().lock);
    auto it = H().byWindow.find(window);
    if (it == H().byWindow.end() && H().pending) it = H().byWindow.emplace(window, std::move(H().pending)).first;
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
  std::unique_lock<std::mutex> guard(H().lock);
  H().pending = handler ? std::move(handler) : [](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(w, m, wp, lp);
  };
  guard.unlock();
  return CreateWindowExW(0, u"TestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

WindowTest::~WindowTest() {
  std::lock_guard<std::mutex> guard(H().lock);
  H().byWindow.clear();
  H().pending = nullptr;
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
