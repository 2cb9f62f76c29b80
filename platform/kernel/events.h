// The event object behind CreateEvent handles.
#pragma once

#include "platform/kernel/waits.h"

namespace platform::kernel {

class EventObject final : public Waitable {
 public:
  EventObject(bool manualReset, bool initialState);
  const char* TypeName() const override { return "Event"; }

  void Set();
  void Reset();

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;

  const bool manualReset_;
  bool signaled_;  // wait lock
};

}  // namespace platform::kernel
