// The kernel state that the processes of one machine share: a memory segment mapped from a file
// under the machine root, holding the named objects (events, semaphores, mutexes) and the
// machine's process table, under one robust lock.
//
// The segment is an in-memory structure shared by live processes of one build, not a stored
// record: its layout is native and guarded by a version, a size and the boot it was made in. A
// segment left by another boot or build is made afresh when the first process attaches.
//
// Who holds what is kept per record as a set of process-table slots, so that the records of a
// process that died (killed or crashed) can be released by whoever notices: the slots of its
// handles, its waits, the mutexes it owned.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/base/types.h"

namespace platform::kernel::machine {

inline constexpr std::uint32_t kMaxProcesses = 512;
inline constexpr std::uint32_t kMaxObjects = 4096;
inline constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
inline constexpr std::size_t kNameUnits = MAX_PATH;

// A set of process-table slots.
class SlotSet {
 public:
  void Add(std::uint32_t slot) { words_[slot / 64] |= Bit(slot); }
  void Remove(std::uint32_t slot) { words_[slot / 64] &= ~Bit(slot); }
  bool Has(std::uint32_t slot) const { return (words_[slot / 64] & Bit(slot)) != 0; }
  bool Empty() const {
    for (auto w : words_)
      if (w) return false;
    return true;
  }
  void Clear() {
    for (auto& w : words_) w = 0;
  }

 private:
  static std::uint64_t Bit(std::uint32_t slot) { return std::uint64_t{1} << (slot % 64); }
  std::uint64_t words_[kMaxProcesses / 64];
};

enum class ProcessState : std::uint32_t {
  kFree = 0,
  kStarting = 1,  // reserved by the process that starts it; pid 0 until the start succeeded
  kRunning = 2,
  kEnded = 3,     // kept while handles to it remain
};

struct ProcessRecord {
  ProcessState state;
  std::uint32_t generation;   // changes each time the slot is taken
  std::uint32_t pid;
  std::uint32_t parentPid;
  std::uint64_t startTime;    // with the pid, the host process (see host_process.h)
  std::uint32_t parentSlot;   // the process that started it while that one lives, else kNoSlot
  std::uint32_t exitCode;
  std::uint32_t exitCodeSet;  // recorded by the process itself or by TerminateProcess
  std::uint32_t imageLength;
  char16_t image[kNameUnits];  // the Windows path of its program
  SlotSet holders;             // processes with a handle to it
  SlotSet waiting;             // processes with a thread waiting on it
};

enum class ObjectType : std::uint32_t { kFree = 0, kEvent = 1, kSemaphore = 2, kMutex = 3 };

struct ObjectRecord {
  ObjectType type;
  std::uint32_t generation;
  std::uint32_t nameHash;
  std::uint32_t nameLength;
  char16_t name[kNameUnits];
  // Events.
  std::uint32_t manualReset;
  std::uint32_t signaled;
  // Semaphores.
  std::int32_t count;
  std::int32_t maximum;
  // Mutexes: the owning thread and its process's slot (kNoSlot when free).
  std::uint32_t ownerSlot;
  std::uint32_t ownerThread;
  std::uint32_t recursion;
  std::uint32_t abandoned;
  SlotSet holders;
  SlotSet waiting;
};

struct Segment {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint64_t size;
  char bootId[40];
  pthread_mutex_t lock;         // robust, shared by the processes
  std::uint32_t bell;           // bumped (and futex-woken) when a waiter elsewhere may be satisfied
  std::uint32_t tableChanges;   // bumped when a process enters or leaves the table
  ProcessRecord processes[kMaxProcesses];
  ObjectRecord objects[kMaxObjects];
};

// The segment of a machine root, mapped into this process.
class MappedSegment {
 public:
  // Null with the Windows error in *error when the file cannot be made or mapped.
  static std::unique_ptr<MappedSegment> Open(const std::filesystem::path& machineRoot, DWORD* error);
  ~MappedSegment();
  MappedSegment(const MappedSegment&) = delete;
  MappedSegment& operator=(const MappedSegment&) = delete;

  Segment& data() const { return *data_; }
  // The same number in every process for one segment (its file's inode).
  std::uint64_t identity() const { return identity_; }

  // The robust lock; a holder that died leaves it to the next one, who carries on.
  void Lock() const;
  void Unlock() const;

  // Wakes every process that waits for the bell.
  void Ring() const;
  // Blocks until the bell moves from `seen` (or a spurious wake).
  void WaitForRing(std::uint32_t seen) const;
  std::uint32_t BellNow() const;
  std::uint32_t TableChangesNow() const;

 private:
  MappedSegment(Segment* data, std::uint64_t identity) : data_(data), identity_(identity) {}
  Segment* data_;
  std::uint64_t identity_;
};

}  // namespace platform::kernel::machine
