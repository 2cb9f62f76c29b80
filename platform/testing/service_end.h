// Test support: ends a machine's service, a process that is not the test's child (the service
// start-up runs it detached), and waits until it has gone. Once it has, its sockets refuse and
// its locks are free, so the next use of the machine starts a new one; a signal alone promises
// none of that (a killed process lets go of its files while it ends).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::testing {

// Sends the signal and waits, on the host's clock, until the process has ended or timeoutMs has
// passed; false when it still runs.
inline bool EndServiceAndWait(pid_t pid, int signal, int timeoutMs = 60000) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  kill(pid, signal);
  if (fd < 0) return kill(pid, 0) != 0;  // nothing to wait on: gone only if it was already
  pollfd ended{fd, POLLIN, 0};
  const bool gone = poll(&ended, 1, timeoutMs) > 0;
  close(fd);
  return gone;
}

}  // namespace platform::testing
