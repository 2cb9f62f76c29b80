// Test support: a fresh machine, a window class whose procedure a test supplies per window, and
// a thread that owns windows and takes its messages until told to end.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/testing/temp_machine.h"
#include "platform/user/windows.h"

namespace platform::user::testing {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Windows of class "TestWindow" call the handler given at their creation (DefWindowProcW without
// one).
HWND MakeTestWindow(const char16_t* title, Handler handler = nullptr, HWND parent = nullptr);

// A thread of its own that creates a test window and takes messages until the window is
// destroyed or the thread is told to quit.
class WindowThread {
 public:
  explicit WindowThread(const char16_t* title, Handler handler = nullptr);
  ~WindowThread();
  HWND window() const { return window_; }
  DWORD threadId() const { return threadId_; }
  void Quit();

 private:
  std::thread thread_;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  // Forgets the handlers of the machine's windows: they are not destroyed with it, and a later
  // machine's service may give a window the same handle.
  ~WindowTest() override;

  platform::testing::TempMachine machine_;
};

}  // namespace platform::user::testing
