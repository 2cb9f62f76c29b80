// Tarnwell, the stack server. Until the server core is built, the program starts the stack
// kernel itself: trace, GKI, the BTU task and the one-second stack timer that drives the GKI
// tick from the main thread's message loop. Ctrl-C or SIGTERM end it cleanly.
#include <pthread.h>

#include <csignal>
#include <thread>

#include "platform/kernel/process_calls.h"
#include "platform/kernel/processes.h"
#include "platform/kernel/threads.h"
#include "platform/user/messages.h"
#include "platform/user/timers.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/trace.h"

namespace {

void StackTimerProc(HWND, UINT, UINT_PTR, DWORD) { tarnwell::GKI_timer_tick(); }

// Ctrl-C and SIGTERM are blocked in every thread (the mask is set before any other thread
// starts, and threads inherit it) and taken by one thread of their own with sigwait, which asks
// the main thread's message loop to end: no work runs in a signal handler.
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
      PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
    });
  }
  ~StopSignals() {
    // The loop may have ended for another reason: wake the waiter so it can be joined (its
    // message then goes to a queue that is no longer read).
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  sigset_t set_;
  std::thread waiter_;
};

}  // namespace

int main() {
  using namespace tarnwell;
  const sigset_t stop_set = BlockStopSignals();
  platform::kernel::StartProgram();

  // The main thread's queue exists before anyone can post to it.
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  StopSignals signals(stop_set, GetCurrentThreadId());

  TraceInit();
  GKI_init();
  if (GKI_create_task(btu_wrapper_task, BTU_TASK, "BTU", nullptr, 0) != 0) {
    TracePrintf(TRACE_TYPE_ERROR, "tarnwell: the BTU task could not be started\n");
    GKI_shutdown();
    return platform::kernel::EndProgram(1);
  }
  const UINT_PTR stack_timer = SetTimer(nullptr, 0, 1000, StackTimerProc);

  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);

  KillTimer(nullptr, stack_timer);
  GKI_send_event(BTU_TASK, EVENT_MASK_SHUTDOWN);
  GKI_wait_task_end(BTU_TASK, INFINITE);
  GKI_shutdown();
  return platform::kernel::EndProgram(0);
}
