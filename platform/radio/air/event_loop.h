// The air's one working thread: tasks posted from any thread and timers on the platform clock,
// run one at a time. Between turns the thread parks with its earliest timer as deadline, so a
// virtual clock sees it idle and can jump straight to that deadline; a Post wakes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

 private:
  void Run();
  bool RunDueTimers();

  std::mutex lock_;
  std::vector<Task> inbox_;  // lock_
  bool stopping_ = false;    // lock_
  bool stopped_ = false;     // lock_
  std::map<std::pair<std::uint64_t, TimerId>, Task> timers_;
  std::unordered_map<TimerId, std::uint64_t> deadlines_;
  TimerId nextTimer_ = 1;
  PlatformThread thread_;
};

}  // namespace platform::air
