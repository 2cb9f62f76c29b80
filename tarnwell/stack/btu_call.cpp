#include "tarnwell/stack/btu_call.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/sync_objects.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/gki_tasks.h"

namespace tarnwell {
namespace {

// A carried call. A waited-for one points to the caller's work and event; a posted one (done null)
// owns its work. The call runs once: from its message, or earlier from the waiting list.
struct Call {
  const std::function<void()>* work = nullptr;
  HANDLE done = nullptr;
  std::atomic<bool> claimed{false};
};

// The waited-for calls whose callers hold the lock that the task's callbacks take.
std::mutex g_waitingLock;
std::vector<std::shared_ptr<Call>> g_waiting;
std::atomic<bool (*)()> g_callerHoldsLock{nullptr};

// The task sleeps on the wake event while it waits for the callers' lock; a holder letting the
// lock go, or a caller listing a call, sets it. The flag spares the holders the event while the
// task does not wait.
std::atomic<bool> g_taskAwaitsLock{false};
HANDLE WakeEvent() {
  static const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return wake;
}

void Run(Call& call) {
  (*call.work)();
  if (call.done != nullptr) {
    SetEvent(call.done);
    return;
  }
  delete call.work;
}


// Sends the call to the BTU task's mailbox 0.
bool Send(const std::shared_ptr<Call>& call) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR) + sizeof(std::shared_ptr<Call>*)));
  if (p_msg == nullptr) return false;
  auto* held = new std::shared_ptr<Call>(call);
  p_msg->event = BTU_EVT_CALL;
  p_msg->len = sizeof held;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  std::memcpy(reinterpret_cast<BYTE*>(p_msg + 1), &held, sizeof held);
  GKI_send_msg(BTU_TASK, 0, p_msg);
  return true;
}

bool OnTaskOrNoTask() { return GKI_get_taskid() == BTU_TASK || !GKI_task_alive(BTU_TASK); }

}  // namespace

void BTU_HandleCall(BT_HDR* p_msg) {
  std::shared_ptr<Call>* held = nullptr;
  std::memcpy(&held, reinterpret_cast<BYTE*>(p_msg + 1), sizeof held);
  GKI_freebuf(p_msg);
  const std::shared_ptr<Call> call = std::move(*held);
  delete held;
  if (!call->claimed.exchange(true)) Run(*call);
}

bool BTU_RunAndWait(const std::function<void()>& work) {
  if (OnTaskOrNoTask()) {
    work();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->work = &work;
  call->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (call->done == nullptr) return false;
  const auto holdsLock = g_callerHoldsLock.load();
  const bool listed = holdsLock && holdsLock();
  if (listed) {
    {
      std::lock_guard<std::mutex> guard(g_waitingLock);
      g_waiting.push_back(call);
    }
    SetEvent(WakeEvent());
  }
  if (Send(call)) {
    while (WaitForSingleObject(call->done, 200) != WAIT_OBJECT_0 && GKI_task_alive(BTU_TASK)) {
    }
  }
  if (listed) {
    std::lock_guard<std::mutex> guard(g_waitingLock);
    g_waiting.erase(std::remove(g_waiting.begin(), g_waiting.end(), call), g_waiting.end());
  }
  // Whoever claims the call runs it: claimed here, it never runs (no buffer carried it, or the
  // task ended first); claimed by the task, it has run or is running.
  bool ran = false;
  if (call->claimed.exchange(true)) {
    ran = WaitForSingleObject(call->done, 0) == WAIT_OBJECT_0;
    while (!ran && GKI_task_alive(BTU_TASK)) ran = WaitForSingleObject(call->done, 200) == WAIT_OBJECT_0;
  }
  CloseHandle(call->done);
  return ran;
}

bool BTU_Post(std::function<void()> work) {
  if (OnTaskOrNoTask()) {
    work();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->work = new std::function<void()>(std::move(work));
  if (Send(call)) return true;
  delete call->work;
  return false;
}

void BTU_SetCallerLockQuery(bool (*holdsLock)()) { g_callerHoldsLock = holdsLock; }

bool BTU_RunWaitingCalls() {
  if (GKI_get_taskid() != BTU_TASK) return false;
  std::vector<std::shared_ptr<Call>> due;
  {
    std::lock_guard<std::mutex> guard(g_waitingLock);
    for (const auto& call : g_waiting)
      if (!call->claimed.exchange(true)) due.push_back(call);
  }
  for (const auto& call : due) Run(*call);
  return !due.empty();
}

void BTU_TakeCallerLock(bool (*tryTake)()) {
  // Announced before each try, looked at by a holder after it let go: either the try sees the lock
  // free, or the holder sees the flag and wakes the task.
  g_taskAwaitsLock.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  while (!tryTake()) {
    if (!BTU_RunWaitingCalls()) WaitForSingleObject(WakeEvent(), INFINITE);
  }
  g_taskAwaitsLock.store(false);
}

void BTU_CallerLockReleased() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_taskAwaitsLock.load()) SetEvent(WakeEvent());
}

}  // namespace tarnwell
