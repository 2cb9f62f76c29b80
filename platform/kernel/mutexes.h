// The mutex object behind CreateMutex handles: owned by one thread at a time, recursively; one of
// the process (unnamed) or one of the machine (named, machine_sync_objects.h).
#pragma once

#include "platform/kernel/waits.h"

namespace platform::kernel {

class MutexObject : public Waitable {
 public:
  const char* TypeName() const override { return "Mutex"; }
  // ERROR_NOT_OWNER when the calling thread does not own the mutex.
  virtual bool Release(DWORD* error) = 0;
  // Wait lock held: the owning thread (of this process) ended.
  virtual void AbandonBy(DWORD threadId) = 0;
};

class LocalMutex final : public MutexObject {
 public:
  // Takes ownership for the calling thread without waiting (a creator's initial ownership).
  void TakeInitialOwnership();
  bool Release(DWORD* error) override;
  void AbandonBy(DWORD threadId) override;

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;

  // Wait lock:
  DWORD owner_ = 0;
  unsigned recursion_ = 0;
  bool abandoned_ = false;
};

}  // namespace platform::kernel
