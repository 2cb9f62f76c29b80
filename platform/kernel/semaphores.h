// The semaphore object behind CreateSemaphore handles.
#pragma once

#include "platform/kernel/waits.h"

namespace platform::kernel {

class SemaphoreObject final : public Waitable {
 public:
  SemaphoreObject(LONG initialCount, LONG maximumCount) : count_(initialCount), maximum_(maximumCount) {}
  const char* TypeName() const override { return "Semaphore"; }

  // Adds to the count; false (count unchanged) when it would pass the maximum.
  bool Release(LONG releaseCount, LONG* previousCount);

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;

  LONG count_;  // wait lock
  const LONG maximum_;
};

}  // namespace platform::kernel
