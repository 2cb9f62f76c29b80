/*
 * Maps Windows folders to host paths, and reads and replaces whole files there. A replacement is
 * written to a temporary file, flushed and renamed over the target; the directory is flushed last
 * so that the rename lasts too. WriteInPlace creates no directories, so the folder must exist
 * first.
 */
#include "platform/hosts/durable_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/base/errors.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"

namespace platform::hosts {

namespace fs = std::filesystem;

fs::path EnsureWindowsFolder(const std::u16string& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  platform::files::HostPath host;
  if (platform::files::ResolvePath(path, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS) return {};
  return host.host;
}

std::optional<std::string> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SyncDirectory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool WriteInPlace(const fs::path& target, const std::string& bytes) {
  fs::path temp = target;
  // The process number keeps two processes from sharing a temporary file, and rename needs both
  // names on one file system.
  temp += "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // False from here means only that the flush failed: the target already holds the new bytes.
  return SyncDirectory(target.parent_path());
}

}  // namespace platform::hosts
