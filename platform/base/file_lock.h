// A lock on a file (flock) held for the life of the object, shared between the processes of the
// machine: exclusive or shared, waiting until it is granted.
//
//   FileLock starting(folder / "start.lock");          // made owner-only when missing
//   FileLock reading(path, FileLock::kShared);
//   FileLock ending(path, FileLock::kExclusive, FileLock::kOnlyIfPresent);
#pragma once

#include <filesystem>

namespace platform {

class FileLock {
 public:
  enum Mode { kExclusive, kShared };
  enum Missing { kCreate, kOnlyIfPresent };  // kOnlyIfPresent: nothing is held when it is missing

  explicit FileLock(const std::filesystem::path& path, Mode mode = kExclusive, Missing missing = kCreate);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }  // when not, errno tells why

 private:
  int fd_;
};

}  // namespace platform
