#include "tarnwell/server/main_thread_calls.h"

#include <atomic>
#include <memory>

#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "tarnwell/server/my_exe_module.h"

namespace tarnwell {

namespace {

// A thread message (no window), so it never meets the hidden window's own numbers.
constexpr UINT kRunCallMessage = WM_USER + 0x3101;

struct Call {
  std::function<void()> work;
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Call() {
    if (done) CloseHandle(done);
  }
};

std::atomic<DWORD> g_mainThread{0};
// Manual-reset, set when the loop has ended; made once for the process.
HANDLE LoopEnded() {
  static HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return ended;
}

}  // namespace

void SetMainThread(DWORD threadId) {
  ResetEvent(LoopEnded());
  g_mainThread = threadId;
}

DWORD MainThreadId() { return g_mainThread; }

bool RunOnMainThread(const std::function<void()>& work) {
  const DWORD main = g_mainThread;
  if (main == 0) return false;
  if (main == GetCurrentThreadId()) {
    work();
    return true;
  }
  if (WaitForSingleObject(LoopEnded(), 0) == WAIT_OBJECT_0) return false;
  auto call = std::make_shared<Call>();
  call->work = work;
  if (!call->done) return false;
  // The queue holds its own reference, so a caller that gives up leaves nothing dangling.
  auto* held = new std::shared_ptr<Call>(call);
  if (!PostThreadMessageA(main, kRunCallMessage, 0, reinterpret_cast<LPARAM>(held))) {
    delete held;
    return false;
  }
  // A caller that holds the code semaphore (an automation method) lets it go until the call has
  // run: the main thread may be waiting for the semaphore itself (the default-printer check) and
  // would never come to the call.
  const bool heldSemaphore = CMyExeModule::HoldsCodeSemaphore();
  if (heldSemaphore) CMyExeModule::ReleaseCodeSemaphore();
  const HANDLE waits[2] = {call->done, LoopEnded()};
  const bool ran = WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
  if (heldSemaphore) CMyExeModule::WaitCodeSemaphore();
  return ran;
}

bool RunMainThreadCall(const MSG& msg) {
  if (msg.hwnd != nullptr || msg.message != kRunCallMessage) return false;
  std::unique_ptr<std::shared_ptr<Call>> held(reinterpret_cast<std::shared_ptr<Call>*>(msg.lParam));
  if (held && *held) {
    (*held)->work();
    SetEvent((*held)->done);
  }
  return true;
}

void EndMainThreadCalls() {
  SetEvent(LoopEnded());
  // Calls still queued are dropped with their references.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, kRunCallMessage, kRunCallMessage, PM_REMOVE)) {
    delete reinterpret_cast<std::shared_ptr<Call>*>(msg.lParam);
  }
}

}  // namespace tarnwell
