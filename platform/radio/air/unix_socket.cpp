/*
 * Opens Unix stream sockets at a filesystem path, one end listening and the other connecting. Both
 * functions build their address the same way and hand the caller a descriptor to close, or -1
 * after closing what they had opened.
 */
#include "platform/radio/air/unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::air {

namespace {

// The text must be shorter than sun_path, so that a zero from the memset ends it: at most 107
// bytes where the field has 108.
bool Address(const std::filesystem::path& path, sockaddr_un* address) {
  const std::string text = path.string();
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (text.empty() || text.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, text.data(), text.size());
  return true;
}

}  // namespace

int ListenUnix(const std::filesystem::path& path, std::string* error) {
  sockaddr_un address;
  if (!Address(path, &address)) {
    *error = "socket path too long: " + path.string();
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // bind fails when the path already exists, even if nobody listens there.
  unlink(address.sun_path);
  // bind creates the file with the mask applied, so group and others have no access from the
  // start. The mask belongs to the whole process and is put back at once.
  const mode_t previous = umask(0077);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound != 0 || listen(fd, 64) != 0) {
    *error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectUnix(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!Address(path, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may change errno, and the caller needs the reason connect failed.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace platform::air
