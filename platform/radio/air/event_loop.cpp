/*
 * Runs posted tasks, timers and descriptor handlers one after another on a single thread. Post and
 * Call add to inbox_ under lock_ and then wake the thread; Run takes the whole inbox, runs it,
 * runs the due timers and waits only after a turn that did nothing. The wait is a park, or a poll
 * when descriptors are watched, and polling_ tells other threads which wake-up will reach it.
 * Timers and watches have no lock because only the loop thread may touch them.
 */
#include "platform/radio/air/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform::air {

// thread_ is the last member declared, so Run starts when the rest of the object is already built.
EventLoop::EventLoop() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { Run(); }) {}

EventLoop::~EventLoop() {
  // Joins before the close, so that the loop is not polling wake_ when it goes away.
  Stop();
  if (wake_ >= 0) close(wake_);
}

// Caller holds lock_. Clearing polling_ means the first of several Posts during one poll writes
// the descriptor; the later ones need no second write.
void EventLoop::WakeLocked(bool& pollWake) {
  pollWake = polling_;
  polling_ = false;
}

void EventLoop::Wake(bool pollWake) {
  if (pollWake) {
    const std::uint64_t one = 1;
    // The result can be ignored: a write refused because the counter is full leaves the descriptor
    // readable, which wakes the poll just as well.
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  } else {
    thread_.parker()->Unpark();
  }
}

void EventLoop::Post(Task task) {
  bool pollWake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return;
    inbox_.push_back(std::move(task));
    WakeLocked(pollWake);
  }
  Wake(pollWake);
}

// The task is captured by reference, which holds because the caller stays here until it has run.
// done and waiter are copied, since the caller may see done and return before Unpark is called. On
// the loop thread this would wait forever for itself.
bool EventLoop::Call(const Task& task) {
  struct Done {
    std::mutex lock;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  auto waiter = clock::CurrentParker();
  bool pollWake;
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
    WakeLocked(pollWake);
  }
  Wake(pollWake);
  for (;;) {
    // Prepare comes before the check, so an Unpark between the check and Park is not lost.
    waiter->Prepare();
    {
      std::lock_guard<std::mutex> guard(done->lock);
      if (done->done) return true;
    }
    waiter->Park(clock::kNoDeadline);
  }
}

void EventLoop::Stop() {
  // The loop thread cannot join itself.
  if (OnLoopThread()) return;
  bool pollWake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    WakeLocked(pollWake);
  }
  if (thread_.Running()) Wake(pollWake);
  thread_.Join();
}

EventLoop::TimerId EventLoop::At(std::uint64_t deadline, Task task) {
  const TimerId id = nextTimer_++;
  // Keyed by deadline, then id: timers with equal deadlines run in the order they were made.
  // deadlines_ lets Cancel rebuild the key from the id alone.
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

EventLoop::WatchId EventLoop::Watch(int fd, short events, Ready ready) {
  const WatchId id = nextWatch_++;
  watches_.emplace(id, Watched{fd, events, std::make_shared<Ready>(std::move(ready))});
  return id;
}

void EventLoop::SetWatchEvents(WatchId id, short events) {
  if (auto it = watches_.find(id); it != watches_.end()) it->second.events = events;
}

void EventLoop::Unwatch(WatchId id) { watches_.erase(id); }

void EventLoop::PollWatched(std::uint64_t deadline) {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.reserve(watches_.size() + 1);
  ids.reserve(watches_.size());
  // Slot 0 is the wake-up descriptor, so ids[i] belongs to fds[i + 1].
  fds.push_back({wake_, POLLIN, 0});
  for (const auto& [id, watched] : watches_) {
    // Without events the descriptor stays out, or a hang-up would be reported on every turn.
    fds.push_back({watched.events != 0 ? watched.fd : -1, watched.events, 0});
    ids.push_back(id);
  }
  const DWORD left = clock::RemainingMs(deadline);
  int ready;
  {
    clock::ScopedOutsideBlock blocked;
    ready = poll(fds.data(), fds.size(), left == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(left, INT_MAX)));
  }
  {
    // Awake: Posts from the handlers below (or any thread) need no wake-up descriptor.
    std::lock_guard<std::mutex> guard(lock_);
    polling_ = false;
  }
  if (ready <= 0) return;  // the deadline, or a signal: the next turn looks again
  if (fds[0].revents & POLLIN) {
    std::uint64_t count;
    // One read resets the count, however many wake-ups it holds; left unread, it would end every
    // later poll at once.
    [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (fds[i + 1].revents == 0) continue;
    // A handler may have ended this watch or another one.
    auto it = watches_.find(ids[i]);
    if (it == watches_.end()) continue;
    // The copy keeps the handler alive while it runs, even if it unwatches itself.
    const std::shared_ptr<Ready> handler = it->second.ready;
    (*handler)(fds[i + 1].revents);
  }
}

bool EventLoop::RunDueTimers() {
  bool ran = false;
  while (!timers_.empty()) {
    auto first = timers_.begin();
    if (first->first.first > clock::NowMs()) break;
    // Taken out of both maps before it runs, so the task may add or cancel timers freely; the loop
    // then looks up the earliest one afresh.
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
      // Stops only on an empty inbox, so tasks posted by the last tasks still run. stopped_ is set
      // under the same lock, so a Post is either run or refused.
      stop = stopping_ && batch.empty();
      if (stop) stopped_ = true;
      // Nothing to run: from now on a Post wakes the poll below. It runs only when nothing ran
      // in this turn, so the watches are still those seen here.
      polling_ = batch.empty() && !watches_.empty();
    }
    if (stop) break;
    for (auto& task : batch) task();
    const bool worked = !batch.empty();
    batch.clear();
    if (RunDueTimers() || worked) continue;
    const std::uint64_t deadline = timers_.empty() ? clock::kNoDeadline : timers_.begin()->first.first;
    if (watches_.empty()) parker->Park(deadline);
    else PollWatched(deadline);
  }
  // Timers that are not yet due are dropped without running.
  timers_.clear();
  deadlines_.clear();
  watches_.clear();
}

}  // namespace platform::air
