#include "platform/kernel/events.h"

#include "platform/kernel/sync_objects.h"

namespace platform::kernel {

EventObject::EventObject(bool manualReset, bool initialState) : manualReset_(manualReset), signaled_(initialState) {}

void EventObject::Set() {
  WaitLockGuard guard;
  signaled_ = true;
  WakeWaiters();
}

void EventObject::Reset() {
  WaitLockGuard guard;
  signaled_ = false;
}

bool EventObject::IsSignaled(DWORD) const { return signaled_; }

bool EventObject::Acquire(DWORD) {
  if (!manualReset_) signaled_ = false;
  return false;
}

}  // namespace platform::kernel

namespace {

HANDLE CreateEventCommon(BOOL manualReset, BOOL initialState) {
  auto event = std::make_shared<platform::kernel::EventObject>(manualReset != FALSE, initialState != FALSE);
  HANDLE handle = platform::kernel::InsertHandle(std::move(event));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateEventCommon(manualReset, initialState);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateEventCommon(manualReset, initialState);
}

BOOL SetEvent(HANDLE event) {
  auto object = platform::kernel::LookupHandleAs<platform::kernel::EventObject>(event);
  if (!object) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = platform::kernel::LookupHandleAs<platform::kernel::EventObject>(event);
  if (!object) return FALSE;
  object->Reset();
  return TRUE;
}
