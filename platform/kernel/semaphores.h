// The semaphore object behind CreateSemaphore handles: one of the process (unnamed) or one of
// the machine (named, machine_sync_objects.h).
#pragma once

#include "platform/kernel/waits.h"

namespace platform::kernel {

class SemaphoreObject : public Waitable {
 public:
  const char* TypeName() const override { return "Semaphore"; }
  // Adds to the count; false (count unchanged) when it would pass the maximum.
  virtual bool Release(LONG releaseCount, LONG* previousCount) = 0;
};

class LocalSemaphore final : public SemaphoreObject {
 public:
  LocalSemaphore(LONG initialCount, LONG maximumCount) : count_(initialCount), maximum_(maximumCount) {}
  bool Release(LONG releaseCount, LONG* previousCount) override;

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;

  LONG count_;  // wait lock
  const LONG maximum_;
};

}  // namespace platform::kernel
