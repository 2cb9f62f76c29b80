#include "platform/base/local_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"

namespace platform {

int ConnectLocalSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  {
    clock::ScopedOutsideBlock blocked;
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

namespace {

bool Reachable(const std::filesystem::path& socket) {
  const int fd = ConnectLocalSocket(socket);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path)
    : fd_(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
  if (fd_ < 0) return;
  clock::ScopedOutsideBlock blocked;
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) close(fd_);
}

bool StartLocalService(const LocalServiceSpec& spec, std::string* error) {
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
  if (Reachable(spec.socket)) return true;
  *error = program + " did not start (see " + log + ")";
  return false;
}

bool EnsureLocalService(const LocalServiceSpec& spec, std::string* error) {
  if (Reachable(spec.socket)) return true;
  std::error_code ec;
  const auto folder = spec.lock.parent_path();
  if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 0700);
  ExclusiveFileLock starting(spec.lock);
  if (!starting.held()) {
    *error = "cannot use " + folder.string();
    return false;
  }
  // Whoever held the lock before may have started it meanwhile.
  if (Reachable(spec.socket)) return true;
  return StartLocalService(spec, error);
}

}  // namespace platform
