// Sharing between the opens of a file across the machine's processes: every open that reads,
// writes or deletes registers its access and share mode; an open that conflicts with a registered
// one, in this process or another, fails with ERROR_SHARING_VIOLATION, as Windows decides it.
//
// The registrations are open-file-description locks on the file itself, far beyond any data, so
// they are seen by every process, need no table of their own, and go with the open (or with the
// process, however it ends).
#pragma once

#include <filesystem>
#include <memory>

#include "platform/base/types.h"

namespace platform::files {

// An open registered with the file; it leaves when destroyed.
class ShareLease {
 public:
  explicit ShareLease(int fd) : fd_(fd) {}
  ~ShareLease();
  ShareLease(const ShareLease&) = delete;
  ShareLease& operator=(const ShareLease&) = delete;

 private:
  int fd_;  // the description that holds the registration
};

// The access rights that take part in sharing: FILE_READ_DATA/FILE_EXECUTE, FILE_WRITE_DATA/
// FILE_APPEND_DATA and DELETE, with the generic rights expanded.
DWORD ExpandAccess(DWORD desiredAccess);

// Registers an open of the existing file host (ERROR_SUCCESS and *lease set, possibly to null
// for an open that does not take part), or answers ERROR_SHARING_VIOLATION.
DWORD AcquireShare(const std::filesystem::path& host, DWORD desiredAccess, DWORD shareMode,
                   std::unique_ptr<ShareLease>* lease);

// Whether an open with this access and share mode would be let in now (nothing registered).
DWORD CheckShare(const std::filesystem::path& host, DWORD desiredAccess, DWORD shareMode);

}  // namespace platform::files
