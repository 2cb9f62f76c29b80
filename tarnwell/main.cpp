// Tarnwell, the stack server: the program's entry hands over to the server's WinMain. Ctrl-C
// and SIGTERM ask the server to stop as its stop message does. Before that the program finds what
// the machine has installed: the radio drivers, the Windows radio library (only where the machine
// is set up with one), the maker's outside libraries (and the system's regsvr32 program, which
// registers one of them) and the device-list libraries.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/devices/device_libraries.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/hosts/regsvr32.h"
#include "platform/kernel/libraries.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/processes.h"
#include "platform/kernel/threads.h"
#include "platform/radio/drivers/driver_settings.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/shell/shell_link.h"
#include "platform/user/messages.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/win_main.h"

namespace {

// Ctrl-C and SIGTERM are blocked in every thread (the mask is set before any other thread
// starts, and threads inherit it) and taken by one thread of their own with sigwait, which posts
// the stop message to the server's window (or, before the window exists, ends the main thread's
// loop): no work runs in a signal handler.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

class StopSignals {
 public:
  StopSignals(const sigset_t& set, DWORD main_thread) : set_(set) {
    waiter_ = std::thread([this, main_thread] {
      int signal = 0;
      sigwait(&set_, &signal);
      if (stopping_) return;
      if (HWND window = tarnwell::g_hWnd) PostMessageA(window, tarnwell::WM_STOP_SERVER, 0, 0);
      else PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
    });
  }
  ~StopSignals() {
    // The loop may have ended for another reason: wake the waiter so it can be joined.
    stopping_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  sigset_t set_;
  std::atomic<bool> stopping_{false};
  std::thread waiter_;
};

}  // namespace

int main() {
  const sigset_t stop_set = BlockStopSignals();
  platform::processes::StartProgram();
  platform::radio::drivers::InstallMachineDrivers();
  platform::radio::winradio::RegisterWindowsRadioLibraryIfConfigured();
  platform::hosts::RegisterOutsideLibraries();
  platform::hosts::EnsureRegsvr32Program();
  platform::devices::RegisterDeviceLibraries();
  platform::shell::RegisterShellLinkClass();

  // The main thread's queue exists before anyone can post to it.
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  DWORD code = 0;
  {
    StopSignals signals(stop_set, GetCurrentThreadId());
    code = static_cast<DWORD>(tarnwell::WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL));
  }
  return platform::kernel::EndProgram(code);
}
