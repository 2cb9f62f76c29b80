#include "platform/user/desktop_socket.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::user::desktop {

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

}  // namespace platform::user::desktop
