#include "platform/kernel/events.h"

#include "platform/kernel/named_objects.h"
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

using platform::kernel::EventObject;

HANDLE CreateEventCommon(BOOL manualReset, BOOL initialState, const std::optional<std::u16string>& name) {
  return platform::kernel::CreateObjectHandle<EventObject>(
      name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateEventCommon(manualReset, initialState, platform::kernel::ObjectNameA(name));
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEventCommon(manualReset, initialState, platform::kernel::ObjectNameW(name));
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  return platform::kernel::OpenNamedHandle<EventObject>(platform::kernel::ObjectNameA(name));
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  return platform::kernel::OpenNamedHandle<EventObject>(platform::kernel::ObjectNameW(name));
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
