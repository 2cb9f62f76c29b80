#include "platform/kernel/host_process.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::kernel::host {

std::optional<ProcessStat> ReadProcessStat(std::uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = 0;
  // "pid (name) state ppid ...": the name may hold anything, so fields start after the last ')'.
  const char* close = std::strrchr(buffer, ')');
  if (!close || close[1] != ' ') return std::nullopt;
  const char* p = close + 2;
  ProcessStat stat;
  stat.state = *p;
  // Fields after the name, counted from the state (0): ppid 1, num_threads 17, starttime 19.
  for (int field = 0; field <= 19 && *p; ++field) {
    if (field == 1) stat.parentPid = static_cast<std::uint32_t>(std::strtoul(p, nullptr, 10));
    if (field == 17) stat.threads = static_cast<std::uint32_t>(std::strtoul(p, nullptr, 10));
    if (field == 19) {
      stat.startTime = std::strtoull(p, nullptr, 10);
      return stat;
    }
    const char* space = std::strchr(p, ' ');
    if (!space) break;
    p = space + 1;
  }
  return std::nullopt;
}

bool IsRunning(std::uint32_t pid, std::uint64_t startTime) {
  if (pid == 0) return false;
  auto stat = ReadProcessStat(pid);
  return stat && stat->startTime == startTime && stat->state != 'Z' && stat->state != 'X';
}

int OpenProcessFd(std::uint32_t pid, std::uint64_t startTime) {
  if (pid == 0) return -1;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return -1;
  // The pid may have been reused before the pidfd was made: the start time tells.
  if (!IsRunning(pid, startTime)) {
    close(fd);
    return -1;
  }
  return fd;  // pidfds are close-on-exec
}

bool KillThroughFd(int pidfd) {
  return syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

DWORD ExitCodeOfStatus(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
  switch (info.si_status) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005u;  // access violation
    case SIGILL:
      return 0xC000001Du;  // illegal instruction
    case SIGFPE:
      return 0xC0000094u;  // integer division by zero
    case SIGABRT:
      return 3;            // what abort() leaves
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
      return 0xC000013Au;  // ended by Ctrl-C or Ctrl-Break
    default:
      return 1;            // killed from outside, as a task manager ends a process
  }
}

}  // namespace platform::kernel::host
