/*
 * Opens listening and connected Unix stream sockets at file system paths and identifies the
 * process at the other end. Both openers build a UnixSocketAddress first and keep it alive across
 * bind or connect, because a long path is resolved through the folder descriptor it holds.
 */
#include "platform/base/unix_socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"

namespace platform {

namespace {

constexpr int kBacklog = 128;

}  // namespace

UnixSocketAddress::UnixSocketAddress(const std::filesystem::path& path) {
  address_.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.empty()) return;
  // An equal length is already too long, since the terminating zero needs a byte; the memcpy below
  // relies on the zeroed array for it.
  if (text.size() >= sizeof address_.sun_path) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    text = "/proc/self/fd/" + std::to_string(folder_) + "/" + path.filename().string();
    if (text.size() >= sizeof address_.sun_path) return;
  }
  std::memcpy(address_.sun_path, text.data(), text.size());
  valid_ = true;
}

UnixSocketAddress::~UnixSocketAddress() {
  if (folder_ >= 0) close(folder_);
}

int ListenLocalSocket(const std::filesystem::path& path, std::string* error, int typeFlags) {
  const UnixSocketAddress address(path);
  if (!address.valid()) {
    *error = "cannot name a socket at " + path.string();
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // bind refuses a path that already exists. A missing file is the normal case, so the result is
  // ignored.
  unlink(path.c_str());
  // bind creates the file under the umask, so the socket is closed to other accounts from its
  // first moment. The umask belongs to the whole process and is restored at once.
  const mode_t previous = umask(0077);
  const int bound = bind(fd, address.get(), address.size());
  umask(previous);
  if (bound != 0 || listen(fd, kBacklog) != 0) {
    *error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectLocalSocket(const std::filesystem::path& path) {
  const UnixSocketAddress address(path);
  if (!address.valid()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  {
    clock::ScopedOutsideBlock blocked;
    result = connect(fd, address.get(), address.size());
  }
  if (result != 0) {
    // close may overwrite errno, which the caller needs from connect.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::optional<pid_t> OwnAccountPeer(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.uid != geteuid())
    return std::nullopt;
  return peer.pid;
}

}  // namespace platform
