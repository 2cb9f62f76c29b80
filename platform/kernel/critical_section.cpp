#include "platform/kernel/critical_section.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"

namespace {

// Hands the lock over to waiting threads one at a time.
class HandOff {
 public:
  void Wait() {
    auto& parker = platform::clock::CurrentParker();
    std::unique_lock<std::mutex> guard(lock_);
    while (tokens_ == 0) {
      waiters_.push_back(parker.get());
      parker->Prepare();
      guard.unlock();
      parker->Park(platform::clock::kNoDeadline);
      guard.lock();
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (*it == parker.get()) {
          waiters_.erase(it);
          break;
        }
      }
    }
    --tokens_;
  }

  void Signal() {
    platform::clock::PendingWake wake;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++tokens_;
      if (!waiters_.empty()) wake = waiters_.front()->UnparkLater();
    }
    // The woken thread takes lock_ first: it is woken once lock_ is free.
    wake.Give();
  }

 private:
  std::mutex lock_;
  unsigned tokens_ = 0;
  std::deque<platform::clock::Parker*> waiters_;
};

std::atomic_ref<LONG> LockCount(LPCRITICAL_SECTION s) { return std::atomic_ref<LONG>(s->LockCount); }
std::atomic_ref<DWORD> Owner(LPCRITICAL_SECTION s) { return std::atomic_ref<DWORD>(s->OwningThread); }

HandOff* HandOffOf(LPCRITICAL_SECTION s) {
  std::atomic_ref<void*> slot(s->LockSemaphore);
  void* current = slot.load();
  if (current) return static_cast<HandOff*>(current);
  auto made = std::make_unique<HandOff>();
  if (slot.compare_exchange_strong(current, made.get())) return made.release();
  return static_cast<HandOff*>(current);
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->LockCount = 0;
  section->RecursionCount = 0;
  section->OwningThread = 0;
  section->LockSemaphore = nullptr;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<HandOff*>(section->LockSemaphore);
  section->LockSemaphore = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  DWORD self = GetCurrentThreadId();
  if (Owner(section).load(std::memory_order_relaxed) == self) {
    ++section->RecursionCount;
    return;
  }
  if (LockCount(section).fetch_add(1, std::memory_order_acquire) != 0) {
    // Held by another thread: wait until a leaving owner hands it over.
    HandOffOf(section)->Wait();
  }
  Owner(section).store(self, std::memory_order_relaxed);
  section->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  DWORD self = GetCurrentThreadId();
  if (Owner(section).load(std::memory_order_relaxed) == self) {
    ++section->RecursionCount;
    return TRUE;
  }
  LONG expected = 0;
  if (!LockCount(section).compare_exchange_strong(expected, 1, std::memory_order_acquire)) return FALSE;
  Owner(section).store(self, std::memory_order_relaxed);
  section->RecursionCount = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (Owner(section).load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  if (--section->RecursionCount > 0) return;
  Owner(section).store(0, std::memory_order_relaxed);
  if (LockCount(section).fetch_sub(1, std::memory_order_release) > 1) HandOffOf(section)->Signal();
}
