/*
 * Runs one-shot timers on a single thread that is started on first use. timeSetEvent stores a
 * timer in a map under the lock and sets the wake event; the thread then rescans the map, runs
 * what is due, and otherwise sleeps until the earliest deadline.
 */
#include "platform/kernel/multimedia_timers.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/events.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"

namespace platform::kernel {
namespace {

struct PendingTimer {
  std::uint64_t deadline;
  LPTIMECALLBACK procedure;
  DWORD_PTR user;
};

struct TimerThread {
  std::mutex lock;
  std::map<UINT, PendingTimer> timers;  // by id
  UINT nextId = 1;
  // Woken when a timer is added; the wait runs to the earliest deadline itself (not a time
  // from now), so a clock moved meanwhile cannot make it late.
  std::shared_ptr<LocalEvent> wake;
  bool started = false;
};

TimerThread& MultimediaTimers() {
  static TimerThread* timers = new TimerThread;  // lives for the process, like its thread
  return *timers;
}

DWORD RunTimers(LPVOID) {
  TimerThread& t = MultimediaTimers();
  for (;;) {
    UINT dueId = 0;
    PendingTimer due{};
    std::uint64_t earliest = platform::clock::kNoDeadline;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      const std::uint64_t now = platform::clock::NowMs();
      for (auto& [id, timer] : t.timers) {
        // One timer is taken per pass, the lowest due id first, whatever the deadlines: at time
        // 600, id 1 due at 500 runs before id 2 due at 300.
        if (timer.deadline <= now) {
          dueId = id;
          due = timer;
          break;
        }
        if (timer.deadline < earliest) earliest = timer.deadline;
      }
      if (dueId) t.timers.erase(dueId);
    }
    if (dueId) {
      // The lock is released by now, so a procedure may itself set or kill timers without
      // deadlocking.
      due.procedure(dueId, 0, due.user, 0, 0);
      continue;
    }
    Waitable* const objects[] = {t.wake.get()};
    WaitForObjects(objects, false, earliest);
  }
}

}  // namespace
}  // namespace platform::kernel

MMRESULT timeSetEvent(UINT delayMs, UINT, LPTIMECALLBACK procedure, DWORD_PTR user, UINT flags) {
  using namespace platform::kernel;
  // Only flags of 0 get through: the mask refuses every bit but the lowest, and TIME_PERIODIC
  // refuses that one.
  if (!procedure || (flags & ~0x0001u) != 0 || (flags & TIME_PERIODIC)) return 0;
  TimerThread& t = MultimediaTimers();
  UINT id = 0;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.started) {
      // The event must exist before the thread that waits on it. If the thread cannot be created,
      // started stays false and the next call tries again.
      t.wake = std::make_shared<LocalEvent>(false, false);
      HANDLE thread = CreateThread(nullptr, 0, &RunTimers, nullptr, 0, nullptr);
      if (!thread) return 0;
      CloseHandle(thread);
      t.started = true;
    }
    do {
      // When the counter wraps, 0 is skipped because it means failure here and no due timer in
      // RunTimers; ids still pending are skipped too.
      id = t.nextId++;
    } while (id == 0 || t.timers.count(id));
    t.timers[id] = PendingTimer{platform::clock::DeadlineAfter(delayMs), procedure, user};
  }
  t.wake->Set();
  return id;
}

MMRESULT timeKillEvent(UINT timerId) {
  using namespace platform::kernel;
  TimerThread& t = MultimediaTimers();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.timers.erase(timerId) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}
