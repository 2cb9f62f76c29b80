#include "platform/kernel/machine_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <set>

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/kernel/host_process.h"
#include "platform/kernel/machine_records.h"
#include "platform/kernel/own_process.h"

namespace platform::kernel::machine {

namespace {

struct LinkCache {
  std::mutex lock;
  std::shared_ptr<MachineLink> current;
  std::filesystem::path root;
};

LinkCache& Cache() {
  static LinkCache* cache = [] {
    auto* c = new LinkCache;  // lives for the process
    RegisterMachineResetHook([] {
      std::shared_ptr<MachineLink> old;
      {
        std::lock_guard<std::mutex> guard(Cache().lock);
        old = std::move(Cache().current);
      }
    });
    // A child made by fork() has none of the watcher threads: it links anew when it needs to. The
    // parent's link is left to the parent, never destroyed here; and without allocating, which a
    // child of a threaded process must not do (another thread may have held the allocator's lock at
    // the fork, as the sanitizers' allocator does not take it around a fork).
    pthread_atfork([] { Cache().lock.lock(); }, [] { Cache().lock.unlock(); },
                   [] {
                     using Link = std::shared_ptr<MachineLink>;
                     alignas(Link) static unsigned char left[sizeof(Link)];
                     new (left) Link(std::move(Cache().current));
                     Cache().lock.unlock();
                   });
    return c;
  }();
  return *cache;
}

}  // namespace

std::shared_ptr<MachineLink> MachineLink::Current() {
  LinkCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  std::filesystem::path root = MachineRoot();
  if (cache.current && cache.root == root) return cache.current;
  DWORD error = ERROR_SUCCESS;
  auto segment = MappedSegment::Open(root, &error);
  if (!segment) {
    SetLastError(error);
    return nullptr;
  }
  std::shared_ptr<MachineLink> link(new MachineLink(std::move(segment)));
  if (!link->Attach()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  cache.current = link;
  cache.root = root;
  return link;
}

std::shared_ptr<MachineLink> MachineLink::IfLinked() {
  LinkCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.current && cache.root == MachineRoot()) return cache.current;
  return nullptr;
}

MachineLink::MachineLink(std::unique_ptr<MappedSegment> segment) : segment_(std::move(segment)) {}

bool MachineLink::Attach() {
  const auto self = host::ReadProcessStat(static_cast<std::uint32_t>(getpid()));
  if (!self) return false;
  const auto pid = static_cast<std::uint32_t>(getpid());
  {
    MachineLockGuard lock(*this);
    Segment& s = segment();
    // A process started by another one of the machine takes the record reserved for it.
    if (const char* reserved = std::getenv(kProcessSlotVariable)) {
      unsigned slot = 0, generation = 0;
      if (std::sscanf(reserved, "%u.%u", &slot, &generation) == 2 && slot < kMaxProcesses) {
        ProcessRecord& p = s.processes[slot];
        if (p.generation == generation && (p.state == ProcessState::kStarting || p.state == ProcessState::kRunning) &&
            (p.pid == 0 || p.pid == pid) && p.parentPid == self->parentPid)
          selfSlot_ = slot;
      }
    }
    if (selfSlot_ == kNoSlot) {
      selfSlot_ = AllocateProcess(s);
      if (selfSlot_ == kNoSlot) return false;
      ProcessRecord& p = s.processes[selfSlot_];
      p.parentPid = self->parentPid;
      const std::uint32_t parent = FindProcess(s, self->parentPid);
      if (parent != kNoSlot && s.processes[parent].state == ProcessState::kRunning) p.parentSlot = parent;
      SetImage(p, OwnImage());
    }
    ProcessRecord& p = s.processes[selfSlot_];
    p.pid = pid;
    p.startTime = self->startTime;
    p.state = ProcessState::kRunning;
    __atomic_fetch_add(&s.tableChanges, 1, __ATOMIC_SEQ_CST);
  }
  SweepEnded();
  segment_->Ring();
  kickFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (kickFd_ < 0) return false;
  bellWatcher_ = std::thread([this] { BellWatcher(); });
  exitWatcher_ = std::thread([this] { ExitWatcher(); });
  return true;
}

MachineLink::~MachineLink() {
  stopping_ = true;
  if (bellWatcher_.joinable()) {
    segment_->Ring();
    bellWatcher_.join();
  }
  if (exitWatcher_.joinable()) {
    KickExitWatcher();
    exitWatcher_.join();
  }
  if (kickFd_ >= 0) close(kickFd_);
  for (auto& [slot, child] : children_) close(child.pidfd);
  if (selfSlot_ != kNoSlot) {
    // This process leaves the machine (its root changed): it ends there.
    {
      MachineLockGuard lock(*this);
      EndProcess(segment(), selfSlot_, 0);
    }
    segment_->Ring();
  }
}

std::shared_ptr<KernelObject> MachineLink::FindBound(RecordKind kind, std::uint32_t slot) {
  auto it = bound_.find({kind, slot});
  if (it == bound_.end()) return nullptr;
  return it->second.object.lock();
}

void MachineLink::AddBound(RecordKind kind, std::uint32_t slot, MachineBound* bound,
                           const std::shared_ptr<Waitable>& object) {
  bound_[{kind, slot}] = Bound{bound, object};
}

bool MachineLink::RemoveBound(RecordKind kind, std::uint32_t slot, const MachineBound* bound) {
  auto it = bound_.find({kind, slot});
  if (it == bound_.end() || it->second.bound != bound) return false;
  bound_.erase(it);
  return true;
}

void MachineLink::AddChild(std::uint32_t slot, std::uint32_t generation, int pidfd) {
  auto [it, added] = children_.try_emplace(slot, Child{generation, pidfd});
  if (!added) {
    close(it->second.pidfd);
    it->second = Child{generation, pidfd};
  }
}

void MachineLink::RecordOwnExitCode(DWORD exitCode) {
  MachineLockGuard lock(*this);
  ProcessRecord& p = segment().processes[selfSlot_];
  p.exitCode = exitCode;
  p.exitCodeSet = 1;
}

void MachineLink::KickExitWatcher() {
  const std::uint64_t one = 1;
  ssize_t ignored = write(kickFd_, &one, sizeof one);
  (void)ignored;
}

void MachineLink::SetWaitedOn(Waitable* object, bool waited) {
  auto it = std::find(waitedOn_.begin(), waitedOn_.end(), object);
  if (waited && it == waitedOn_.end()) waitedOn_.push_back(object);
  if (!waited && it != waitedOn_.end()) waitedOn_.erase(it);
}

void MachineLink::NotifyWaiters() {
  WaitLockGuard guard;
  for (Waitable* object : waitedOn_) object->NotifyChangedLocked();
}

void MachineLink::BellWatcher() {
  std::uint32_t seenTable = segment_->TableChangesNow();
  for (;;) {
    const std::uint32_t bell = segment_->BellNow();
    if (stopping_) return;
    const std::uint32_t table = segment_->TableChangesNow();
    if (table != seenTable) {
      seenTable = table;
      KickExitWatcher();
    }
    NotifyWaiters();
    segment_->WaitForRing(bell);
  }
}

bool MachineLink::OnProcessGone(std::uint32_t slot, std::uint32_t generation) {
  // A child of this process: its exit status tells the exit code unless it recorded one.
  std::optional<DWORD> status;
  {
    std::lock_guard<std::mutex> guard(childrenLock_);
    auto it = children_.find(slot);
    if (it != children_.end() && it->second.generation == generation) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(it->second.pidfd), &info, WEXITED | WNOHANG) == 0 &&
          info.si_pid != 0) {
        status = host::ExitCodeOfStatus(info);
        close(it->second.pidfd);
        children_.erase(it);
      }
    }
  }
  {
    MachineLockGuard lock(*this);
    Segment& s = segment();
    ProcessRecord& p = s.processes[slot];
    if (p.generation != generation || (p.state != ProcessState::kRunning && p.state != ProcessState::kStarting))
      return true;
    if (IsProcessRunning(s, slot)) return false;
    // The process that started it collects its exit status.
    if (!status && !p.exitCodeSet && p.parentSlot != kNoSlot && p.parentSlot != selfSlot_ &&
        IsProcessRunning(s, p.parentSlot))
      return false;
    EndProcess(s, slot, status.value_or(1));
  }
  segment_->Ring();
  return true;
}

void MachineLink::SweepEnded() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gone;
  {
    MachineLockGuard lock(*this);
    const Segment& s = segment();
    for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
      const ProcessRecord& p = s.processes[i];
      if (i != selfSlot_ && (p.state == ProcessState::kRunning || p.state == ProcessState::kStarting) &&
          !IsProcessRunning(s, i))
        gone.emplace_back(i, p.generation);
    }
  }
  for (auto [slot, generation] : gone) OnProcessGone(slot, generation);
}

void MachineLink::ExitWatcher() {
  using Key = std::pair<std::uint32_t, std::uint32_t>;  // slot, generation
  std::map<Key, int> fds;
  std::set<Key> deferred;  // ended, but left to the process that started them
  std::uint32_t seenTable = segment_->TableChangesNow() - 1;
  std::vector<pollfd> polled;
  std::vector<Key> keys;
  while (!stopping_) {
    const std::uint32_t table = segment_->TableChangesNow();
    if (table != seenTable) {
      seenTable = table;
      deferred.clear();
      struct Watched {
        Key key;
        std::uint32_t pid;
        std::uint64_t startTime;
      };
      std::vector<Watched> running;
      {
        MachineLockGuard lock(*this);
        const Segment& s = segment();
        for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
          const ProcessRecord& p = s.processes[i];
          if (i != selfSlot_ && p.pid != 0 &&
              (p.state == ProcessState::kRunning || p.state == ProcessState::kStarting))
            running.push_back({{i, p.generation}, p.pid, p.startTime});
        }
      }
      std::map<Key, int> next;
      for (const Watched& w : running) {
        auto it = fds.find(w.key);
        if (it != fds.end()) {
          next.insert(*it);
          fds.erase(it);
          continue;
        }
        int fd = host::OpenProcessFd(w.pid, w.startTime);
        if (fd >= 0) {
          next.emplace(w.key, fd);
        } else if (!OnProcessGone(w.key.first, w.key.second)) {
          deferred.insert(w.key);
        }
      }
      for (auto& [key, fd] : fds) close(fd);
      fds = std::move(next);
    }
    polled.assign(1, pollfd{kickFd_, POLLIN, 0});
    keys.clear();
    for (auto& [key, fd] : fds) {
      if (deferred.count(key)) continue;
      polled.push_back(pollfd{fd, POLLIN, 0});
      keys.push_back(key);
    }
    if (poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[0].revents) {
      std::uint64_t count;
      ssize_t ignored = read(kickFd_, &count, sizeof count);
      (void)ignored;
    }
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (!polled[i].revents) continue;
      const Key key = keys[i - 1];
      if (OnProcessGone(key.first, key.second)) {
        close(fds[key]);
        fds.erase(key);
      } else {
        deferred.insert(key);
      }
    }
  }
  for (auto& [key, fd] : fds) close(fd);
}

MachineBound::~MachineBound() {
  std::lock_guard<std::mutex> guard(link_->objectsLock());
  // A newer object of this process may stand for the record already: it keeps the hold.
  if (!link_->RemoveBound(kind_, slot_, this)) return;
  MachineLockGuard lock(*link_);
  if (kind_ == RecordKind::kObject)
    ReleaseObject(link_->segment(), slot_, link_->selfSlot());
  else
    ReleaseProcess(link_->segment(), slot_, link_->selfSlot());
}

void MachineBound::SetWaiting(Waitable* waited, bool any) {
  link_->SetWaitedOn(waited, any);
  MachineLockGuard lock(*link_);
  SlotSet& waiting = kind_ == RecordKind::kObject ? object().waiting : process().waiting;
  if (any)
    waiting.Add(link_->selfSlot());
  else
    waiting.Remove(link_->selfSlot());
}

bool MachineBound::OthersMayWait() const {
  SlotSet others = kind_ == RecordKind::kObject ? object().waiting : process().waiting;
  others.Remove(link_->selfSlot());
  return !others.Empty();
}

}  // namespace platform::kernel::machine
