#include "platform/files/host_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform::files {

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

bool WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return ok;
}

}  // namespace platform::files
