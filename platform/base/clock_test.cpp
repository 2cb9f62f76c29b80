#include "platform/base/clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

using platform::clock::VirtualClock;

// Waits (without sleeping) until n threads are parked on the clock.
void WaitUntilParked(std::size_t n) {
  while (platform::clock::ParkedThreads() < n) std::this_thread::yield();
}

VirtualClock::Options At(std::uint64_t tick, bool runUntilIdle = false) {
  VirtualClock::Options options;
  options.startTickMs = tick;
  options.runUntilIdle = runUntilIdle;
  return options;
}

TEST(Clock, RealClockMovesForwardAndSleepZeroReturns) {
  ULONGLONG a = GetTickCount64();
  Sleep(0);
  ULONGLONG b = GetTickCount64();
  EXPECT_LE(a, b);
  EXPECT_FALSE(platform::clock::IsVirtual());
}

TEST(Clock, TickCountWrapsAroundAfter49Days) {
  VirtualClock clock(At(0xFFFFFF00u));
  EXPECT_TRUE(platform::clock::IsVirtual());
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
  DWORD before = GetTickCount();
  clock.Advance(0x200);
  EXPECT_EQ(GetTickCount(), 0x100u);
  EXPECT_EQ(GetTickCount64(), 0x100000100ull);
  // The usual elapsed-time idiom survives the wrap.
  EXPECT_EQ(GetTickCount() - before, 0x200u);
}

TEST(Clock, WallTimeMovesWithTheVirtualClock) {
  VirtualClock::Options options;
  options.startFileTime = 130000000000000000LL;
  VirtualClock clock(options);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 130000000000000000ull);
  clock.Advance(1500);
  EXPECT_EQ(platform::clock::NowFileTime(), 130000000000000000LL + 1500 * 10000);
  clock.SetFileTime(140000000000000000LL);
  clock.Advance(1);
  EXPECT_EQ(platform::clock::NowFileTime(), 140000000000000000LL + 10000);
}

TEST(Clock, AdvanceWakesASleeperOnlyAtItsDeadline) {
  VirtualClock clock(At(1000));
  std::atomic<std::uint64_t> wokeAt{0};
  std::thread sleeper([&] {
    Sleep(100);
    wokeAt = GetTickCount64();
  });
  WaitUntilParked(1);
  clock.Advance(60);
  clock.Advance(60);
  sleeper.join();
  EXPECT_EQ(wokeAt.load(), 1120u);  // woke by the second advance, not the first
}

TEST(Clock, RunUntilIdleJumpsOverALongSleepAtOnce) {
  VirtualClock clock(At(5000, true));
  Sleep(600 * 1000);
  EXPECT_EQ(GetTickCount64(), 5000u + 600 * 1000);
}

TEST(Clock, RunUntilIdleWakesThreadsInDeadlineOrder) {
  VirtualClock clock(At(0, true));
  std::atomic<std::uint64_t> helperWoke{0};
  std::thread helper([&] {
    platform::clock::ScopedEnrolment enrol;
    Sleep(300);
    helperWoke = GetTickCount64();
  });
  WaitUntilParked(1);  // a std::thread takes part only once it has enrolled
  Sleep(100);
  EXPECT_EQ(GetTickCount64(), 100u);
  Sleep(1000);
  EXPECT_EQ(GetTickCount64(), 1100u);
  helper.join();
  EXPECT_EQ(helperWoke.load(), 300u);
}

TEST(Clock, ARunningParticipantHoldsTimeStill) {
  VirtualClock clock(At(0));
  std::atomic<bool> release{false};
  std::atomic<std::uint64_t> seenWhileBusy{1};
  std::atomic<bool> enrolled{false};
  std::thread busy([&] {
    platform::clock::ScopedEnrolment enrol;
    enrolled = true;
    while (!release) std::this_thread::yield();
    seenWhileBusy = GetTickCount64();
  });
  std::thread sleeper([&] { Sleep(500); });  // not a participant: its deadline is still a target
  WaitUntilParked(1);
  while (!enrolled) std::this_thread::yield();
  clock.SetRunUntilIdle(true);  // the test thread and `busy` are running: no jump
  EXPECT_EQ(GetTickCount64(), 0u);
  std::thread releaser([&] {
    WaitUntilParked(2);  // the test thread is asleep too
    EXPECT_EQ(GetTickCount64(), 0u);
    release = true;
  });
  Sleep(2000);
  busy.join();
  sleeper.join();
  releaser.join();
  EXPECT_EQ(seenWhileBusy.load(), 0u);
  EXPECT_EQ(GetTickCount64(), 2000u);
}

TEST(Clock, WaitsWithoutLimitAndOutsideBlocksCountAsIdle) {
  VirtualClock clock(At(0, true));
  std::atomic<bool> parkedForever{false};
  auto parker = std::make_shared<platform::clock::Parker>();
  std::thread waiter([&] {
    platform::clock::ScopedEnrolment enrol;
    auto& own = platform::clock::CurrentParker();
    parker = own;
    parkedForever = true;
    own->Park(platform::clock::kNoDeadline);  // ends on the Unpark below
  });
  std::thread outside([&] {
    platform::clock::ScopedEnrolment enrol;
    platform::clock::ScopedOutsideBlock block;
    while (!parkedForever) std::this_thread::yield();
  });
  outside.join();
  while (!parkedForever) std::this_thread::yield();
  Sleep(250);
  EXPECT_EQ(GetTickCount64(), 250u);
  WaitUntilParked(1);
  parker->Unpark();
  waiter.join();
}

// A thread blocked until a descriptor is readable is about to run as soon as the descriptor has
// bytes or its end: time must not jump over it, or a wait of the writer would time out on bytes
// its peer is still to read.
TEST(Clock, AnOutsideBlockOnADescriptorHoldsTimeWhileTheDescriptorHasSomethingToRead) {
  enum class Before { kNothing, kBytes, kPeerGone };
  struct Case {
    const char* name;
    Before before;
    std::uint64_t seenWhileBlocked;
  };
  const Case cases[] = {{"nothing to read", Before::kNothing, 1000},
                        {"a byte to read", Before::kBytes, 0},
                        {"the peer hung up", Before::kPeerGone, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    if (c.before == Before::kBytes) {
      ASSERT_EQ(write(pair[0], "x", 1), 1);
    }
    if (c.before == Before::kPeerGone) close(pair[0]);
    {
      VirtualClock clock(At(0, true));
      std::atomic<bool> blocked{false};
      std::atomic<bool> release{false};
      std::thread reader([&] {
        platform::clock::ScopedEnrolment enrol;
        platform::clock::ScopedOutsideBlock block(pair[1]);
        blocked = true;
        while (!release) std::this_thread::yield();
      });
      std::atomic<std::uint64_t> seen{0};
      std::thread watcher([&] {
        // Until the test thread sleeps (the reader blocked outside), or time jumped over its sleep.
        while (platform::clock::ParkedThreads() < 1 && GetTickCount64() == 0) std::this_thread::yield();
        seen = GetTickCount64();
        release = true;
      });
      while (!blocked) std::this_thread::yield();
      Sleep(1000);
      reader.join();
      watcher.join();
      EXPECT_EQ(seen.load(), c.seenWhileBlocked);
      EXPECT_EQ(GetTickCount64(), 1000u);
    }
    if (c.before != Before::kPeerGone) close(pair[0]);
    close(pair[1]);
  }
}

TEST(Clock, SwitchingClocksKeepsTheTimeLeft) {
  std::atomic<std::uint64_t> wokeAt{0};
  std::thread sleeper([&] {
    platform::clock::ScopedEnrolment enrol;
    Sleep(100 * 1000);  // begun on the real clock
    wokeAt = GetTickCount64();
  });
  WaitUntilParked(1);
  {
    VirtualClock clock(At(0, true));
    Sleep(200 * 1000);
    sleeper.join();
  }
  EXPECT_GT(wokeAt.load(), 99u * 1000);
  EXPECT_LE(wokeAt.load(), 100u * 1000);
}

// How a test wakes a parked thread: at once, or in two steps with the wake given or dropped.
enum class WakeBy { kUnpark, kGivenLater, kDroppedLater };
constexpr WakeBy kEveryWake[] = {WakeBy::kUnpark, WakeBy::kGivenLater, WakeBy::kDroppedLater};

void Wake(platform::clock::Parker& parker, WakeBy how) {
  switch (how) {
    case WakeBy::kUnpark:
      parker.Unpark();
      break;
    case WakeBy::kGivenLater: {
      platform::clock::PendingWake wake = parker.UnparkLater();
      wake.Give();
      break;
    }
    case WakeBy::kDroppedLater: {
      platform::clock::PendingWake wake = parker.UnparkLater();
      break;
    }
  }
}

TEST(Clock, UnparkBeforeParkIsNotLost) {
  auto& parker = platform::clock::CurrentParker();
  for (WakeBy how : kEveryWake) {
    parker->Prepare();
    Wake(*parker, how);
    EXPECT_TRUE(parker->Park(platform::clock::kNoDeadline)) << static_cast<int>(how);
  }
  // A wake counts from UnparkLater on, before it is given.
  parker->Prepare();
  platform::clock::PendingWake pending = parker->UnparkLater();
  EXPECT_TRUE(parker->Park(platform::clock::kNoDeadline));
  pending.Give();
  parker->Prepare();
  EXPECT_FALSE(parker->Park(platform::clock::DeadlineAfter(0)));
}

// A thread that parks once without limit, begun on the clock of the moment (taking part in idle
// detection when enrolled), and notes whether a wake ended the park.
class ParkedThread {
 public:
  explicit ParkedThread(bool enrolled)
      : thread_([this, enrolled] {
          std::optional<platform::clock::ScopedEnrolment> enrol;
          if (enrolled) enrol.emplace();
          parker_ = platform::clock::CurrentParker();
          parker_->Prepare();
          prepared_ = true;
          woken_ = parker_->Park(platform::clock::kNoDeadline);
        }) {
    while (!prepared_) std::this_thread::yield();
    WaitUntilParked(1);
  }
  ~ParkedThread() {
    if (thread_.joinable()) thread_.join();
  }
  platform::clock::Parker& parker() { return *parker_; }
  bool woken() const { return woken_; }
  // Waits for the thread's end; whether a wake ended its park.
  bool Join() {
    thread_.join();
    return woken_;
  }

 private:
  std::shared_ptr<platform::clock::Parker> parker_;
  std::atomic<bool> prepared_{false};
  std::atomic<bool> woken_{false};
  std::thread thread_;
};

TEST(Clock, AThreadParkedOnTheRealClockWakesOnEveryKindOfWake) {
  for (WakeBy how : kEveryWake) {
    ParkedThread waiter(false);
    Wake(waiter.parker(), how);
    EXPECT_TRUE(waiter.Join()) << static_cast<int>(how);
  }
}

TEST(Clock, AWaitWithoutLimitBegunOnTheRealClockCountsAsIdleOnTheVirtualOne) {
  ParkedThread waiter(true);
  VirtualClock clock(At(0, true));
  Sleep(5000);  // ends only if the parked participant counts as idle
  EXPECT_EQ(GetTickCount64(), 5000u);
  EXPECT_FALSE(waiter.woken());
  waiter.parker().Unpark();
  EXPECT_TRUE(waiter.Join());
}

// A clock made on a thread that has ended holds the last reference to that thread's parker: its
// end lets the parker go without waiting on itself (a process's exit ends such clocks).
TEST(Clock, AClockOutlivingTheThreadThatMadeItEnds) {
  std::unique_ptr<platform::clock::VirtualClock> clock;
  std::thread([&clock] { clock = std::make_unique<platform::clock::VirtualClock>(); }).join();
  clock.reset();
}

}  // namespace
