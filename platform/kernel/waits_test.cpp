/*
 * Checks waits on events, semaphores, mutexes, threads and objects with outside state, mainly
 * through the handle calls a program uses. A table runs waits with a zero time-out one after
 * another on one set of handles, so that each step sees what the earlier ones took. Later tests
 * add threads, which hand over through events or spin until ParkedThreads shows a parked waiter.
 * The tests of time-outs use a VirtualClock, so that minutes of waiting cost no real time and end
 * times can be compared exactly.
 */
#include "platform/kernel/waits.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"

namespace {

// Handles closed at the end of a test.
struct Handles {
  std::vector<HANDLE> all;
  // A null handle fails the test but does not stop it, since EXPECT carries on.
  HANDLE Add(HANDLE h) {
    EXPECT_NE(h, nullptr);
    all.push_back(h);
    return h;
  }
  HANDLE AutoEvent(bool set) { return Add(CreateEventW(nullptr, FALSE, set, nullptr)); }
  HANDLE ManualEvent(bool set) { return Add(CreateEventW(nullptr, TRUE, set, nullptr)); }
  HANDLE Semaphore(LONG count, LONG max) { return Add(CreateSemaphoreW(nullptr, count, max, nullptr)); }
  ~Handles() {
    for (HANDLE h : all) CloseHandle(h);
  }
};

// One step of a table: a wait on some of the test's handles, and what it must return.
struct Step {
  // Indexes into the vector that make returned. The result counts positions in this list instead,
  // so a wait on {2} alone returns WAIT_OBJECT_0.
  std::vector<int> objects;
  bool waitAll;
  DWORD expected;
};

struct WaitCase {
  const char* name;
  // Creates the objects through the Handles it is given, so that they are closed when the case
  // ends.
  std::function<std::vector<HANDLE>(Handles&)> make;
  std::vector<Step> steps;
};

class WaitTable : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTable, Steps) {
  const WaitCase& c = GetParam();
  // Fresh for each case, so no signal or count carries over from another row.
  Handles handles;
  std::vector<HANDLE> objects = c.make(handles);
  int n = 0;
  for (const Step& step : c.steps) {
    std::vector<HANDLE> list;
    for (int i : step.objects) list.push_back(objects[static_cast<std::size_t>(i)]);
    // With a zero time-out the wait never parks: it reports the state as it is now, and takes what
    // a satisfied wait takes.
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(list.size()), list.data(), step.waitAll, 0);
    EXPECT_EQ(result, step.expected) << c.name << " step " << n;
    ++n;
  }
}

const DWORD W0 = WAIT_OBJECT_0;
const DWORD TO = WAIT_TIMEOUT;

// In the wait-any row events 1 and 2 start set: the first step takes 1 and returns W0 + 1, the
// second finds 2, the third finds nothing. In the row where wait-all fails, the single waits after
// it succeed, which proves that it took neither the event nor the semaphore count. Tests are named
// by index because the row names hold spaces and hyphens, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Semantics, WaitTable,
    ::testing::Values(
        WaitCase{"auto-reset event is taken by one wait",
                 [](Handles& h) { return std::vector<HANDLE>{h.AutoEvent(true)}; },
                 {{{0}, false, W0}, {{0}, false, TO}}},
        WaitCase{"manual-reset event stays signalled",
                 [](Handles& h) { return std::vector<HANDLE>{h.ManualEvent(true)}; },
                 {{{0}, false, W0}, {{0}, false, W0}, {{0}, true, W0}}},
        WaitCase{"unsignalled event times out", [](Handles& h) { return std::vector<HANDLE>{h.AutoEvent(false)}; },
                 {{{0}, false, TO}}},
        WaitCase{"semaphore count goes down by one per wait",
                 [](Handles& h) { return std::vector<HANDLE>{h.Semaphore(2, 5)}; },
                 {{{0}, false, W0}, {{0}, false, W0}, {{0}, false, TO}}},
        WaitCase{"wait-any returns the lowest signalled index and takes only that one",
                 [](Handles& h) { return std::vector<HANDLE>{h.AutoEvent(false), h.AutoEvent(true), h.AutoEvent(true)}; },
                 {{{0, 1, 2}, false, W0 + 1}, {{0, 1, 2}, false, W0 + 2}, {{0, 1, 2}, false, TO}}},
        WaitCase{"wait-all takes nothing until all are signalled",
                 [](Handles& h) { return std::vector<HANDLE>{h.AutoEvent(true), h.AutoEvent(false), h.Semaphore(1, 1)}; },
                 {{{0, 1, 2}, true, TO}, {{0}, false, W0}, {{2}, false, W0}}},
        WaitCase{"wait-all takes every object at once",
                 [](Handles& h) { return std::vector<HANDLE>{h.AutoEvent(true), h.ManualEvent(true), h.Semaphore(1, 1)}; },
                 {{{0, 1, 2}, true, W0}, {{0}, false, TO}, {{1}, false, W0}, {{2}, false, TO}}},
        WaitCase{"mutex is signalled for its owner again",
                 [](Handles& h) { return std::vector<HANDLE>{h.Add(CreateMutexW(nullptr, TRUE, nullptr))}; },
                 {{{0}, false, W0}, {{0}, true, W0}}}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return "case" + std::to_string(p.index); });

TEST(Waits, BadArgumentsFail) {
  Handles h;
  HANDLE event = h.ManualEvent(true);
  // Created signalled, so that only its being closed can make a wait on it fail.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // Each row has one thing wrong. The count of 0 comes with a good handle, and the 65 handles, one
  // over MAXIMUM_WAIT_OBJECTS, are a wait-any, so that the limit is what fails and not the
  // repeated handle. The row with event first shows that one signalled object does not save a wait
  // that also names a closed handle.
  struct Bad {
    std::vector<HANDLE> handles;
    DWORD count;
    BOOL waitAll;
    DWORD error;
  } cases[] = {
      {{nullptr}, 1, FALSE, ERROR_INVALID_HANDLE},
      {{INVALID_HANDLE_VALUE}, 1, FALSE, ERROR_INVALID_HANDLE},
      {{closed}, 1, FALSE, ERROR_INVALID_HANDLE},
      {{event, closed}, 2, FALSE, ERROR_INVALID_HANDLE},
      {{event}, 0, FALSE, ERROR_INVALID_PARAMETER},
      {std::vector<HANDLE>(65, event), 65, FALSE, ERROR_INVALID_PARAMETER},
      {{event, event}, 2, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    // Cleared so that an error left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.waitAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same handle twice is fine for wait-any.
  HANDLE twice[] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Waits, SemaphoreReleaseReportsAndLimits) {
  Handles h;
  HANDLE s = h.Semaphore(1, 3);
  LONG previous = -1;
  // Raises the count from 1 to its maximum of 3; previous gets the count before the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  SetLastError(0);
  // 3 + 1 would pass the maximum, so the release is refused as a whole.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, 1);  // untouched by the failure
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Exactly three waits succeed, so the two refused releases added nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  // A negative count, a count above the maximum, and a maximum of zero.
  for (auto [count, max] : {std::pair{-1, 1}, {2, 1}, {0, 0}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, count, max, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// Returns while still owning the mutex, which is what abandons it. The exit code tells the test
// whether the mutex was taken: 0 for yes, 1 for no.
DWORD TakeMutexAndEnd(LPVOID mutex) { return WaitForSingleObject(static_cast<HANDLE>(mutex), 0) == WAIT_OBJECT_0 ? 0 : 1; }

TEST(Waits, MutexOwnershipRecursionAndAbandonment) {
  Handles h;
  HANDLE mutex = h.Add(CreateMutexW(nullptr, FALSE, nullptr));
  // The owner may take the mutex again without blocking, but each wait needs its own release: two
  // waits, two releases, and the third release fails.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A thread that ends while owning the mutex abandons it; the next waiter is told once.
  HANDLE thread = h.Add(CreateThread(nullptr, 0, &TakeMutexAndEnd, mutex, 0, nullptr));
  // The thread's handle is signalled when the thread has ended, so the exit code and the mutex are
  // looked at only after that.
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // 99 is neither of the thread's exit codes, so a value that was not written would show.
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  HANDLE event = h.AutoEvent(false);
  HANDLE both[] = {event, mutex};
  // The event at position 0 is not set, so the mutex at position 1 ends the wait: 0x80 + 1 = 0x81.
  // The caller owns the mutex all the same and has to release it.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

// Expects three handles: the mutex, the event that lets the thread end, and the event it sets once
// it owns the mutex. The array is on the test's stack, so the test must not return before the
// thread has finished with it.
DWORD HoldMutexUntilEvent(LPVOID raw) {
  auto* handles = static_cast<HANDLE*>(raw);
  WaitForSingleObject(handles[0], INFINITE);
  SetEvent(handles[2]);
  WaitForSingleObject(handles[1], INFINITE);
  SetLastError(0);
  return 0;
}

TEST(Waits, ReleaseByAnotherThreadFailsAndWaitAllWithAbandonedMutex) {
  Handles h;
  HANDLE handles[3] = {h.Add(CreateMutexW(nullptr, FALSE, nullptr)), h.AutoEvent(false), h.AutoEvent(false)};
  HANDLE thread = h.Add(CreateThread(nullptr, 0, &HoldMutexUntilEvent, handles, 0, nullptr));
  ASSERT_EQ(WaitForSingleObject(handles[2], INFINITE), WAIT_OBJECT_0);  // the thread owns the mutex
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(handles[0]));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // Owned by the other thread, the mutex is not signalled for this one.
  EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_TIMEOUT);
  SetEvent(handles[1]);
  HANDLE all[] = {thread, handles[0]};
  // Ends only when the thread has ended and its mutex can be taken, both in one step. The thread
  // counts as plainly signalled, so the result carries the index of the abandoned mutex, 1.
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, INFINITE), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(handles[0]));
}

TEST(Waits, TimeOutsRunOnTheVirtualClock) {
  platform::clock::VirtualClock::Options options;
  // Lets the clock jump to the next deadline once its threads are idle, so nobody has to advance
  // it.
  options.runUntilIdle = true;
  platform::clock::VirtualClock clock(options);
  // Declared after the clock, so the handles are closed while the clock still exists.
  Handles h;
  HANDLE event = h.AutoEvent(false);
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64(), start + 5000);
  HANDLE two[] = {event, h.Semaphore(0, 1)};
  // Neither object is signalled, so the whole 600000 ms pass on top of the first 5000.
  EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 600 * 1000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64(), start + 5000 + 600 * 1000);
}

// Passed to the thread by address, so it must live until the thread has read both fields.
struct DelayedSet {
  HANDLE event;
  DWORD delay;
};

DWORD SetAfterDelay(LPVOID raw) {
  auto* d = static_cast<DelayedSet*>(raw);
  Sleep(d->delay);
  SetEvent(d->event);
  return 0;
}

TEST(Waits, RunUntilIdleJumpsToAPlatformThreadsDeadline) {
  platform::clock::VirtualClock::Options options;
  options.runUntilIdle = true;
  platform::clock::VirtualClock clock(options);
  Handles h;
  DelayedSet d{h.AutoEvent(false), 600 * 1000};
  ULONGLONG start = GetTickCount64();
  HANDLE thread = h.Add(CreateThread(nullptr, 0, &SetAfterDelay, &d, 0, nullptr));
  // This wait has no deadline, so the only one the clock can jump to is that of the other thread's
  // Sleep.
  EXPECT_EQ(WaitForSingleObject(d.event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount64(), start + 600 * 1000);
  // Keeps d alive until the thread is done with it.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
}

TEST(Waits, ManualAdvanceEndsATimedWaitAtItsDeadline) {
  // Without runUntilIdle the test moves the time itself, through Advance.
  platform::clock::VirtualClock clock;
  Handles h;
  HANDLE event = h.AutoEvent(false);
  // 0xDEAD is no wait result, so a wait that stored nothing would show.
  std::atomic<DWORD> result{0xDEAD};
  std::atomic<ULONGLONG> endedAt{0};
  ULONGLONG start = GetTickCount64();
  std::thread waiter([&] {
    result = WaitForSingleObject(event, 1000);
    endedAt = GetTickCount64();
  });
  while (platform::clock::ParkedThreads() < 1) std::this_thread::yield();
  // First one millisecond short of the deadline, then exactly on it.
  clock.Advance(999);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  EXPECT_EQ(endedAt.load(), start + 1000);
}

TEST(Waits, AWaitingThreadWakesWhenSignalled) {
  Handles h;
  HANDLE event = h.ManualEvent(false);
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
  while (platform::clock::ParkedThreads() < 1) std::this_thread::yield();
  // The wait has no time-out, so only this wake can end it; without it the join would hang.
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

// Stands for an object whose state another process changes: the state is flipped from outside
// the wait lock and the change announced with NotifyChanged.
class CountingLock final : public platform::kernel::SharedStateLock {
 public:
  explicit CountingLock(std::uint64_t order) : order_(order) {}
  // Only counts: depth is how often the lock is held now, taken how often it was locked in all.
  void Lock() override { ++depth; ++taken; }
  void Unlock() override { --depth; }
  std::uint64_t LockOrder() const override { return order_; }
  std::atomic<int> depth{0};
  std::atomic<int> taken{0};

 private:
  std::uint64_t order_;
};

// A latch whose state is under the CountingLock it is given, which must outlive it. It records how
// waits treat it, for the test to check afterwards.
class OutsideLatch final : public platform::kernel::Waitable {
 public:
  explicit OutsideLatch(CountingLock* lock) : lock_(lock) {}
  const char* TypeName() const override { return "OutsideLatch"; }
  platform::kernel::SharedStateLock* SharedLock() const override { return lock_; }
  std::atomic<bool> open{false};
  // Goes false, and stays so, once a check runs while the lock is not held exactly once.
  std::atomic<bool> checkedUnderLock{true};
  std::atomic<int> waitersChanges{0};

 private:
  bool IsSignaled(DWORD) const override {
    if (lock_->depth != 1) const_cast<OutsideLatch*>(this)->checkedUnderLock = false;
    return open;
  }
  // Waiting takes nothing from the latch, so it stays open.
  bool Acquire(DWORD) override { return false; }
  void WaitersChanged(bool) override { ++waitersChanges; }
  CountingLock* lock_;
};

TEST(Waits, ObjectsWithOutsideStateMixWithLocalOnes) {
  CountingLock shared(1);
  Handles h;
  auto latch = std::make_shared<OutsideLatch>(&shared);
  HANDLE objects[] = {h.ManualEvent(true), h.Add(platform::kernel::InsertHandle(latch))};
  // The event is set but the latch is closed. A wait whose time is already up ends before it
  // registers, so waitersChanges stays 0.
  EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, 0), WAIT_TIMEOUT);
  std::thread changer([&] {
    while (platform::clock::ParkedThreads() < 1) std::this_thread::yield();
    // The state must change before the notice, or the woken thread could look too early and park
    // again.
    latch->open = true;  // changed elsewhere ...
    latch->NotifyChanged();  // ... and announced by whoever watches it
  });
  EXPECT_EQ(WaitForMultipleObjects(2, objects, TRUE, INFINITE), WAIT_OBJECT_0);
  changer.join();
  EXPECT_TRUE(latch->checkedUnderLock);
  // Every Lock was matched by an Unlock.
  EXPECT_EQ(shared.depth.load(), 0);
  EXPECT_EQ(latch->waitersChanges.load(), 2);  // the first waiter came and went
}

TEST(Waits, ObjectsUnderOneSharedLockTakeItOnce) {
  CountingLock shared(7);
  Handles h;
  auto a = std::make_shared<OutsideLatch>(&shared);
  auto b = std::make_shared<OutsideLatch>(&shared);
  a->open = true;
  HANDLE objects[] = {h.Add(platform::kernel::InsertHandle(a)), h.Add(platform::kernel::InsertHandle(b))};
  // Only a is open, so the first look ends the wait at position 0.
  EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_OBJECT_0);
  // Both objects name the same lock, and the wait drops the repeat; locking it for each object
  // would give 2.
  EXPECT_EQ(shared.taken.load(), 1);
  EXPECT_TRUE(a->checkedUnderLock && b->checkedUnderLock);
}

}  // namespace
