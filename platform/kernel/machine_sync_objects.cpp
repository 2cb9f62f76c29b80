/*
 * Implements named events, semaphores and mutexes on records that several processes share. Set and
 * Release take the wait lock first and the machine lock second, change the record, let the machine
 * lock go, ring the bell if another process may be waiting, and then wake this process's own
 * waiters. IsSignaled and Acquire take no lock themselves, so their caller must hold the machine
 * lock across both, or another process could take the object in between.
 */
#include "platform/kernel/machine_sync_objects.h"

#include "platform/kernel/threads.h"

namespace platform::kernel::machine {

namespace {

// A change made under the machine's lock: the bell rings after the lock is let go when a waiter
// of another process may want to look.
class Change {
 public:
  explicit Change(MachineLink& link) : link_(link) { link_.Lock(); }
  ~Change() {
    // The unlock comes before the ring, so that woken processes do not run straight into a lock
    // still held here. An early return leaves ring_ false and rings nothing.
    link_.Unlock();
    if (ring_) link_.mapped().Ring();
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
  void RingIf(bool othersMayWait) { ring_ = othersMayWait; }

 private:
  MachineLink& link_;
  bool ring_ = false;
};

}  // namespace

void MachineEvent::Set() {
  WaitLockGuard guard;
  {
    Change change(*link());
    object().signaled = 1;
    change.RingIf(OthersMayWait());
  }
  WakeWaiters();
}

void MachineEvent::Reset() {
  WaitLockGuard guard;
  MachineLockGuard lock(*link());
  object().signaled = 0;
}

bool MachineEvent::IsSignaled(DWORD) const { return object().signaled != 0; }

bool MachineEvent::Acquire(DWORD) {
  // An auto-reset event is used up by the wait it satisfies; a manual-reset one stays signaled
  // until Reset.
  if (!object().manualReset) object().signaled = 0;
  return false;
}

bool MachineSemaphore::Release(LONG releaseCount, LONG* previousCount) {
  WaitLockGuard guard;
  {
    Change change(*link());
    ObjectRecord& o = object();
    // Comparing with the room left avoids overflow in the sum. With maximum 5 and count 3,
    // releasing 3 is refused because only 2 fit, and neither the count nor *previousCount is
    // touched.
    if (releaseCount > o.maximum - o.count) return false;
    if (previousCount) *previousCount = o.count;
    o.count += releaseCount;
    change.RingIf(OthersMayWait());
  }
  WakeWaiters();
  return true;
}

bool MachineSemaphore::IsSignaled(DWORD) const { return object().count > 0; }

bool MachineSemaphore::Acquire(DWORD) {
  --object().count;
  return false;
}

bool MachineMutex::OwnedBy(DWORD threadId) const {
  // The slot is compared too, so a thread of another process with the same id is not taken for the
  // owner.
  return object().ownerSlot == link()->selfSlot() && object().ownerThread == threadId;
}

bool MachineMutex::Release(DWORD* error) {
  WaitLockGuard guard;
  bool freed = false;
  {
    Change change(*link());
    if (!OwnedBy(GetCurrentThreadId())) {
      *error = ERROR_NOT_OWNER;
      return false;
    }
    ObjectRecord& o = object();
    // Only the last release frees the mutex: a recursion of 2 drops to 1, and nobody is woken.
    if (--o.recursion == 0) {
      o.ownerSlot = kNoSlot;
      o.ownerThread = 0;
      freed = true;
      change.RingIf(OthersMayWait());
    }
  }
  if (freed) {
    CurrentThreadObject()->RemoveOwnedMutex(this);
    WakeWaiters();
  }
  return true;
}

// Gives up all recursion levels at once and leaves a mark that the next Acquire reports and
// clears. The wait lock is already held by the caller, so it is not taken here.
void MachineMutex::AbandonBy(DWORD threadId) {
  {
    Change change(*link());
    if (!OwnedBy(threadId)) return;
    ObjectRecord& o = object();
    o.ownerSlot = kNoSlot;
    o.ownerThread = 0;
    o.recursion = 0;
    o.abandoned = 1;
    change.RingIf(OthersMayWait());
  }
  WakeWaiters();
}

bool MachineMutex::IsSignaled(DWORD threadId) const { return object().ownerSlot == kNoSlot || OwnedBy(threadId); }

bool MachineMutex::Acquire(DWORD threadId) {
  ObjectRecord& o = object();
  if (OwnedBy(threadId)) {
    ++o.recursion;
    return false;
  }
  o.ownerSlot = link()->selfSlot();
  o.ownerThread = threadId;
  o.recursion = 1;
  // Runs for the outermost acquisition only, matching the single removal in Release. The list
  // belongs to the current thread, so threadId must be that thread's id.
  CurrentThreadObject()->AddOwnedMutex(std::static_pointer_cast<MutexObject>(shared_from_this()));
  const bool abandoned = o.abandoned != 0;
  o.abandoned = 0;
  return abandoned;
}

std::shared_ptr<Waitable> MakeNamedObject(ObjectType type, std::shared_ptr<MachineLink> link, std::uint32_t slot,
                                          std::uint32_t generation) {
  switch (type) {
    case ObjectType::kEvent:
      return std::make_shared<MachineEvent>(std::move(link), RecordKind::kObject, slot, generation);
    case ObjectType::kSemaphore:
      return std::make_shared<MachineSemaphore>(std::move(link), RecordKind::kObject, slot, generation);
    case ObjectType::kMutex:
      return std::make_shared<MachineMutex>(std::move(link), RecordKind::kObject, slot, generation);
    default:
      return nullptr;
  }
}

}  // namespace platform::kernel::machine
