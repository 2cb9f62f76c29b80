#include "platform/base/local_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/base/clock.h"

namespace platform {

std::filesystem::path LocalServiceProgram(const char* variable, std::string_view builtPath, std::string_view name) {
  if (const char* env = std::getenv(variable); env && *env) return env;
  std::error_code ec;
  if (!builtPath.empty() && std::filesystem::exists(builtPath, ec)) return builtPath;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

namespace {

// Starts the program detached and waits until it says it is ready, ends, or the wait ends.
bool StartProgram(const LocalServiceSpec& spec, std::string* error) {
  const std::string program = spec.program.string();
  const std::string log = spec.log.string();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // Everything the child needs is made before fork: only calls that are safe after fork in a
  // threaded process run there.
  std::vector<std::string> arguments = spec.arguments;
  arguments.push_back("--ready-fd");
  arguments.push_back(std::to_string(ready[1]));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    if (null >= 0) dup2(null, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    fcntl(ready[1], F_SETFD, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(ready[1]);
  if (child < 0) {
    close(ready[0]);
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  {
    clock::ScopedOutsideBlock blocked;
    pollfd pfd{ready[0], POLLIN, 0};
    if (poll(&pfd, 1, spec.startWaitMs) > 0) {
      char byte = 0;
      [[maybe_unused]] ssize_t n = read(ready[0], &byte, 1);
    }
  }
  close(ready[0]);
  return true;
}

// The last lines of a service's log, for the message that says it did not start: the log may
// belong to a temporary machine that is gone by the time anybody reads the message.
std::string LogEnd(const std::filesystem::path& log) {
  constexpr std::streamoff kShown = 2000;
  std::ifstream in(log, std::ios::binary);
  if (!in) return "; no log";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(size > kShown ? size - kShown : 0);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.empty() ? "; its log is empty" : "; its log ends:\n" + text;
}

}  // namespace

int ConnectLocalService(const LocalServiceSpec& spec, std::string* error) {
  int fd = ConnectLocalSocket(spec.socket);
  if (fd >= 0) return fd;
  std::error_code ec;
  const auto folder = spec.lock.parent_path();
  if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 0700);
  FileLock starting(spec.lock);
  if (!starting.held()) {
    *error = "cannot use " + folder.string();
    return -1;
  }
  // Whoever held the lock before may have started it meanwhile.
  fd = ConnectLocalSocket(spec.socket);
  if (fd >= 0) return fd;
  if (!StartProgram(spec, error)) return -1;
  fd = ConnectLocalSocket(spec.socket);
  if (fd < 0) *error = spec.program.string() + " did not start (see " + spec.log.string() + ")" + LogEnd(spec.log);
  return fd;
}

bool EnsureLocalService(const LocalServiceSpec& spec, std::string* error) {
  const int fd = ConnectLocalService(spec, error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool StopLocalService(const std::filesystem::path& socket, int waitMs, std::string* error) {
  const int fd = ConnectLocalSocket(socket);
  if (fd < 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return true;
    *error = "cannot reach " + socket.string() + ": " + std::strerror(errno);
    return false;
  }
  const auto pid = OwnAccountPeer(fd);
  // A process handle first, so that the signal cannot reach another process that took the id.
  const int process = pid ? static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)) : -1;
  close(fd);
  if (process < 0) {
    *error = socket.string() + " is not served by a process of this account";
    return false;
  }
  bool ended = syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0) != 0 && errno == ESRCH;
  if (!ended) {
    clock::ScopedOutsideBlock blocked;
    pollfd gone{process, POLLIN, 0};
    int ready;
    while ((ready = poll(&gone, 1, waitMs)) < 0 && errno == EINTR) {
    }
    ended = ready > 0;
  }
  close(process);
  if (!ended) *error = "the service at " + socket.string() + " did not end";
  return ended;
}

bool ClaimLocalService(const std::filesystem::path& lockFile) {
  // Left open on purpose: the lock lasts as long as the process.
  const int fd = open(lockFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  close(fd);
  return false;
}

sigset_t BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

bool TakeLocalServiceReadyFd(const char* text, int* readyFd) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX) return false;
  *readyFd = static_cast<int>(value);
  const int flags = fcntl(*readyFd, F_GETFD);
  if (flags >= 0) fcntl(*readyFd, F_SETFD, flags | FD_CLOEXEC);
  return true;
}

void ReportLocalServiceReady(int readyFd, bool ready) {
  if (readyFd < 0) return;
  const char byte = ready ? 1 : 0;
  [[maybe_unused]] ssize_t n = write(readyFd, &byte, 1);
  close(readyFd);
}

}  // namespace platform
