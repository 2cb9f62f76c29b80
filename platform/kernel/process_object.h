// The object behind a process handle: the process's record in the machine's process table. It
// is signalled when the process has ended; its exit code is kept as long as a handle to it is
// open anywhere on the machine.
#pragma once

#include <memory>

#include "platform/kernel/machine_link.h"

namespace platform::kernel {

class ProcessObject final : public Waitable, public machine::MachineBound {
 public:
  using MachineBound::MachineBound;
  const char* TypeName() const override { return "Process"; }
  SharedStateLock* SharedLock() const override { return link().get(); }

  DWORD ProcessId() const;
  // STILL_ACTIVE while the process runs.
  DWORD ExitCode() const;
  // Ends the process (not the calling one) with that exit code; false with ERROR_ACCESS_DENIED
  // when it has ended already.
  bool Terminate(DWORD exitCode, DWORD* error);

 private:
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD) override { return false; }
  void WaitersChanged(bool any) override { SetWaiting(this, any); }
};

// The process's object for a process record: the one it has, or a new one with its hold taken
// on the record. The link's objects lock and machine lock are held.
std::shared_ptr<ProcessObject> BindProcess(const std::shared_ptr<machine::MachineLink>& link, std::uint32_t slot);

}  // namespace platform::kernel
