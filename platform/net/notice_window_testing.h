// Test support: a window of the test's thread that receives WSAAsyncSelect's notifications.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/base/clock.h"
#include "platform/net/winsock.h"
#include "platform/user/messages.h"
#include "platform/user/windows.h"

namespace platform::net::testing {

class NoticeWindow {
 public:
  NoticeWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.lpszClassName = u"SocketNoticeTest";
    RegisterClassExW(&windowClass);
    window = CreateWindowExW(0, u"SocketNoticeTest", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }
  ~NoticeWindow() { DestroyWindow(window); }
  NoticeWindow(const NoticeWindow&) = delete;
  NoticeWindow& operator=(const NoticeWindow&) = delete;

  // The next notification, or false after the wait.
  bool Next(MSG* msg, DWORD waitMs = 60000) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
      if (PeekMessageW(msg, window, kMessage, kMessage, PM_REMOVE)) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE);
    }
  }
  // True when a notification is waiting already.
  bool Pending() {
    MSG msg{};
    return PeekMessageW(&msg, window, kMessage, kMessage, PM_REMOVE) != FALSE;
  }

  // Expects the next notification to be FD_CLOSE for s with error 0 (the peer closed it), and then
  // recv on s to give `last`, the bytes the peer sent before its close, and the end.
  void ExpectPeerClose(SOCKET s, const std::string& last) {
    MSG msg{};
    ASSERT_TRUE(Next(&msg));
    EXPECT_EQ(msg.wParam, s);
    EXPECT_EQ(msg.lParam, FD_CLOSE) << "error 0: the peer closed it";
    std::string buffer(last.size() + 8, '\0');
    EXPECT_EQ(recv(s, buffer.data(), static_cast<int>(buffer.size()), 0), static_cast<int>(last.size()));
    EXPECT_EQ(buffer.substr(0, last.size()), last);
    EXPECT_EQ(recv(s, buffer.data(), static_cast<int>(buffer.size()), 0), 0);
  }

  static constexpr UINT kMessage = WM_USER + 8;
  HWND window = nullptr;
};

}  // namespace platform::net::testing
