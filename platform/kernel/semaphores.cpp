/*
 * Implements counting semaphores: unnamed ones as LocalSemaphore objects of this process, named
 * ones through the machine's named objects. The create calls check the counts and pick the kind;
 * ReleaseSemaphore then reaches either through the SemaphoreObject interface. For a local one,
 * IsSignaled and Acquire let a wait take a unit, Release gives units back, and the wait lock
 * guards the count.
 */
#include "platform/kernel/semaphores.h"

#include "platform/kernel/named_objects.h"
#include "platform/kernel/sync_objects.h"

namespace platform::kernel {

bool LocalSemaphore::Release(LONG releaseCount, LONG* previousCount) {
  WaitLockGuard guard;
  // Subtracting cannot overflow, whereas count_ + releaseCount could. With maximum 5 and count 3,
  // releasing 3 fails because 3 > 2, and previousCount is not written.
  if (releaseCount > maximum_ - count_) return false;
  if (previousCount) *previousCount = count_;
  count_ += releaseCount;
  WakeWaiters();
  return true;
}

bool LocalSemaphore::IsSignaled(DWORD) const { return count_ > 0; }

bool LocalSemaphore::Acquire(DWORD) {
  // Valid only while IsSignaled holds under the same wait lock; a count of 0 would go to -1.
  --count_;
  return false;
}

}  // namespace platform::kernel

namespace {

using platform::kernel::SemaphoreObject;

HANDLE CreateSemaphoreCommon(LONG initialCount, LONG maximumCount, const std::optional<std::u16string>& name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name) {
    platform::kernel::NamedObjectInit init;
    init.type = platform::kernel::machine::ObjectType::kSemaphore;
    init.count = initialCount;
    init.maximum = maximumCount;
    return platform::kernel::CreateNamedHandle(*name, init);
  }
  return platform::kernel::InsertLocalHandle(
      std::make_shared<platform::kernel::LocalSemaphore>(initialCount, maximumCount));
}

}  // namespace

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  return CreateSemaphoreCommon(initialCount, maximumCount, platform::kernel::ObjectNameA(name));
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  return CreateSemaphoreCommon(initialCount, maximumCount, platform::kernel::ObjectNameW(name));
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  return platform::kernel::OpenNamedHandle(platform::kernel::ObjectNameA(name),
                                           platform::kernel::machine::ObjectType::kSemaphore);
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) {
  return platform::kernel::OpenNamedHandle(platform::kernel::ObjectNameW(name),
                                           platform::kernel::machine::ObjectType::kSemaphore);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto object = platform::kernel::LookupHandleAs<SemaphoreObject>(semaphore);
  if (!object) return FALSE;
  // Release does not test the sign: a negative count would pass its maximum check and lower the
  // semaphore.
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
