/*
 * Finds or makes the one shared segment of a machine root and provides the lock and bell used on
 * it. Open takes the creation lock, maps the existing file if its header matches this boot and
 * build, and otherwise builds a replacement under a temporary name and renames it into place. The
 * bell is a counter with a futex on it: a waiter reads BellNow, looks at the state it needs, then
 * calls WaitForRing, which sleeps only if the counter has not moved.
 */
#include "platform/kernel/machine_segment.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/base/file_lock.h"

namespace platform::kernel::machine {

namespace {

constexpr std::uint32_t kMagic = 0x4B4E574Du;  // "MWNK"
constexpr std::uint32_t kVersion = 1;

// The boot this segment belongs to: a lock word or a process identity means nothing after it.
void ReadBootId(char (&out)[40]) {
  // The whole buffer is cleared because IsCurrent compares all 40 bytes, including those after the
  // text.
  std::memset(out, 0, sizeof out);
  int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = read(fd, out, sizeof out - 1);
  close(fd);
  for (ssize_t i = 0; i < n; ++i)
    if (out[i] == '\n') out[i] = 0;
}

Segment* MapFile(int fd) {
  void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Segment*>(p);
}

bool IsCurrent(const Segment& s, const char (&bootId)[40]) {
  return s.magic == kMagic && s.version == kVersion && s.size == sizeof(Segment) &&
         std::memcmp(s.bootId, bootId, sizeof bootId) == 0;
}

// A mapping of the existing segment when it belongs to this boot and build.
Segment* OpenExisting(const std::filesystem::path& path, const char (&bootId)[40], std::uint64_t* identity) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  Segment* data = nullptr;
  // The size is checked before mapping, since touching pages past the end of a shorter file would
  // raise SIGBUS.
  if (fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == sizeof(Segment)) {
    data = MapFile(fd);
    if (data && !IsCurrent(*data, bootId)) {
      munmap(data, sizeof(Segment));
      data = nullptr;
    }
    *identity = st.st_ino;
  }
  close(fd);
  return data;
}

// A new, empty segment put in place of whatever was there (made under the creation lock, so no
// live process of this boot uses the one it replaces).
Segment* CreateNew(const std::filesystem::path& path, const char (&bootId)[40], std::uint64_t* identity) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  Segment* data = nullptr;
  struct stat st {};
  // Extending the empty file fills it with zeros, and zero is kFree for process and object records
  // alike, so only the lock and the header are set below.
  if (ftruncate(fd, static_cast<off_t>(sizeof(Segment))) == 0 && fstat(fd, &st) == 0) data = MapFile(fd);
  close(fd);
  if (!data) {
    unlink(fresh.c_str());
    return nullptr;
  }
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Both attributes are needed: shared lets other processes use the mutex, and robust keeps them
  // from blocking for good when its holder dies.
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&data->lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  std::memcpy(data->bootId, bootId, sizeof bootId);
  data->size = sizeof(Segment);
  data->version = kVersion;
  data->magic = kMagic;
  // The rename comes last, so the final path never names a half-built segment. It keeps the inode,
  // so the st_ino read earlier still identifies the file.
  if (rename(fresh.c_str(), path.c_str()) != 0) {
    munmap(data, sizeof(Segment));
    unlink(fresh.c_str());
    return nullptr;
  }
  *identity = st.st_ino;
  return data;
}

}  // namespace

std::unique_ptr<MappedSegment> MappedSegment::Open(const std::filesystem::path& machineRoot, DWORD* error) {
  std::error_code ec;
  const std::filesystem::path folder = machineRoot / "kernel";
  std::filesystem::create_directories(folder, ec);
  // Held while this process opens, checks or makes the segment.
  FileLock creation(folder / "objects.lock");
  if (!creation.held()) {
    *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  char bootId[40];
  ReadBootId(bootId);
  std::uint64_t identity = 0;
  const std::filesystem::path path = folder / "objects";
  Segment* data = OpenExisting(path, bootId, &identity);
  if (!data) data = CreateNew(path, bootId, &identity);
  if (!data) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return std::unique_ptr<MappedSegment>(new MappedSegment(data, identity));
}

MappedSegment::~MappedSegment() { munmap(data_, sizeof(Segment)); }

void MappedSegment::Lock() const {
  // EOWNERDEAD means this caller now has the lock. It must be marked consistent before the unlock,
  // or the mutex could not be locked again.
  if (pthread_mutex_lock(&data_->lock) == EOWNERDEAD) pthread_mutex_consistent(&data_->lock);
}

void MappedSegment::Unlock() const { pthread_mutex_unlock(&data_->lock); }

void MappedSegment::Ring() const {
  __atomic_fetch_add(&data_->bell, 1, __ATOMIC_SEQ_CST);
  syscall(SYS_futex, &data_->bell, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void MappedSegment::WaitForRing(std::uint32_t seen) const {
  // The kernel compares the bell with seen before sleeping: if seen is 7 and a ring has made it 8,
  // the call returns at once and that ring is not missed.
  syscall(SYS_futex, &data_->bell, FUTEX_WAIT, seen, nullptr, nullptr, 0);
}

std::uint32_t MappedSegment::BellNow() const { return __atomic_load_n(&data_->bell, __ATOMIC_SEQ_CST); }

std::uint32_t MappedSegment::TableChangesNow() const {
  return __atomic_load_n(&data_->tableChanges, __ATOMIC_SEQ_CST);
}

}  // namespace platform::kernel::machine
