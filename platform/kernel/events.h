// The event object behind CreateEvent handles: one of the process (unnamed) or one of the
// machine (named, machine_sync_objects.h).
#pragma once

#include "platform/kernel/waits.h"

namespace platform::kernel {

class EventObject : public Waitable {
 public:
  const char* TypeName() const override { return "Event"; }
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

class LocalEvent final : public EventObject {
 public:
  LocalEvent(bool manualReset, bool initialState);
  void Set() override;
  void Reset() override;

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;

  const bool manualReset_;
  bool signaled_;  // wait lock
};

}  // namespace platform::kernel
