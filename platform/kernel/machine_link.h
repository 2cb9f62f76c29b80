// This process's link to the kernel state of its machine (machine_segment.h): its own slot in the
// machine's process table, the process-side objects that stand for machine records, and two
// watcher threads.
//
//   - The bell watcher waits on the segment's bell (a futex shared by the processes) and, when it
//     rings, wakes this process's threads that wait on machine objects so that they look again.
//     It holds no reference to any object: an object goes when its last handle is closed.
//   - The exit watcher polls a pidfd of every other process of the machine; when one ends it
//     releases what that process held (its handles, its waits, the mutexes it owned, which are
//     abandoned) and records its exit code: the child's exit status when this process started it,
//     else the code the process recorded. Then it rings the bell.
//
// No thread here polls on a timer: waiting ends only on a ring or an ended process.
//
// The link is made on first use and lasts as long as the machine root stays the same or any of
// its objects lives. A process that switches machine roots (tests do) gets a new link and leaves
// the old machine when the last object of that machine goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/machine_segment.h"
#include "platform/kernel/waits.h"

namespace platform::kernel::machine {

enum class RecordKind { kObject, kProcess };

class MachineBound;

class MachineLink final : public SharedStateLock, public std::enable_shared_from_this<MachineLink> {
 public:
  // The link to the current machine root; null with the last error set when the machine's
  // kernel state cannot be opened.
  static std::shared_ptr<MachineLink> Current();
  // The link when this process is already linked to the current machine root, else null.
  static std::shared_ptr<MachineLink> IfLinked();

  ~MachineLink();
  MachineLink(const MachineLink&) = delete;
  MachineLink& operator=(const MachineLink&) = delete;

  const MappedSegment& mapped() const { return *segment_; }
  Segment& segment() const { return segment_->data(); }
  std::uint32_t selfSlot() const { return selfSlot_; }

  // The machine-wide lock (SharedStateLock); waits take it through their objects.
  void Lock() override { segment_->Lock(); }
  void Unlock() override { segment_->Unlock(); }
  std::uint64_t LockOrder() const override { return segment_->identity(); }

  // The process-side objects that stand for records: at most one per record, so that this
  // process holds each record once. Taken before the machine-wide lock.
  std::mutex& objectsLock() { return objectsLock_; }
  // The live object standing for a record, if any (objects lock held).
  std::shared_ptr<KernelObject> FindBound(RecordKind kind, std::uint32_t slot);
  void AddBound(RecordKind kind, std::uint32_t slot, MachineBound* bound, const std::shared_ptr<Waitable>& object);

  // Wait lock held: the objects that threads of this process wait on, which the bell watcher
  // wakes. Kept without references, so that watching never keeps an object alive.
  void SetWaitedOn(Waitable* object, bool waited);
  // Objects lock held: whether `bound` is still the one standing for its record; forgets it if so.
  bool RemoveBound(RecordKind kind, std::uint32_t slot, const MachineBound* bound);

  // A process this one started: the exit watcher collects its exit status. Start the process
  // while holding the children lock and add it before letting go, so that its end cannot be
  // seen before it is known as a child.
  std::mutex& childrenLock() { return childrenLock_; }
  void AddChild(std::uint32_t slot, std::uint32_t generation, int pidfd);

  // The current process's exit code, recorded for whoever asks GetExitCodeProcess.
  void RecordOwnExitCode(DWORD exitCode);

 private:
  MachineLink(std::unique_ptr<MappedSegment> segment);
  bool Attach();
  void BellWatcher();
  void ExitWatcher();
  void NotifyWaiters();
  // Checks every process of the table and ends the records of those that are gone.
  void SweepEnded();
  // A process (slot, generation) ended; whether its record could be ended by this process.
  bool OnProcessGone(std::uint32_t slot, std::uint32_t generation);
  void KickExitWatcher();

  std::unique_ptr<MappedSegment> segment_;
  std::uint32_t selfSlot_ = kNoSlot;

  std::mutex objectsLock_;
  struct Bound {
    MachineBound* bound;
    std::weak_ptr<Waitable> object;
  };
  std::map<std::pair<RecordKind, std::uint32_t>, Bound> bound_;
  std::vector<Waitable*> waitedOn_;  // wait lock

  struct Child {
    std::uint32_t generation;
    int pidfd;
  };
  std::mutex childrenLock_;
  std::map<std::uint32_t, Child> children_;

  std::atomic<bool> stopping_{false};
  int kickFd_ = -1;  // eventfd: wakes the exit watcher
  std::thread bellWatcher_;
  std::thread exitWatcher_;
};

// The part of a process-side object that holds its machine record: one hold of this process on
// the record while the object lives.
class MachineBound {
 public:
  MachineBound(std::shared_ptr<MachineLink> link, RecordKind kind, std::uint32_t slot, std::uint32_t generation)
      : link_(std::move(link)), kind_(kind), slot_(slot), generation_(generation) {}
  virtual ~MachineBound();
  MachineBound(const MachineBound&) = delete;
  MachineBound& operator=(const MachineBound&) = delete;

  const std::shared_ptr<MachineLink>& link() const { return link_; }
  std::uint32_t slot() const { return slot_; }
  std::uint32_t generation() const { return generation_; }

 protected:
  // Machine lock held.
  ObjectRecord& object() const { return link_->segment().objects[slot_]; }
  ProcessRecord& process() const { return link_->segment().processes[slot_]; }
  // Wait lock held: marks whether a thread of this process waits on the record (through
  // `waited`, the object standing for it), so that a change elsewhere rings the bell.
  void SetWaiting(Waitable* waited, bool any);
  // Machine lock held: whether another process may wait for a change of the record.
  bool OthersMayWait() const;

 private:
  std::shared_ptr<MachineLink> link_;
  RecordKind kind_;
  std::uint32_t slot_;
  std::uint32_t generation_;
};

// Holds the machine lock of a link for a scope.
class MachineLockGuard {
 public:
  explicit MachineLockGuard(MachineLink& link) : link_(link) { link_.Lock(); }
  ~MachineLockGuard() { link_.Unlock(); }
  MachineLockGuard(const MachineLockGuard&) = delete;
  MachineLockGuard& operator=(const MachineLockGuard&) = delete;

 private:
  MachineLink& link_;
};

}  // namespace platform::kernel::machine
