// Named events, semaphores and mutexes: the process's objects that stand for records of the
// machine (machine_segment.h), so that every process of the machine sees one object per name.
// Their state is read and changed under the machine's lock; a change that may satisfy a waiter
// in another process rings the machine's bell.
#pragma once

#include <memory>

#include "platform/kernel/events.h"
#include "platform/kernel/machine_link.h"
#include "platform/kernel/mutexes.h"
#include "platform/kernel/semaphores.h"

namespace platform::kernel::machine {

class MachineEvent final : public EventObject, public MachineBound {
 public:
  using MachineBound::MachineBound;
  void Set() override;
  void Reset() override;
  SharedStateLock* SharedLock() const override { return link().get(); }

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;
  void WaitersChanged(bool any) override { SetWaiting(this, any); }
};

class MachineSemaphore final : public SemaphoreObject, public MachineBound {
 public:
  using MachineBound::MachineBound;
  bool Release(LONG releaseCount, LONG* previousCount) override;
  SharedStateLock* SharedLock() const override { return link().get(); }

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;
  void WaitersChanged(bool any) override { SetWaiting(this, any); }
};

class MachineMutex final : public MutexObject, public MachineBound {
 public:
  using MachineBound::MachineBound;
  bool Release(DWORD* error) override;
  void AbandonBy(DWORD threadId) override;
  SharedStateLock* SharedLock() const override { return link().get(); }

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;
  void WaitersChanged(bool any) override { SetWaiting(this, any); }
  bool OwnedBy(DWORD threadId) const;
};

// The process's object for a named record of that type (machine lock held).
std::shared_ptr<Waitable> MakeNamedObject(ObjectType type, std::shared_ptr<MachineLink> link, std::uint32_t slot,
                                          std::uint32_t generation);

}  // namespace platform::kernel::machine
