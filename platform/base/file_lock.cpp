#include "platform/base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/clock.h"

namespace platform {

FileLock::FileLock(const std::filesystem::path& path, Mode mode, Missing missing)
    : fd_(open(path.c_str(), (missing == kCreate ? O_CREAT : 0) | O_RDWR | O_CLOEXEC, 0600)) {
  if (fd_ < 0) return;
  const int operation = mode == kShared ? LOCK_SH : LOCK_EX;
  int result;
  int failure = 0;
  {
    clock::ScopedOutsideBlock blocked;
    while ((result = flock(fd_, operation)) != 0 && errno == EINTR) {
    }
    failure = errno;
  }
  if (result != 0) {
    close(fd_);
    fd_ = -1;
    errno = failure;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
