// Sharing between the opens of a file in this process: every open that reads, writes or deletes
// registers its access and share mode; an open that conflicts with a registered one fails with
// ERROR_SHARING_VIOLATION, as Windows decides it.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/base/types.h"

namespace platform::files {

// An open registered in the table; it leaves the table when destroyed.
class ShareLease {
 public:
  ShareLease(std::uint64_t device, std::uint64_t inode, std::uint64_t id) : device_(device), inode_(inode), id_(id) {}
  ~ShareLease();
  ShareLease(const ShareLease&) = delete;
  ShareLease& operator=(const ShareLease&) = delete;

 private:
  std::uint64_t device_;
  std::uint64_t inode_;
  std::uint64_t id_;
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
