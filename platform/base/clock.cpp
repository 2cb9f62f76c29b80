#include "platform/base/clock.h"

#include "platform/base/calendar.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace platform::clock {

namespace {

constexpr std::int64_t kFileTimePerMs = 10000;

std::uint64_t RealNowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t RealFileTime() {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return calendar::kUnixEpochTicks + since / 100;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kNoDeadline - b ? kNoDeadline : a + b; }

// Everything below is guarded by State::lock, except the atomics read by NowMs.
struct State {
  std::mutex lock;
  std::atomic<bool> isVirtual{false};
  std::atomic<std::uint64_t> virtualNow{0};
  std::int64_t fileTimeBase = 0;  // wall time when virtualNow was tickBase
  std::uint64_t tickBase = 0;
  bool runUntilIdle = false;
  std::shared_ptr<Parker> enrolledByClock;  // the thread that switched the virtual clock on
  Parker* parked = nullptr;  // list of threads parked in the clock's bookkeeping
  Parker* all = nullptr;     // list of every parker
  int participants = 0;
  int active = 0;  // participants that are not idle
};

State& S() {
  static State* state = new State;  // lives for the process, usable from any static or thread exit
  return *state;
}

std::uint64_t NowLocked(const State& s) { return s.isVirtual ? s.virtualNow.load() : RealNowMs(); }

// A parker's wake word.
constexpr std::uint32_t kNotified = 1;  // Unpark since Prepare
constexpr std::uint32_t kSleeping = 2;  // the owner sleeps on the word (or is about to): wakes go to the futex
constexpr std::uint32_t kFast = 4;      // the owner parks on the real clock, outside the clock's bookkeeping
constexpr std::uint32_t kBump = 8;      // the clock's own wakes add this, so that a sleeper sees the word change

// Sleeps while *word holds expected, until a wake or the deadline (NowMs scale of the real clock,
// which is CLOCK_MONOTONIC's).
void FutexWait(std::uint32_t* word, std::uint32_t expected, std::uint64_t deadline) {
  timespec until{};
  timespec* limit = nullptr;
  if (deadline != kNoDeadline) {
    until.tv_sec = static_cast<time_t>(deadline / 1000);
    until.tv_nsec = static_cast<long>(deadline % 1000) * 1000000L;
    limit = &until;
  }
  syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, expected, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace

// The clock's view of a parker; the bookkeeping runs under State::lock.
struct ClockAccess {
  static std::atomic_ref<std::uint32_t> Word(Parker* p) { return std::atomic_ref<std::uint32_t>(p->word_); }

  static void Link(State& s, Parker* p) {
    p->prev_ = nullptr;
    p->next_ = s.parked;
    if (s.parked) s.parked->prev_ = p;
    s.parked = p;
  }
  static void Unlink(State& s, Parker* p) {
    if (p->prev_) p->prev_->next_ = p->next_;
    else s.parked = p->next_;
    if (p->next_) p->next_->prev_ = p->prev_;
    p->prev_ = p->next_ = nullptr;
  }
  static void AddParker(Parker* p) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    p->allNext_ = s.all;
    if (s.all) s.all->allPrev_ = p;
    s.all = p;
  }
  static void RemoveParker(Parker* p) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (p->allPrev_) p->allPrev_->allNext_ = p->allNext_;
    else s.all = p->allNext_;
    if (p->allNext_) p->allNext_->allPrev_ = p->allPrev_;
  }

  // A participant stops or starts counting as idle.
  static void MarkIdle(State& s, Parker* p) {
    if (p->participant_ && !p->countedIdle_) {
      p->countedIdle_ = true;
      --s.active;
    }
  }
  static void GoIdle(State& s, Parker* p) {
    if (p->participant_ && !p->countedIdle_) {
      MarkIdle(s, p);
      MaybeJump(s);
    }
  }
  static void GoActive(State& s, Parker* p) {
    if (p->participant_ && p->countedIdle_) {
      p->countedIdle_ = false;
      ++s.active;
    }
  }
  static bool Idle(const Parker* p) { return p->outsideBlocks_ > 0 || p->parked_; }

  static void Enrol(State& s, Parker* p) {
    if (p->participant_) return;
    p->participant_ = true;
    ++s.participants;
    p->countedIdle_ = false;
    ++s.active;
    if (Idle(p)) GoIdle(s, p);
  }
  static void Leave(State& s, Parker* p) {
    if (!p->participant_) return;
    if (!p->countedIdle_) --s.active;
    p->countedIdle_ = false;
    p->participant_ = false;
    --s.participants;
    MaybeJump(s);
  }

  // The clock wakes a thread parked in its bookkeeping so that it looks at its deadline again.
  static void Nudge(Parker* p) {
    Word(p).fetch_add(kBump);
    FutexWake(&p->word_);
  }

  // Wakes every parked thread whose deadline has been reached.
  static void WakeExpired(State& s) {
    std::uint64_t now = NowLocked(s);
    for (Parker* p = s.parked; p; p = p->next_) {
      if (p->deadline_ != kNoDeadline && p->deadline_ <= now) {
        if (p->outsideBlocks_ == 0) GoActive(s, p);
        Nudge(p);
      }
    }
  }

  // Run-until-idle: when no participant is active, time jumps to the earliest deadline, and on
  // to the next while the threads woken do not take part.
  static void MaybeJump(State& s) {
    if (!s.isVirtual || !s.runUntilIdle || s.participants == 0) return;
    while (s.active == 0 && !OutsideReaderDue(s)) {
      std::uint64_t now = s.virtualNow;
      std::uint64_t earliest = kNoDeadline;
      for (Parker* p = s.parked; p; p = p->next_)
        if (p->deadline_ > now && p->deadline_ < earliest) earliest = p->deadline_;
      if (earliest == kNoDeadline) return;
      s.virtualNow = earliest;
      WakeExpired(s);
    }
  }

  static std::uint64_t Rebased(std::uint64_t deadline, std::uint64_t oldNow, std::uint64_t newNow) {
    if (deadline == kNoDeadline) return kNoDeadline;
    std::uint64_t left = deadline > oldNow ? deadline - oldNow : 0;
    return SaturatingAdd(newNow, left);
  }

  // Moves every parked thread's deadline from one clock to the other, keeping the time left.
  static void Rebase(State& s, std::uint64_t oldNow, std::uint64_t newNow) {
    for (Parker* p = s.parked; p; p = p->next_) {
      p->deadline_ = Rebased(p->deadline_, oldNow, newNow);
      Nudge(p);
    }
  }

  // The virtual clock came on: every thread parked on the real clock (and not woken yet) goes
  // into the bookkeeping as idle, with the time it had left, as if it had parked there.
  static void TakeOverRealParks(State& s, std::uint64_t oldNow, std::uint64_t newNow) {
    for (Parker* p = s.all; p; p = p->allNext_) {
      auto word = Word(p);
      std::uint32_t v = word.load();
      while ((v & kFast) != 0 && (v & kNotified) == 0) {
        if (!word.compare_exchange_weak(v, (v & ~kFast) + kBump)) continue;
        p->deadline_ = Rebased(p->fastDeadline_, oldNow, newNow);
        p->parked_ = true;
        Link(s, p);
        if (p->outsideBlocks_ == 0) MarkIdle(s, p);
        FutexWake(&p->word_);
        break;
      }
    }
  }

  enum class RealPark { kWoken, kTimedOut, kTakenOver, kVirtual };

  // A park on the real clock: only the parker's word and its futex.
  static RealPark ParkReal(Parker* p, std::uint64_t deadline) {
    auto word = Word(p);
    std::uint32_t v = word.load();
    for (;;) {
      if (v & kNotified) {
        if (word.compare_exchange_weak(v, v & ~kNotified)) return RealPark::kWoken;
        continue;
      }
      if (deadline != kNoDeadline && RealNowMs() >= deadline) return RealPark::kTimedOut;
      p->fastDeadline_ = deadline;
      if (word.compare_exchange_weak(v, v | kSleeping | kFast)) {
        v |= kSleeping | kFast;
        break;
      }
    }
    if (S().isVirtual.load()) {
      // The virtual clock came on meanwhile: park in its bookkeeping, unless it took this park
      // over already.
      for (;;) {
        if ((v & kFast) == 0) return RealPark::kTakenOver;
        if (word.compare_exchange_weak(v, v & ~(kSleeping | kFast))) return RealPark::kVirtual;
      }
    }
    for (;;) {
      FutexWait(&p->word_, v, deadline);
      v = word.load();
      for (;;) {
        if ((v & kFast) == 0) return RealPark::kTakenOver;
        const bool woken = (v & kNotified) != 0;
        if (!woken && (deadline == kNoDeadline || RealNowMs() < deadline)) break;  // sleeps on
        if (word.compare_exchange_weak(v, v & ~(kNotified | kSleeping | kFast)))
          return woken ? RealPark::kWoken : RealPark::kTimedOut;
      }
    }
  }

  // A park in the clock's bookkeeping (the virtual clock is on, or took a real park over).
  static bool ParkCounted(Parker* p, std::uint64_t deadline, bool takenOver) {
    State& s = S();
    auto word = Word(p);
    std::unique_lock<std::mutex> guard(s.lock);
    if (!takenOver) {
      if (word.load() & kNotified) {
        word.fetch_and(~kNotified);
        return true;
      }
      if (deadline != kNoDeadline && NowLocked(s) >= deadline) return false;
      p->deadline_ = deadline;
      p->parked_ = true;
      Link(s, p);
      GoIdle(s, p);
    }
    bool woken = false;
    for (;;) {
      std::uint32_t v = word.load();
      if (v & kNotified) {
        woken = true;
        break;
      }
      std::uint64_t now = NowLocked(s);
      if (p->deadline_ != kNoDeadline && now >= p->deadline_) break;
      if ((v & kSleeping) == 0) {
        // A wake that comes in between shows in the word, so the sleep below cannot miss it.
        if (word.fetch_or(kSleeping) != v) continue;
        v |= kSleeping;
      }
      std::uint64_t until = s.isVirtual ? kNoDeadline : p->deadline_;
      guard.unlock();
      FutexWait(&p->word_, v, until);
      guard.lock();
    }
    word.fetch_and(~(kNotified | kSleeping));
    p->parked_ = false;
    p->deadline_ = kNoDeadline;
    Unlink(s, p);
    if (p->outsideBlocks_ == 0) GoActive(s, p);
    return woken;
  }

  static bool Park(Parker* p, std::uint64_t deadline) {
    if (!S().isVirtual.load()) {
      switch (ParkReal(p, deadline)) {
        case RealPark::kWoken: return true;
        case RealPark::kTimedOut: return false;
        case RealPark::kTakenOver: return ParkCounted(p, deadline, true);
        case RealPark::kVirtual: break;
      }
    }
    return ParkCounted(p, deadline, false);
  }

  static PendingWake UnparkLater(Parker* p) {
    State& s = S();
    auto word = Word(p);
    std::uint32_t before;
    if (s.isVirtual.load()) {
      // The wakened thread counts as active at once, so that time cannot jump before it runs.
      std::lock_guard<std::mutex> guard(s.lock);
      before = word.fetch_or(kNotified);
      if (p->parked_ && p->outsideBlocks_ == 0) GoActive(s, p);
    } else {
      before = word.fetch_or(kNotified);
      if (s.isVirtual.load()) {
        // The virtual clock came on meanwhile and may have taken the park over as idle.
        std::lock_guard<std::mutex> guard(s.lock);
        if (p->parked_ && p->outsideBlocks_ == 0) GoActive(s, p);
      }
    }
    return PendingWake((before & kSleeping) != 0 ? &p->word_ : nullptr);
  }

  static void Prepare(Parker* p) { Word(p).fetch_and(~kNotified); }

  // A participant blocked outside waits for a descriptor that has bytes (or its end) for it: it
  // will run again without any time passing.
  static bool OutsideReaderDue(State& s) {
    for (Parker* p = s.all; p; p = p->allNext_) {
      if (!p->participant_ || p->outsideBlocks_ == 0 || p->outsideFd_ < 0) continue;
      pollfd ready{p->outsideFd_, POLLIN, 0};
      if (poll(&ready, 1, 0) > 0 && ready.revents != 0) return true;
    }
    return false;
  }

  static int SwapOutsideFd(Parker* p, int fd) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    int previous = p->outsideFd_;
    p->outsideFd_ = fd;
    return previous;
  }

  static void OutsideBlock(Parker* p, int delta) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    p->outsideBlocks_ += delta;
    if (Idle(p)) GoIdle(s, p);
    else GoActive(s, p);
  }

  static bool IsParticipant(const Parker* p) { return p->participant_; }

  static std::size_t Parked(State& s) {
    std::size_t n = 0;
    for (Parker* p = s.all; p; p = p->allNext_)
      if (p->parked_ || (Word(p).load() & kFast) != 0) ++n;
    return n;
  }

  static void Wake(std::uint32_t* word) { FutexWake(word); }
};

namespace {

// The thread's own parker; leaving the clock's accounting at thread end.
struct ThreadParker {
  std::shared_ptr<Parker> parker;
  ~ThreadParker() {
    if (!parker) return;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ClockAccess::Leave(s, parker.get());
  }
};

thread_local ThreadParker t_parker;

}  // namespace

Parker::Parker() { ClockAccess::AddParker(this); }
Parker::~Parker() { ClockAccess::RemoveParker(this); }

void Parker::Prepare() { ClockAccess::Prepare(this); }
bool Parker::Park(std::uint64_t deadline) { return ClockAccess::Park(this, deadline); }
void Parker::Unpark() { ClockAccess::UnparkLater(this).Give(); }
PendingWake Parker::UnparkLater() { return ClockAccess::UnparkLater(this); }

void PendingWake::Give() {
  if (word_ == nullptr) return;
  ClockAccess::Wake(word_);
  word_ = nullptr;
}

const std::shared_ptr<Parker>& CurrentParker() {
  if (!t_parker.parker) t_parker.parker = std::make_shared<Parker>();
  return t_parker.parker;
}

std::shared_ptr<Parker> EnrolNewThread() {
  auto parker = std::make_shared<Parker>();
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  ClockAccess::Enrol(s, parker.get());
  return parker;
}

void AdoptParker(std::shared_ptr<Parker> parker) { t_parker.parker = std::move(parker); }

void DropParker(const std::shared_ptr<Parker>& parker) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  ClockAccess::Leave(s, parker.get());
}

ScopedEnrolment::ScopedEnrolment() {
  Parker* p = CurrentParker().get();
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  enrolled_ = !ClockAccess::IsParticipant(p);
  if (enrolled_) ClockAccess::Enrol(s, p);
}

ScopedEnrolment::~ScopedEnrolment() {
  if (!enrolled_) return;
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  ClockAccess::Leave(s, t_parker.parker.get());
}

ScopedOutsideBlock::ScopedOutsideBlock() { ClockAccess::OutsideBlock(CurrentParker().get(), +1); }

ScopedOutsideBlock::ScopedOutsideBlock(int readableFd) : namesFd_(true) {
  Parker* p = CurrentParker().get();
  previousFd_ = ClockAccess::SwapOutsideFd(p, readableFd);
  ClockAccess::OutsideBlock(p, +1);
}

ScopedOutsideBlock::~ScopedOutsideBlock() {
  Parker* p = CurrentParker().get();
  ClockAccess::OutsideBlock(p, -1);
  if (namesFd_) ClockAccess::SwapOutsideFd(p, previousFd_);
}

std::uint64_t NowMs() {
  State& s = S();
  return s.isVirtual.load(std::memory_order_acquire) ? s.virtualNow.load() : RealNowMs();
}

std::int64_t NowFileTime() {
  State& s = S();
  if (!s.isVirtual.load(std::memory_order_acquire)) return RealFileTime();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.isVirtual) return RealFileTime();
  return s.fileTimeBase + static_cast<std::int64_t>(s.virtualNow - s.tickBase) * kFileTimePerMs;
}

std::uint64_t DeadlineAfter(DWORD timeoutMs) {
  if (timeoutMs == INFINITE) return kNoDeadline;
  return SaturatingAdd(NowMs(), timeoutMs);
}

DWORD RemainingMs(std::uint64_t deadline) {
  if (deadline == kNoDeadline) return INFINITE;
  std::uint64_t now = NowMs();
  if (deadline <= now) return 0;
  std::uint64_t left = deadline - now;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

bool IsVirtual() { return S().isVirtual.load(std::memory_order_acquire); }

std::size_t ParkedThreads() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return ClockAccess::Parked(s);
}

VirtualClock::VirtualClock() : VirtualClock(Options{}) {}

VirtualClock::VirtualClock(const Options& options) {
  std::shared_ptr<Parker> self = CurrentParker();
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  std::uint64_t realNow = RealNowMs();
  s.tickBase = options.startTickMs;
  s.fileTimeBase = options.startFileTime != 0 ? options.startFileTime : RealFileTime();
  s.virtualNow = options.startTickMs;
  s.runUntilIdle = options.runUntilIdle;
  s.isVirtual.store(true);
  ClockAccess::Rebase(s, realNow, options.startTickMs);
  ClockAccess::TakeOverRealParks(s, realNow, options.startTickMs);
  if (!ClockAccess::IsParticipant(self.get())) {
    ClockAccess::Enrol(s, self.get());
    s.enrolledByClock = self;
  }
  ClockAccess::MaybeJump(s);
}

VirtualClock::~VirtualClock() {
  State& s = S();
  // Let go after the lock: when the clock held the last reference (its thread has ended, as at
  // the process's exit), the parker's end takes the lock itself.
  std::shared_ptr<Parker> enrolled;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.enrolledByClock) ClockAccess::Leave(s, s.enrolledByClock.get());
  enrolled = std::move(s.enrolledByClock);
  std::uint64_t virtualNow = s.virtualNow;
  s.isVirtual.store(false, std::memory_order_release);
  s.runUntilIdle = false;
  ClockAccess::Rebase(s, virtualNow, RealNowMs());
}

void VirtualClock::Advance(std::uint64_t ms) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.virtualNow = SaturatingAdd(s.virtualNow, ms);
  ClockAccess::WakeExpired(s);
}

void VirtualClock::SetRunUntilIdle(bool on) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.runUntilIdle = on;
  ClockAccess::MaybeJump(s);
}

void VirtualClock::SetFileTime(std::int64_t fileTime) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.fileTimeBase = fileTime;
  s.tickBase = s.virtualNow;
}

std::uint64_t VirtualClock::NowMs() const { return S().virtualNow.load(); }

}  // namespace platform::clock

DWORD GetTickCount() { return static_cast<DWORD>(platform::clock::NowMs()); }
ULONGLONG GetTickCount64() { return platform::clock::NowMs(); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  auto& parker = platform::clock::CurrentParker();
  std::uint64_t deadline = platform::clock::DeadlineAfter(milliseconds);
  // Nobody wakes a sleeping thread: only the deadline ends the sleep.
  for (;;) {
    parker->Prepare();
    if (!parker->Park(deadline)) return;
  }
}

void GetSystemTimeAsFileTime(LPFILETIME fileTime) {
  auto ft = static_cast<std::uint64_t>(platform::clock::NowFileTime());
  fileTime->dwLowDateTime = static_cast<DWORD>(ft);
  fileTime->dwHighDateTime = static_cast<DWORD>(ft >> 32);
}
