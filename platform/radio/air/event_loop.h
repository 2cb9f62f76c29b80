// The air's one working thread: tasks posted from any thread, timers on the platform clock and
// descriptors it watches, run one at a time. Between turns the thread parks with its earliest timer
// as deadline, so a virtual clock sees it idle and can jump straight to that deadline; a Post wakes
// it. While it watches descriptors (sockets, on the real clock) it waits in poll instead, on
// them, its timers and its wake-ups together, so that bytes on a socket cost no other thread's
// hop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/radio/air/platform_thread.h"

namespace platform::air {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  using WatchId = std::uint64_t;
  // Gets poll's revents of the descriptor (POLLIN, POLLOUT, POLLHUP, POLLERR).
  using Ready = std::function<void(short revents)>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread. Tasks run in the order posted. After Stop they are dropped.
  void Post(Task task);
  // Any thread but the loop's: runs the task on the loop and returns when it has run; false when
  // the loop has stopped (the task did not run).
  bool Call(const Task& task);
  // Ends the loop after the tasks already posted; joins it. Idempotent.
  void Stop();

  // Loop thread only. A timer runs once, at or after its deadline (platform clock, NowMs scale).
  TimerId At(std::uint64_t deadline, Task task);
  TimerId After(std::uint64_t ms, Task task);
  // Forgets a timer that has not run; 0 and unknown ids are ignored.
  void Cancel(TimerId id);
  bool OnLoopThread() const { return thread_.IsCurrent(); }

  // Loop thread only. `ready` runs on the loop whenever poll reports the descriptor for `events`
  // (POLLIN, POLLOUT; none: the descriptor is left out of the wait, hang-ups too) until Unwatch.
  // The descriptor stays the caller's. Bytes on a descriptor are invisible to a virtual clock's
  // idle detection: watch only on the real clock.
  WatchId Watch(int fd, short events, Ready ready);
  void SetWatchEvents(WatchId id, short events);
  // 0 and unknown ids are ignored; `ready` does not run afterwards.
  void Unwatch(WatchId id);

 private:
  struct Watched {
    int fd;
    short events;
    std::shared_ptr<Ready> ready;
  };

  void Run();
  bool RunDueTimers();
  // Waits in poll on the watched descriptors and the wake-up descriptor until one is ready or the
  // deadline passes, then runs the ready descriptors' handlers.
  void PollWatched(std::uint64_t deadline);
  // Wakes the loop from its park or its poll; after a change to inbox_ or stopping_.
  void WakeLocked(bool& pollWake);
  void Wake(bool pollWake);

  std::mutex lock_;
  std::vector<Task> inbox_;  // lock_
  bool stopping_ = false;    // lock_
  bool stopped_ = false;     // lock_
  bool polling_ = false;     // lock_: the loop waits in poll, not on its parker
  std::map<std::pair<std::uint64_t, TimerId>, Task> timers_;
  std::unordered_map<TimerId, std::uint64_t> deadlines_;
  TimerId nextTimer_ = 1;
  std::map<WatchId, Watched> watches_;
  WatchId nextWatch_ = 1;
  const int wake_;  // an eventfd: Post's wake-up while the loop polls
  PlatformThread thread_;
};

}  // namespace platform::air
