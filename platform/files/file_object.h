// The kernel object behind a file handle: an open host descriptor with the Windows access rights
// it was opened with and its place in the sharing table.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/files/share_modes.h"
#include "platform/kernel/handles.h"

namespace platform::files {

class FileObject final : public platform::kernel::KernelObject {
 public:
  FileObject(int fd, DWORD access, bool directory, std::unique_ptr<ShareLease> lease)
      : fd_(fd), access_(access), directory_(directory), lease_(std::move(lease)) {}
  ~FileObject() override;

  const char* TypeName() const override { return "File"; }

  int fd() const { return fd_; }
  DWORD access() const { return access_; }  // expanded rights
  bool directory() const { return directory_; }
  std::mutex& lock() { return lock_; }
  void MarkWritten() { written_ = true; }

 private:
  int fd_;
  DWORD access_;
  bool directory_;
  bool written_ = false;
  std::unique_ptr<ShareLease> lease_;
  std::mutex lock_;  // one call at a time moves the position, as Windows serialises synchronous I/O
};

// Opens a file as CreateFile does; on failure null with the last error set. *existed tells
// whether the file was there before (for ERROR_ALREADY_EXISTS).
std::shared_ptr<FileObject> OpenFileObject(const std::u16string& path, DWORD desiredAccess, DWORD shareMode,
                                           DWORD creationDisposition, DWORD flagsAndAttributes, bool* existed);

}  // namespace platform::files
