#include "platform/kernel/waits.h"

#include <algorithm>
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

struct WaitEngine {
  // Wait lock held. Returns the wait's result if it can end now, else WAIT_TIMEOUT.
  static DWORD TryNow(std::span<Waitable* const> objects, bool waitAll, DWORD threadId) {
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

namespace {

// Resolves handles to waitable objects, keeping them alive for the wait.
bool Resolve(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<platform::kernel::Waitable>>* held) {
  held->reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = platform::kernel::LookupHandleAs<platform::kernel::Waitable>(handles[i]);
    if (!object) return false;
    held->push_back(std::move(object));
  }
  return true;
}

}  // namespace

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
  std::vector<std::shared_ptr<Waitable>> held;
  if (!Resolve(count, handles, &held)) return WAIT_FAILED;
  std::vector<Waitable*> objects;
  objects.reserve(count);
  for (auto& object : held) objects.push_back(object.get());
  if (waitAll) {
    std::vector<Waitable*> sorted = objects;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  return WaitForObjects(objects, waitAll != FALSE, deadline);
}
