/*
 * Enforces Windows share modes between opens, in one process or several, with
 * open-file-description locks on bytes of the file itself. AcquireShare opens a descriptor of its
 * own, enters the Gate, lets Admit probe for conflicting facts and then read-locks the bytes for
 * its own. The ShareLease keeps that descriptor, and closing it gives the locks up, also when the
 * process dies. CheckShare probes in the same way but registers nothing.
 */
#include "platform/files/share_modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/files/host_errors.h"

namespace platform::files {

namespace {
namespace share_locks {

// Execute access counts as reading, so it conflicts with an open that does not share reading.
constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// One byte per fact, read-locked by every open it holds for: "has read access" .. "denies delete".
// They lie far beyond any file's data and away from the ranges databases lock.
constexpr off_t kRegion = static_cast<off_t>(0x7FFF000000000000LL);
// The values are byte offsets from kRegion, 0 to 5. Processes running side by side must agree on
// them, so the order matters.
enum Fact : off_t { kHasRead, kHasWrite, kHasDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };

struct Rule {
  DWORD right;  // the access right ...
  DWORD share;  // ... and the share flag that lets others have it
  Fact has;
  Fact denies;
};
constexpr std::array<Rule, 3> kRules{{
    {kReadRights, FILE_SHARE_READ, kHasRead, kDeniesRead},
    {kWriteRights, FILE_SHARE_WRITE, kHasWrite, kDeniesWrite},
    {DELETE, FILE_SHARE_DELETE, kHasDelete, kDeniesDelete},
}};

// An open that asks only for attributes, for example, neither conflicts with others nor registers.
bool Participates(DWORD access) { return (access & (kReadRights | kWriteRights | DELETE)) != 0; }

int OpenForLocks(const std::filesystem::path& host) {
  // Read access is enough for read locks. O_NONBLOCK keeps the open of a FIFO from waiting for a
  // writer, and O_CLOEXEC keeps a started program from inheriting the descriptor and with it the
  // locks.
  return open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

struct flock FactLock(Fact fact, short type) {
  // The braces zero l_pid, which the F_OFD commands require.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kRegion + fact;
  lock.l_len = 1;
  return lock;
}

// Whether another open description holds the fact.
bool Held(int fd, Fact fact) {
  // Probes with a write lock because a read lock would not conflict with the read locks of the
  // holders. Locks of fd's own description do not show up.
  struct flock probe = FactLock(fact, F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool Hold(int fd, Fact fact) {
  struct flock lock = FactLock(fact, F_RDLCK);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Checks both directions: what this open wants and others deny, then what it denies and others
// have. With share 0, a reader is refused as soon as another open has read access.
DWORD Admit(int fd, DWORD access, DWORD share) {
  for (const Rule& rule : kRules) {
    if ((access & rule.right) && Held(fd, rule.denies)) return ERROR_SHARING_VIOLATION;
    if (!(share & rule.share) && Held(fd, rule.has)) return ERROR_SHARING_VIOLATION;
  }
  return ERROR_SUCCESS;
}

// The machine's one gate for registering: the check and the registration of an open are done
// while holding it, so two opens that exclude each other cannot both be let in.
class Gate {
 public:
  Gate() {
    // The file lies in the machine's root, so all processes that use this root meet at the same
    // lock.
    fd_ = open((MachineRoot() / "share-modes.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    // A signal can interrupt the wait, which is then taken up again.
    while (fcntl(fd_, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
  }
  ~Gate() {
    if (fd_ >= 0) close(fd_);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace share_locks
}  // namespace

using share_locks::Admit;
using share_locks::Gate;
using share_locks::Hold;
using share_locks::kRules;
using share_locks::Rule;
using share_locks::OpenForLocks;
using share_locks::Participates;

ShareLease::~ShareLease() {
  // Closing the descriptor drops all of the lease's locks at once.
  if (fd_ >= 0) close(fd_);
}

DWORD ExpandAccess(DWORD access) {
  // The rules test specific rights only, so generic ones are spelled out first. Of the four, just
  // GENERIC_ALL brings DELETE.
  if (access & GENERIC_READ) access |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA;
  if (access & GENERIC_WRITE) access |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
  if (access & GENERIC_EXECUTE) access |= FILE_EXECUTE | FILE_READ_ATTRIBUTES;
  if (access & GENERIC_ALL)
    access |= FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES |
              FILE_WRITE_ATTRIBUTES | FILE_READ_EA | FILE_WRITE_EA | DELETE;
  // Clears the top eight bits, where the generic rights lie.
  return access & 0x00FFFFFFu;
}

DWORD AcquireShare(const std::filesystem::path& host, DWORD desiredAccess, DWORD shareMode,
                   std::unique_ptr<ShareLease>* lease) {
  // Drops an earlier lease first, so its locks cannot conflict with the new request, and leaves
  // *lease empty on failure.
  lease->reset();
  DWORD access = ExpandAccess(desiredAccess);
  // Success without a lease: callers must be ready for a null *lease.
  if (!Participates(access)) return ERROR_SUCCESS;
  int fd = OpenForLocks(host);
  if (fd < 0) return WinErrorFromErrno(errno);
  // Owns fd from here on, so each early return closes it and drops the locks taken so far.
  auto held = std::make_unique<ShareLease>(fd);
  Gate gate;
  if (DWORD err = Admit(fd, access, shareMode); err != ERROR_SUCCESS) return err;
  for (const Rule& rule : kRules) {
    bool ok = true;
    // After a failed Hold no other is tried, so errno still belongs to that failure below.
    if (access & rule.right) ok = ok && Hold(fd, rule.has);
    if (!(shareMode & rule.share)) ok = ok && Hold(fd, rule.denies);
    if (!ok) return WinErrorFromErrno(errno);
  }
  *lease = std::move(held);
  return ERROR_SUCCESS;
}

// The answer holds only for the moment of the probe. It uses a fresh description, so leases of the
// calling process count as other opens.
DWORD CheckShare(const std::filesystem::path& host, DWORD desiredAccess, DWORD shareMode) {
  DWORD access = ExpandAccess(desiredAccess);
  if (!Participates(access)) return ERROR_SUCCESS;
  int fd = OpenForLocks(host);
  // A file that cannot be opened counts as free of conflicts here, while AcquireShare reports the
  // error.
  if (fd < 0) return ERROR_SUCCESS;
  DWORD result = Admit(fd, access, shareMode);
  close(fd);
  return result;
}

}  // namespace platform::files
