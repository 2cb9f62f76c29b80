// Test helper for file locks: whether another open of the file (as another process would make)
// could take the lock now.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace platform::testing {

// `operation` is LOCK_EX or LOCK_SH.
inline bool FileLockFree(const std::filesystem::path& path, int operation = LOCK_EX) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && flock(fd, operation | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

}  // namespace platform::testing
