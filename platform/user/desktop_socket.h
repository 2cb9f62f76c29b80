// Unix stream sockets by path, for the desktop service and its processes.
#pragma once

#include <filesystem>
#include <string>

namespace platform::user::desktop {

// A listening socket at the path (a stale file there is replaced), usable by its owner only; -1
// with *error when it cannot be made.
int ListenAt(const std::filesystem::path& path, std::string* error);
// A connected socket, or -1 with errno set.
int ConnectTo(const std::filesystem::path& path);
// Writes all of the bytes (blocking); false when the peer went away.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);

// Holds an exclusive lock on a file for its life; the file is made when missing, unless `create`
// is false (then nothing is held).
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path, bool create = true);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace platform::user::desktop
