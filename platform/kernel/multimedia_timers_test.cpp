// One-shot multimedia timers on the virtual clock: each procedure runs once, at its delay, on the
// timer thread; a killed timer never runs; an id fired or unknown is refused.
#include "platform/kernel/multimedia_timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"

namespace {

struct Fired {
  std::mutex lock;
  std::vector<std::pair<DWORD_PTR, std::uint64_t>> calls;  // user value, time
  DWORD thread = 0;
  HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Fired() { CloseHandle(changed); }
};
Fired* g_fired = nullptr;

void RecordFiring(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  {
    std::lock_guard<std::mutex> guard(g_fired->lock);
    g_fired->calls.emplace_back(user, platform::clock::NowMs());
    g_fired->thread = GetCurrentThreadId();
  }
  SetEvent(g_fired->changed);
}

std::size_t FiredCount() {
  std::lock_guard<std::mutex> guard(g_fired->lock);
  return g_fired->calls.size();
}

TEST(MultimediaTimers, OneShotsFireOnceAtTheirDelayOnTheTimerThread) {
  Fired fired;
  g_fired = &fired;
  platform::clock::VirtualClock clock;
  const std::uint64_t start = clock.NowMs();
  const UINT late = timeSetEvent(120000, 10, &RecordFiring, 2, TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  const UINT early = timeSetEvent(40000, 10, &RecordFiring, 1, TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  const UINT killed = timeSetEvent(50000, 10, &RecordFiring, 3, TIME_ONESHOT);
  ASSERT_NE(late, 0u);
  ASSERT_NE(early, 0u);
  ASSERT_NE(killed, 0u);
  EXPECT_NE(late, early);
  EXPECT_EQ(timeKillEvent(killed), TIMERR_NOERROR);
  EXPECT_EQ(timeKillEvent(killed), MMSYSERR_INVALPARAM);

  clock.Advance(39999);
  EXPECT_EQ(FiredCount(), 0u);
  clock.Advance(1);
  ASSERT_EQ(WaitForSingleObject(fired.changed, 1000), WAIT_OBJECT_0);
  clock.Advance(80000);
  while (FiredCount() < 2) ASSERT_EQ(WaitForSingleObject(fired.changed, 1000), WAIT_OBJECT_0);
  clock.Advance(100000);
  {
    std::lock_guard<std::mutex> guard(fired.lock);
    ASSERT_EQ(fired.calls.size(), 2u);  // the killed one never ran
    EXPECT_EQ(fired.calls[0], std::make_pair(DWORD_PTR{1}, start + 40000));
    EXPECT_EQ(fired.calls[1], std::make_pair(DWORD_PTR{2}, start + 120000));
    EXPECT_NE(fired.thread, GetCurrentThreadId());
  }
  // Fired and unknown ids are refused; so are periodic timers and a missing procedure.
  EXPECT_EQ(timeKillEvent(early), MMSYSERR_INVALPARAM);
  EXPECT_EQ(timeKillEvent(0xFFFF0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(timeSetEvent(10, 1, &RecordFiring, 0, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, TIME_ONESHOT), 0u);
  g_fired = nullptr;
}

}  // namespace
