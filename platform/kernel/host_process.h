// What the host tells about its processes: identity and state from /proc, process file
// descriptors (pidfds), and the Windows exit code that a Linux end stands for.
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>

#include "platform/base/types.h"

namespace platform::kernel::host {

struct ProcessStat {
  char state = '?';               // 'R', 'S', 'Z' (ended, not yet collected) ...
  std::uint32_t parentPid = 0;
  std::uint32_t threads = 0;
  std::uint64_t startTime = 0;    // clock ticks since boot: with the pid, who the process is
};

// /proc/<pid>/stat; nullopt when there is no such process.
std::optional<ProcessStat> ReadProcessStat(std::uint32_t pid);

// Whether the process of that pid and start time runs (exists and has not ended).
bool IsRunning(std::uint32_t pid, std::uint64_t startTime);

// A pidfd (close-on-exec) for the process of that pid and start time; -1 when it has ended or
// cannot be reached.
int OpenProcessFd(std::uint32_t pid, std::uint64_t startTime);
// Sends SIGKILL through a pidfd; false when the process is gone.
bool KillThroughFd(int pidfd);

// The exit code a process ended without recording one stands for: its exit status, or for a
// signal the code Windows gives a process that ends that way (an access violation for SIGSEGV,
// the Ctrl-C code for SIGINT, 3 for abort(), 1 for a kill from outside).
DWORD ExitCodeOfStatus(const siginfo_t& info);

}  // namespace platform::kernel::host
