#include "platform/com/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/com/apartment.h"

namespace platform::com {

namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> work;
  int idle = 0;

  void Worker() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      ready.wait(lock, [&] { return !work.empty(); });
      --idle;
      auto next = std::move(work.front());
      work.pop_front();
      lock.unlock();
      next();
      next = nullptr;
      lock.lock();
    }
  }
};

// Lives as long as the process: its threads never end.
Pool& ThePool() {
  static auto* pool = new Pool;
  return *pool;
}

}  // namespace

void RunOnPool(std::function<void()> work) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.work.push_back(std::move(work));
  if (pool.idle >= static_cast<int>(pool.work.size())) {
    pool.ready.notify_one();
    return;
  }
  std::thread(&Pool::Worker, &pool).detach();
}

}  // namespace platform::com
