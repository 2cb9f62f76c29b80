// The task table, mailboxes, events, task timers and the GKI tick.
#include "tarnwell/stack/gki_tasks.h"

#include <atomic>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/tls.h"
#include "platform/kernel/waits.h"
#include "tarnwell/stack/gki_internal.h"
#include "tarnwell/stack/gki_testing.h"

namespace tarnwell {
namespace {

constexpr UINT8 kHandshakeDone = 240;

struct TaskControl {
  std::atomic<UINT8> state{TASK_DEAD};
  const char* name = nullptr;
  void* stack = nullptr;
  UINT16 stack_size = 0;
  UINT16 event = 0;      // under the lock
  UINT16 wait_mask = 0;  // under the lock
  UINT32 timeout = 0;    // ticks left of the pending wait; under the lock
  std::atomic<UINT32> timer_count[GKI_NUM_TIMERS]{};
  std::atomic<UINT32> timer_reload[GKI_NUM_TIMERS]{};
  gki::HeaderChain mbox[GKI_NUM_MBOX];  // under the lock
  TASKPTR entry = nullptr;
  std::atomic<HANDLE> wake{nullptr};  // auto-reset event, made by the task's first thread
  HANDLE thread = nullptr;
  UINT32 generation = 0;  // under the lock: bumped by each creation of the task
};

TaskControl g_tasks[GKI_MAX_TASKS];
std::atomic<UINT8> g_handshake{0};
std::atomic<bool> g_started{false};
std::atomic<bool> g_timers_ready{false};
std::atomic<bool> g_in_tick{false};
std::atomic<UINT32> g_tick_count{0};
std::atomic<DWORD> g_tls{TLS_OUT_OF_INDEXES};
// Bumped whenever the task slot is allocated or freed: a thread's cached task id is good only for
// the slot it was read from.
std::atomic<UINT32> g_tls_epoch{0};

// The calling thread's task id as last read from the task slot (GKI_get_taskid is on every
// buffer allocation).
struct TaskIdCache {
  UINT32 epoch = 0;  // 0 matches no slot: no task id before the first GKI_init
  UINT8 task_id = 0;
};
thread_local TaskIdCache t_task_id;

// The GKI lock: one recursive critical section for the life of the process, so that no thread
// ever finds it torn down or rebuilt under it when the stack restarts.
CRITICAL_SECTION* Lock() {
  struct Holder {
    CRITICAL_SECTION cs;
    Holder() { InitializeCriticalSection(&cs); }
  };
  static Holder* holder = new Holder;  // never destroyed: threads may outlive static teardown
  return &holder->cs;
}

unsigned TaskThread(void* arg) {
  const auto task_id = static_cast<UINT8>(reinterpret_cast<UINT_PTR>(arg));
  TaskControl& task = g_tasks[task_id];
  TlsSetValue(g_tls.load(), arg);
  t_task_id = TaskIdCache{g_tls_epoch.load(), task_id};
  if (task.wake.load() == nullptr) task.wake.store(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  TASKPTR entry = task.entry;
  UINT32 generation;
  {
    GkiLockGuard lock;
    generation = task.generation;
  }
  g_handshake.store(kHandshakeDone);
  entry(task_id);
  // A task whose function has returned is dead: callers waiting for it to run their work, and
  // senders, learn so rather than waiting for ever. A new creation of the same task meanwhile is
  // left alone.
  GkiLockGuard lock;
  if (task.generation == generation) task.state.store(TASK_DEAD);
  return 0;
}

void ResetTask(TaskControl& task) {
  task.state.store(TASK_DEAD);
  task.name = nullptr;
  task.stack = nullptr;
  task.stack_size = 0;
  task.event = 0;
  task.wait_mask = 0;
  task.timeout = 0;
  for (int n = 0; n < GKI_NUM_TIMERS; ++n) {
    task.timer_count[n].store(0);
    task.timer_reload[n].store(0);
  }
  for (auto& mbox : task.mbox) mbox = gki::HeaderChain{};
}

}  // namespace

void GKI_lock() { EnterCriticalSection(Lock()); }
void GKI_unlock() { LeaveCriticalSection(Lock()); }
void GKI_EnterRegion() {}
void GKI_LeaveRegion() {}

void GKI_init() {
  GkiLockGuard lock;
  for (auto& task : g_tasks) ResetTask(task);
  gki_buffer_init();
  g_timers_ready.store(true);
  g_tick_count.store(GetTickCount());
  if (g_tls.load() == TLS_OUT_OF_INDEXES) {
    g_tls.store(TlsAlloc());
    g_tls_epoch.fetch_add(1);
  }
  g_started.store(true);
}

void GKI_shutdown() {
  if (g_started.load()) {
    GkiLockGuard lock;
    g_started.store(false);
    g_timers_ready.store(false);
  }
  for (auto& task : g_tasks) {
    // Handles of threads that have ended go; a thread still running keeps its own.
    if (task.thread != nullptr && WaitForSingleObject(task.thread, 0) == WAIT_OBJECT_0) {
      CloseHandle(task.thread);
      task.thread = nullptr;
      if (HANDLE wake = task.wake.exchange(nullptr)) CloseHandle(wake);
    }
  }
  const DWORD tls = g_tls.exchange(TLS_OUT_OF_INDEXES);
  if (tls != TLS_OUT_OF_INDEXES) {
    TlsFree(tls);
    g_tls_epoch.fetch_add(1);
  }
}

UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, void* stack,
                      UINT16 stacksize) {
  if (task_id >= GKI_MAX_TASKS) return 1;
  TaskControl& task = g_tasks[task_id];
  {
    GkiLockGuard lock;
    if (stack != nullptr) {
      task.stack = stack;
      task.stack_size = stacksize;
      std::memset(stack, 0, stacksize);
    }
    task.state.store(TASK_READY);
    ++task.generation;
    task.name = taskname;
    task.event = 0;
    task.entry = task_entry;
  }
  if (task.thread != nullptr) {
    CloseHandle(task.thread);
    task.thread = nullptr;
  }
  g_handshake.store(task_id);
  unsigned thread_id = 0;
  task.thread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, TaskThread, reinterpret_cast<void*>(static_cast<UINT_PTR>(task_id)), 0, &thread_id));
  if (task.thread == nullptr) {
    task.state.store(TASK_DEAD);
    return 1;
  }
  while (g_handshake.load() != kHandshakeDone) Sleep(1);
  return 0;
}

BOOL GKI_wait_task_end(UINT8 task_id, DWORD timeout) {
  if (task_id >= GKI_MAX_TASKS || g_tasks[task_id].thread == nullptr) return TRUE;
  return WaitForSingleObject(g_tasks[task_id].thread, timeout) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

UINT8 GKI_get_taskid() {
  const UINT32 epoch = g_tls_epoch.load();
  if (t_task_id.epoch == epoch) return t_task_id.task_id;
  const DWORD tls = g_tls.load();
  const auto task_id =
      tls == TLS_OUT_OF_INDEXES ? UINT8{0} : static_cast<UINT8>(reinterpret_cast<UINT_PTR>(TlsGetValue(tls)));
  t_task_id = TaskIdCache{epoch, task_id};
  return task_id;
}

UINT16 GKI_wait(UINT16 flag, UINT32 timeout) {
  TaskControl& task = g_tasks[GKI_get_taskid()];
  HANDLE wake = task.wake.load();
  if (wake == nullptr) return 0;  // not a started task: nothing could ever wake it

  GKI_lock();
  task.timeout = timeout;
  task.wait_mask = flag;
  // A message that arrived while the task was busy is never missed.
  for (UINT8 m = 0; m < GKI_NUM_MBOX; ++m)
    if (task.mbox[m].first != 0) task.event |= static_cast<UINT16>(1u << m);
  while ((flag & task.event) == 0) {
    task.state.store(TASK_WAIT);
    GKI_unlock();
    WaitForSingleObject(wake, INFINITE);
    GKI_lock();
    if (timeout != 0 && task.timeout == 0) {
      task.wait_mask = 0;
      GKI_unlock();
      return 0;
    }
  }
  task.timeout = 0;
  task.wait_mask = 0;
  const auto result = static_cast<UINT16>(flag & task.event);
  task.event = static_cast<UINT16>(task.event & ~result);
  GKI_unlock();
  return result;
}

void GKI_delay(UINT32 timeout) {
  Sleep(timeout == 0 ? 1 : timeout);
  const UINT8 task_id = GKI_get_taskid();
  if (task_id != 0 && g_tasks[task_id].state.load() == TASK_DEAD) _endthreadex(0);
}

UINT8 GKI_send_event(UINT8 task_id, UINT16 event) {
  if (task_id >= GKI_MAX_TASKS) return 1;
  TaskControl& task = g_tasks[task_id];
  bool waiting;
  {
    GkiLockGuard lock;
    task.event |= event;
    waiting = task.state.exchange(TASK_READY) == TASK_WAIT;
  }
  // A task that is not blocked in GKI_wait looks at its event word before it blocks again, so
  // only a waiting task needs its event set.
  if (waiting) {
    if (HANDLE wake = task.wake.load()) SetEvent(wake);
  }
  return 0;
}

void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg) {
  if (task_id >= GKI_MAX_TASKS || mbox >= GKI_NUM_MBOX || g_tasks[task_id].state.load() == TASK_DEAD) {
    GKI_Exception(static_cast<UINT16>(GKI_ERROR_SEND_MSG_BAD_DEST), "Sending to unknown dest");
    GKI_freebuf(msg);
    return;
  }
  {
    GkiLockGuard lock;
    BYTE* hdr =
        gki::LinkHeader(msg, "Send - Buffer corrupted", GKI_ERROR_SEND_MSG_BUF_LINKED, "Send - buffer linked");
    if (hdr == nullptr) return;
    gki::ChainAppend(g_tasks[task_id].mbox[mbox], hdr);
    gki::BufHeader(hdr).set_task_id(task_id);
  }
  GKI_send_event(task_id, static_cast<UINT16>(1u << mbox));
}

void* GKI_read_mbox(UINT8 mbox) {
  const UINT8 task_id = GKI_get_taskid();
  if (task_id >= GKI_MAX_TASKS || mbox >= GKI_NUM_MBOX) return nullptr;
  GkiLockGuard lock;
  BYTE* hdr = gki::ChainTakeFirst(g_tasks[task_id].mbox[mbox]);
  if (hdr == nullptr) return nullptr;
  gki::BufHeader(hdr).set_status(GKI_BUF_UNLINKED);
  return gki::UserArea(hdr);
}

void GKI_start_timer(UINT8 tnum, UINT32 ticks, BOOLEAN is_continuous) {
  if (tnum >= GKI_NUM_TIMERS) return;
  TaskControl& task = g_tasks[GKI_get_taskid()];
  if (ticks == 0) ticks = 1;
  task.timer_reload[tnum].store(is_continuous ? ticks : 0);
  task.timer_count[tnum].store(ticks);
}

void GKI_stop_timer(UINT8 tnum) {
  if (tnum >= GKI_NUM_TIMERS) return;
  TaskControl& task = g_tasks[GKI_get_taskid()];
  task.timer_count[tnum].store(0);
  task.timer_reload[tnum].store(0);
}

void GKI_timer_tick() {
  if (!g_timers_ready.load()) return;
  g_tick_count.fetch_add(1);
  if (g_in_tick.exchange(true)) return;
  for (UINT8 task_id = 0; task_id < GKI_MAX_TASKS; ++task_id) {
    TaskControl& task = g_tasks[task_id];
    bool wake = false;
    UINT16 bits = 0;
    {
      GkiLockGuard lock;
      if (task.timeout != 0 && --task.timeout == 0) wake = true;  // GKI_send_event makes it ready
      for (UINT8 n = 0; n < GKI_NUM_TIMERS; ++n) {
        UINT32 count = task.timer_count[n].load();
        while (count != 0 && !task.timer_count[n].compare_exchange_weak(count, count - 1)) {
        }
        if (count == 1) {
          bits |= static_cast<UINT16>(TIMER_0_EVT_MASK << n);
          wake = true;
          UINT32 expired = 0;
          task.timer_count[n].compare_exchange_strong(expired, task.timer_reload[n].load());
        }
      }
    }
    // The task is woken after the lock is left, so that it never waits for the tick's lock.
    if (wake) GKI_send_event(task_id, bits);
  }
  g_in_tick.store(false);
}

UINT32 GKI_get_tick_count() { return g_tick_count.load(); }

BOOL GKI_task_alive(UINT8 task_id) {
  return task_id < GKI_MAX_TASKS && g_tasks[task_id].state.load() != TASK_DEAD;
}

}  // namespace tarnwell

namespace tarnwell::gki::testing {

UINT8 TaskState(UINT8 task_id) { return task_id < GKI_MAX_TASKS ? g_tasks[task_id].state.load() : TASK_DEAD; }

UINT32 TimerCount(UINT8 task_id, UINT8 tnum) {
  if (task_id >= GKI_MAX_TASKS || tnum >= GKI_NUM_TIMERS) return 0;
  return g_tasks[task_id].timer_count[tnum].load();
}

}  // namespace tarnwell::gki::testing
