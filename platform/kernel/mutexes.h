// The mutex object behind CreateMutex handles: owned by one thread at a time, recursively.
#pragma once

#include "platform/kernel/waits.h"

namespace platform::kernel {

class MutexObject final : public Waitable {
 public:
  const char* TypeName() const override { return "Mutex"; }

  // Takes ownership for the calling thread without waiting (a creator's initial ownership).
  void TakeInitialOwnership();
  // ERROR_NOT_OWNER when the calling thread does not own the mutex.
  bool Release(DWORD* error);
  // Wait lock held: the owning thread ended.
  void AbandonBy(DWORD threadId);

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;

  // Wait lock:
  DWORD owner_ = 0;
  unsigned recursion_ = 0;
  bool abandoned_ = false;
};

}  // namespace platform::kernel
