#include "platform/kernel/waits.h"

#include <algorithm>
#include <array>
#include <memory>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"

namespace platform::kernel {

struct WaitBlock {
  clock::Parker* parker;
};

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;  // lives for the process, usable from any thread exit
  return *lock;
}

namespace {

// The calling thread's WaitLockGuard, while it holds the lock.
thread_local WaitLockGuard* t_guard = nullptr;

}  // namespace

WaitLockGuard::WaitLockGuard() : guard_(WaitLock()) { t_guard = this; }

WaitLockGuard::~WaitLockGuard() {
  t_guard = nullptr;
  guard_.unlock();
  for (std::size_t i = 0; i < wakeCount_; ++i) wakes_[i].Give();
}

Waitable::Waitable() = default;
Waitable::~Waitable() = default;

void Waitable::WakeWaiters() {
  WaitLockGuard* guard = t_guard;
  for (WaitBlock* block : waiters_) {
    if (guard != nullptr && guard->wakeCount_ < guard->wakes_.size())
      guard->wakes_[guard->wakeCount_++] = block->parker->UnparkLater();
    else
      block->parker->Unpark();
  }
}

void Waitable::NotifyChanged() {
  WaitLockGuard guard;
  WakeWaiters();
}

namespace {

// Holds the shared locks of the objects of a wait (each once, in their order) while it looks at
// them.
class SharedGuard {
 public:
  explicit SharedGuard(std::span<Waitable* const> objects) {
    for (Waitable* object : objects) {
      SharedStateLock* lock = object->SharedLock();
      if (lock && std::find(locks_.begin(), locks_.begin() + count_, lock) == locks_.begin() + count_)
        locks_[count_++] = lock;
    }
    std::sort(locks_.begin(), locks_.begin() + count_,
              [](SharedStateLock* a, SharedStateLock* b) { return a->LockOrder() < b->LockOrder(); });
    for (std::size_t i = 0; i < count_; ++i) locks_[i]->Lock();
  }
  ~SharedGuard() {
    for (std::size_t i = count_; i > 0; --i) locks_[i - 1]->Unlock();
  }
  SharedGuard(const SharedGuard&) = delete;
  SharedGuard& operator=(const SharedGuard&) = delete;

 private:
  std::array<SharedStateLock*, MAXIMUM_WAIT_OBJECTS> locks_{};
  std::size_t count_ = 0;
};

}  // namespace

struct WaitEngine {
  // Wait lock held. Returns the wait's result if it can end now, else WAIT_TIMEOUT.
  static DWORD TryNow(std::span<Waitable* const> objects, bool waitAll, DWORD threadId) {
    SharedGuard shared(objects);
    if (waitAll) {
      for (Waitable* object : objects)
        if (!object->IsSignaled(threadId)) return WAIT_TIMEOUT;
      DWORD abandoned = WAIT_TIMEOUT;
      for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->Acquire(threadId) && abandoned == WAIT_TIMEOUT)
          abandoned = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
      return abandoned == WAIT_TIMEOUT ? WAIT_OBJECT_0 : abandoned;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignaled(threadId)) {
        bool abandoned = objects[i]->Acquire(threadId);
        return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
      }
    }
    return WAIT_TIMEOUT;
  }

  static void Register(std::span<Waitable* const> objects, WaitBlock* block) {
    for (Waitable* object : objects) {
      auto& list = object->waiters_;
      // The same object may be named twice in a wait for any.
      if (std::find(list.begin(), list.end(), block) != list.end()) continue;
      list.push_back(block);
      if (list.size() == 1) object->WaitersChanged(true);
    }
  }

  static void Unregister(std::span<Waitable* const> objects, WaitBlock* block) {
    for (Waitable* object : objects) {
      auto& list = object->waiters_;
      auto it = std::find(list.begin(), list.end(), block);
      if (it == list.end()) continue;
      list.erase(it);
      if (list.empty()) object->WaitersChanged(false);
    }
  }
};

DWORD WaitForObjects(std::span<Waitable* const> objects, bool waitAll, std::uint64_t deadline) {
  DWORD threadId = GetCurrentThreadId();
  clock::Parker* parker = clock::CurrentParker().get();
  WaitBlock block{parker};
  std::unique_lock<std::mutex> guard(WaitLock());
  bool registered = false;
  DWORD result;
  for (;;) {
    result = WaitEngine::TryNow(objects, waitAll, threadId);
    if (result != WAIT_TIMEOUT) break;
    if (deadline != clock::kNoDeadline && clock::NowMs() >= deadline) break;
    if (!registered) {
      // Once registered, a change made elsewhere wakes this thread; look once more, since such
      // a change may have come between the look above and the registration.
      WaitEngine::Register(objects, &block);
      registered = true;
      continue;
    }
    parker->Prepare();
    guard.unlock();
    parker->Park(deadline);
    guard.lock();
  }
  if (registered) WaitEngine::Unregister(objects, &block);
  return result;
}

}  // namespace platform::kernel

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  using namespace platform::kernel;
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::uint64_t deadline = platform::clock::DeadlineAfter(milliseconds);
  // The objects are held for the wait, so that a handle closed meanwhile does not free them.
  std::array<std::shared_ptr<Waitable>, MAXIMUM_WAIT_OBJECTS> held;
  std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> objects;
  for (DWORD i = 0; i < count; ++i) {
    held[i] = LookupHandleAs<Waitable>(handles[i]);
    if (!held[i]) return WAIT_FAILED;
    objects[i] = held[i].get();
    // One object may not be waited on twice in a wait for all.
    for (DWORD j = 0; waitAll && j < i; ++j) {
      if (objects[j] == objects[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
  }
  return WaitForObjects(std::span<Waitable* const>(objects.data(), count), waitAll != FALSE, deadline);
}
