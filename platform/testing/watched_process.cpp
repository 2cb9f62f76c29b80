#include "platform/testing/watched_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform::testing {

WatchedProcess::WatchedProcess(pid_t pid)
    : fd_(pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1) {}

WatchedProcess::~WatchedProcess() {
  if (fd_ >= 0) close(fd_);
}

bool WatchedProcess::WaitEnd(int timeoutMs) {
  if (fd_ < 0) return true;
  pollfd ended{fd_, POLLIN, 0};
  int ready;
  while ((ready = poll(&ended, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

bool WatchedProcess::End(int signal, int timeoutMs) {
  if (fd_ >= 0) syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0);
  return WaitEnd(timeoutMs);
}

}  // namespace platform::testing
