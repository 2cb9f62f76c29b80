#include "platform/user/desktop_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"

namespace platform::user::desktop {

namespace {

bool Address(const std::filesystem::path& path, sockaddr_un* address) {
  const std::string text = path.string();
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (text.empty() || text.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, text.data(), text.size());
  return true;
}

}  // namespace

int ListenAt(const std::filesystem::path& path, std::string* error) {
  sockaddr_un address;
  if (!Address(path, &address)) {
    *error = "socket path too long: " + path.string();
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  unlink(address.sun_path);
  const mode_t previous = umask(0077);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound != 0 || listen(fd, 128) != 0) {
    *error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectTo(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!Address(path, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  // Not marked as blocked outside the platform: it also runs as a thread ends, after the
  // thread's clock state has gone, and the service takes what it is sent at once.
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

FileLock::FileLock(const std::filesystem::path& path, bool create)
    : fd_(open(path.c_str(), (create ? O_CREAT : 0) | O_RDWR | O_CLOEXEC, 0600)) {
  if (fd_ < 0) return;
  clock::ScopedOutsideBlock blocked;
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform::user::desktop
