/*
 * Implements the process-local mutex and the Windows calls that create, open and release mutexes.
 * Named requests go to the machine's named objects, unnamed ones to LocalMutex, and ReleaseMutex
 * reaches either kind through MutexObject. A LocalMutex keeps its owner, recursion count and
 * abandoned mark under the wait lock, which its Release takes itself and its AbandonBy expects to
 * be held.
 */
#include "platform/kernel/mutexes.h"

#include "platform/kernel/named_objects.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"

namespace platform::kernel {

void LocalMutex::TakeInitialOwnership() {
  WaitLockGuard guard;
  // Acquire is called without asking IsSignaled, which holds only for a new mutex that no other
  // thread can reach yet.
  Acquire(GetCurrentThreadId());
}

bool LocalMutex::Release(DWORD* error) {
  WaitLockGuard guard;
  DWORD self = GetCurrentThreadId();
  if (owner_ != self) {
    *error = ERROR_NOT_OWNER;
    return false;
  }
  // Each acquisition needs its own release: after two, the first release leaves the count at 1 and
  // the thread still owns the mutex.
  if (--recursion_ == 0) {
    owner_ = 0;
    CurrentThreadObject()->RemoveOwnedMutex(this);
    WakeWaiters();
  }
  return true;
}

void LocalMutex::AbandonBy(DWORD threadId) {
  if (owner_ != threadId) return;
  owner_ = 0;
  recursion_ = 0;
  // The mark stays until the next new owner's Acquire returns it and clears it, so one owner is
  // told of the abandonment.
  abandoned_ = true;
  WakeWaiters();
}

bool LocalMutex::IsSignaled(DWORD threadId) const { return owner_ == 0 || owner_ == threadId; }

bool LocalMutex::Acquire(DWORD threadId) {
  if (owner_ == threadId) {
    ++recursion_;
    return false;
  }
  owner_ = threadId;
  recursion_ = 1;
  // Added on the first acquisition only, since Release removes it once, when the count reaches 0.
  // The acquiring thread must be the one running this.
  CurrentThreadObject()->AddOwnedMutex(std::static_pointer_cast<MutexObject>(shared_from_this()));
  bool abandoned = abandoned_;
  abandoned_ = false;
  return abandoned;
}

}  // namespace platform::kernel

namespace {

using platform::kernel::MutexObject;

HANDLE CreateMutexCommon(BOOL initialOwner, const std::optional<std::u16string>& name) {
  if (name) {
    // A named mutex that exists already is opened without taking ownership; a new one is owned
    // before anyone else can see it.
    platform::kernel::NamedObjectInit init;
    init.type = platform::kernel::machine::ObjectType::kMutex;
    init.owned = initialOwner != FALSE;
    return platform::kernel::CreateNamedHandle(*name, init);
  }
  auto mutex = std::make_shared<platform::kernel::LocalMutex>();
  // Ownership is taken before the handle exists, so no other thread can get the mutex first. The
  // object must already be in a shared_ptr, because Acquire calls shared_from_this.
  if (initialOwner) mutex->TakeInitialOwnership();
  return platform::kernel::InsertLocalHandle(std::move(mutex));
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return CreateMutexCommon(initialOwner, platform::kernel::ObjectNameA(name));
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return CreateMutexCommon(initialOwner, platform::kernel::ObjectNameW(name));
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  return platform::kernel::OpenNamedHandle(platform::kernel::ObjectNameA(name),
                                           platform::kernel::machine::ObjectType::kMutex);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  return platform::kernel::OpenNamedHandle(platform::kernel::ObjectNameW(name),
                                           platform::kernel::machine::ObjectType::kMutex);
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = platform::kernel::LookupHandleAs<MutexObject>(mutex);
  if (!object) return FALSE;
  DWORD error = ERROR_SUCCESS;
  if (!object->Release(&error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
