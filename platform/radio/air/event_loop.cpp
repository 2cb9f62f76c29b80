#include "platform/radio/air/event_loop.h"

namespace platform::air {

EventLoop::EventLoop() : thread_([this] { Run(); }) {}

EventLoop::~EventLoop() { Stop(); }

void EventLoop::Post(Task task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return;
    inbox_.push_back(std::move(task));
  }
  thread_.parker()->Unpark();
}

bool EventLoop::Call(const Task& task) {
  struct Done {
    std::mutex lock;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  auto waiter = clock::CurrentParker();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return false;
    inbox_.push_back([&task, done, waiter] {
      task();
      {
        std::lock_guard<std::mutex> g(done->lock);
        done->done = true;
      }
      waiter->Unpark();
    });
  }
  thread_.parker()->Unpark();
  for (;;) {
    waiter->Prepare();
    {
      std::lock_guard<std::mutex> guard(done->lock);
      if (done->done) return true;
    }
    waiter->Park(clock::kNoDeadline);
  }
}

void EventLoop::Stop() {
  if (OnLoopThread()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  if (thread_.Running()) thread_.parker()->Unpark();
  thread_.Join();
}

EventLoop::TimerId EventLoop::At(std::uint64_t deadline, Task task) {
  const TimerId id = nextTimer_++;
  timers_.emplace(std::make_pair(deadline, id), std::move(task));
  deadlines_.emplace(id, deadline);
  return id;
}

EventLoop::TimerId EventLoop::After(std::uint64_t ms, Task task) { return At(clock::NowMs() + ms, std::move(task)); }

void EventLoop::Cancel(TimerId id) {
  auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return;
  timers_.erase(std::make_pair(it->second, id));
  deadlines_.erase(it);
}

bool EventLoop::RunDueTimers() {
  bool ran = false;
  while (!timers_.empty()) {
    auto first = timers_.begin();
    if (first->first.first > clock::NowMs()) break;
    Task task = std::move(first->second);
    deadlines_.erase(first->first.second);
    timers_.erase(first);
    task();
    ran = true;
  }
  return ran;
}

void EventLoop::Run() {
  auto& parker = clock::CurrentParker();
  std::vector<Task> batch;
  for (;;) {
    parker->Prepare();
    bool stop;
    {
      std::lock_guard<std::mutex> guard(lock_);
      batch.swap(inbox_);
      stop = stopping_ && batch.empty();
      if (stop) stopped_ = true;
    }
    if (stop) break;
    for (auto& task : batch) task();
    const bool worked = !batch.empty();
    batch.clear();
    if (RunDueTimers() || worked) continue;
    parker->Park(timers_.empty() ? clock::kNoDeadline : timers_.begin()->first.first);
  }
  timers_.clear();
  deadlines_.clear();
}

}  // namespace platform::air
