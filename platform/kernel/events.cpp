#include "platform/kernel/events.h"

#include "platform/kernel/named_objects.h"
#include "platform/kernel/sync_objects.h"

namespace platform::kernel {

LocalEvent::LocalEvent(bool manualReset, bool initialState) : manualReset_(manualReset), signaled_(initialState) {}

void LocalEvent::Set() {
  WaitLockGuard guard;
  signaled_ = true;
  WakeWaiters();
}

void LocalEvent::Reset() {
  WaitLockGuard guard;
  signaled_ = false;
}

bool LocalEvent::IsSignaled(DWORD) const { return signaled_; }

bool LocalEvent::Acquire(DWORD) {
  if (!manualReset_) signaled_ = false;
  return false;
}

}  // namespace platform::kernel

namespace {

using platform::kernel::EventObject;

HANDLE CreateEventCommon(BOOL manualReset, BOOL initialState, const std::optional<std::u16string>& name) {
  if (name) {
    platform::kernel::NamedObjectInit init;
    init.type = platform::kernel::machine::ObjectType::kEvent;
    init.manualReset = manualReset != FALSE;
    init.signaled = initialState != FALSE;
    return platform::kernel::CreateNamedHandle(*name, init);
  }
  return platform::kernel::InsertLocalHandle(
      std::make_shared<platform::kernel::LocalEvent>(manualReset != FALSE, initialState != FALSE));
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateEventCommon(manualReset, initialState, platform::kernel::ObjectNameA(name));
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEventCommon(manualReset, initialState, platform::kernel::ObjectNameW(name));
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  return platform::kernel::OpenNamedHandle(platform::kernel::ObjectNameA(name),
                                           platform::kernel::machine::ObjectType::kEvent);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  return platform::kernel::OpenNamedHandle(platform::kernel::ObjectNameW(name),
                                           platform::kernel::machine::ObjectType::kEvent);
}

BOOL SetEvent(HANDLE event) {
  auto object = platform::kernel::LookupHandleAs<EventObject>(event);
  if (!object) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = platform::kernel::LookupHandleAs<EventObject>(event);
  if (!object) return FALSE;
  object->Reset();
  return TRUE;
}
