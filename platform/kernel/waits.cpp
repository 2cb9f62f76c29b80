#include "platform/kernel/waits.h"

#include <algorithm>
#include <array>
#include <atomic>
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

Waitable::Waitable() = default;
Waitable::~Waitable() = default;

void Waitable::WakeWaiters() {
  for (WaitBlock* block : waiters_) block->parker->Unpark();
}

void Waitable::NotifyChanged() {
  WaitLockGuard guard;
  WakeWaiters();
}

namespace {

std::atomic<void (*)()> g_sharedLock{nullptr};
std::atomic<void (*)()> g_sharedUnlock{nullptr};

// Holds the machine-wide lock while a wait looks at objects of which one is shared.
class SharedGuard {
 public:
  explicit SharedGuard(std::span<Waitable* const> objects) {
    auto lock = g_sharedLock.load();
    if (!lock) return;
    for (Waitable* object : objects) {
      if (object->IsShared()) {
        unlock_ = g_sharedUnlock.load();
        lock();
        return;
      }
    }
  }
  ~SharedGuard() {
    if (unlock_) unlock_();
  }
  SharedGuard(const SharedGuard&) = delete;
  SharedGuard& operator=(const SharedGuard&) = delete;

 private:
  void (*unlock_)() = nullptr;
};

}  // namespace

void SetSharedStateLock(SharedStateLock lock) {
  g_sharedUnlock.store(lock.unlock);
  g_sharedLock.store(lock.lock);
}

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
    for (Waitable* object : objects) object->waiters_.push_back(block);
  }

  static void Unregister(std::span<Waitable* const> objects, WaitBlock* block) {
    for (Waitable* object : objects) {
      auto& list = object->waiters_;
      auto it = std::find(list.begin(), list.end(), block);
      if (it != list.end()) list.erase(it);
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
      WaitEngine::Register(objects, &block);
      registered = true;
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
