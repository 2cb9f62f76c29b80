/*
 * Answers for a process handle from the shared record, so that handles in different processes see
 * the same state and exit code. ProcessId, ExitCode and Terminate take the machine lock
 * themselves; BindProcess relies on its caller's locks.
 */
#include "platform/kernel/process_object.h"

#include <unistd.h>

#include "platform/kernel/host_process.h"

namespace platform::kernel {

using machine::MachineLockGuard;
using machine::ProcessState;

DWORD ProcessObject::ProcessId() const {
  MachineLockGuard lock(*link());
  return process().pid;
}

DWORD ProcessObject::ExitCode() const {
  MachineLockGuard lock(*link());
  return process().state == ProcessState::kEnded ? process().exitCode : STILL_ACTIVE;
}

bool ProcessObject::Terminate(DWORD exitCode, DWORD* error) {
  std::uint32_t pid;
  std::uint64_t startTime;
  {
    MachineLockGuard lock(*link());
    machine::ProcessRecord& p = process();
    if (p.state == ProcessState::kEnded) {
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
    // The first code recorded stands: the process may be ending with its own already.
    if (!p.exitCodeSet) {
      p.exitCode = exitCode;
      p.exitCodeSet = 1;
    }
    pid = p.pid;
    startTime = p.startTime;
  }
  // The kill happens after the lock is released, from the copied values. The start time goes along
  // because a pid alone may by now belong to another process.
  int fd = host::OpenProcessFd(pid, startTime);
  if (fd >= 0) {
    host::KillThroughFd(fd);
    close(fd);
  }
  // A process already gone is ended by whoever watches it, with the code recorded above.
  return true;
}

bool ProcessObject::IsSignaled(DWORD) const { return process().state == ProcessState::kEnded; }

std::shared_ptr<ProcessObject> BindProcess(const std::shared_ptr<machine::MachineLink>& link, std::uint32_t slot) {
  // Looking for a bound object first keeps one object per record in this process, and the hold on
  // the record is taken only when that object is made.
  if (auto existing = link->FindBound(machine::RecordKind::kProcess, slot))
    return std::static_pointer_cast<ProcessObject>(existing);
  machine::ProcessRecord& p = link->segment().processes[slot];
  p.holders.Add(link->selfSlot());
  auto object = std::make_shared<ProcessObject>(link, machine::RecordKind::kProcess, slot, p.generation);
  link->AddBound(machine::RecordKind::kProcess, slot, object.get(), object);
  return object;
}

}  // namespace platform::kernel
