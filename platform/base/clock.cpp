#include "platform/base/clock.h"

#include "platform/base/calendar.h"

#include <atomic>
#include <chrono>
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
  Parker* parked = nullptr;  // list of parked threads
  int participants = 0;
  int active = 0;  // participants that are not idle
};

State& S() {
  static State* state = new State;  // lives for the process, usable from any static or thread exit
  return *state;
}

std::uint64_t NowLocked(const State& s) { return s.isVirtual ? s.virtualNow.load() : RealNowMs(); }

}  // namespace

// The clock's view of a parker; all of it runs under State::lock.
struct ClockAccess {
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

  // A participant stops or starts counting as idle.
  static void GoIdle(State& s, Parker* p) {
    if (p->participant_ && !p->countedIdle_) {
      p->countedIdle_ = true;
      --s.active;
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

  // Wakes every parked thread whose deadline has been reached.
  static void WakeExpired(State& s) {
    std::uint64_t now = NowLocked(s);
    for (Parker* p = s.parked; p; p = p->next_) {
      if (p->deadline_ != kNoDeadline && p->deadline_ <= now) {
        if (p->outsideBlocks_ == 0) GoActive(s, p);
        p->cv_.notify_one();
      }
    }
  }

  // Run-until-idle: when no participant is active, time jumps to the earliest deadline, and on
  // to the next while the threads woken do not take part.
  static void MaybeJump(State& s) {
    if (!s.isVirtual || !s.runUntilIdle || s.participants == 0) return;
    while (s.active == 0) {
      std::uint64_t now = s.virtualNow;
      std::uint64_t earliest = kNoDeadline;
      for (Parker* p = s.parked; p; p = p->next_)
        if (p->deadline_ > now && p->deadline_ < earliest) earliest = p->deadline_;
      if (earliest == kNoDeadline) return;
      s.virtualNow = earliest;
      WakeExpired(s);
    }
  }

  // Moves every parked thread's deadline from one clock to the other, keeping the time left.
  static void Rebase(State& s, std::uint64_t oldNow, std::uint64_t newNow) {
    for (Parker* p = s.parked; p; p = p->next_) {
      if (p->deadline_ != kNoDeadline) {
        std::uint64_t left = p->deadline_ > oldNow ? p->deadline_ - oldNow : 0;
        p->deadline_ = SaturatingAdd(newNow, left);
      }
      p->cv_.notify_one();
    }
  }

  static bool Park(Parker* p, std::uint64_t deadline) {
    State& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    if (p->unparked_) {
      p->unparked_ = false;
      return true;
    }
    if (deadline != kNoDeadline && NowLocked(s) >= deadline) return false;
    p->deadline_ = deadline;
    p->parked_ = true;
    Link(s, p);
    GoIdle(s, p);
    bool woken = false;
    for (;;) {
      if (p->unparked_) {
        woken = true;
        break;
      }
      std::uint64_t now = NowLocked(s);
      if (p->deadline_ != kNoDeadline && now >= p->deadline_) break;
      if (s.isVirtual || p->deadline_ == kNoDeadline) {
        p->cv_.wait(guard);
      } else {
        auto until = std::chrono::steady_clock::time_point(std::chrono::milliseconds(p->deadline_));
        p->cv_.wait_until(guard, until);
      }
    }
    p->unparked_ = false;
    p->parked_ = false;
    p->deadline_ = kNoDeadline;
    Unlink(s, p);
    if (p->outsideBlocks_ == 0) GoActive(s, p);
    return woken;
  }

  static void Unpark(Parker* p) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    p->unparked_ = true;
    if (p->parked_) {
      if (p->outsideBlocks_ == 0) GoActive(s, p);
      p->cv_.notify_one();
    }
  }

  static void OutsideBlock(Parker* p, int delta) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    p->outsideBlocks_ += delta;
    if (Idle(p)) GoIdle(s, p);
    else GoActive(s, p);
  }

  static bool IsParticipant(const Parker* p) { return p->participant_; }
  static Parker* Next(const Parker* p) { return p->next_; }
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

Parker::Parker() = default;
Parker::~Parker() = default;

void Parker::Prepare() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  unparked_ = false;
}

bool Parker::Park(std::uint64_t deadline) { return ClockAccess::Park(this, deadline); }
void Parker::Unpark() { ClockAccess::Unpark(this); }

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
ScopedOutsideBlock::~ScopedOutsideBlock() { ClockAccess::OutsideBlock(CurrentParker().get(), -1); }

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
  std::size_t n = 0;
  for (Parker* p = s.parked; p; p = ClockAccess::Next(p)) ++n;
  return n;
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
  s.isVirtual.store(true, std::memory_order_release);
  ClockAccess::Rebase(s, realNow, options.startTickMs);
  if (!ClockAccess::IsParticipant(self.get())) {
    ClockAccess::Enrol(s, self.get());
    s.enrolledByClock = self;
  }
  ClockAccess::MaybeJump(s);
}

VirtualClock::~VirtualClock() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.enrolledByClock) ClockAccess::Leave(s, s.enrolledByClock.get());
  s.enrolledByClock.reset();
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
