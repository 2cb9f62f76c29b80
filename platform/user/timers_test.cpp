#include "platform/user/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/user/messages.h"

namespace {

using platform::clock::VirtualClock;

std::atomic<int> g_fired{0};
std::atomic<UINT_PTR> g_firedId{0};
void CountingProc(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER) ++g_fired;
  g_firedId = id;
}

void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Takes every message there is now, dispatching each; returns how many were WM_TIMER.
int Pump() {
  int timers = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_TIMER) ++timers;
    DispatchMessageW(&msg);
  }
  return timers;
}

TEST(ThreadTimers, FireOnlyWhilePumpingAndNeverPileUp) {
  Drain();
  VirtualClock clock;
  g_fired = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 100, &CountingProc);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(Pump(), 0);  // not due yet
  clock.Advance(1000);   // ten periods pass without anyone looking
  EXPECT_EQ(g_fired.load(), 0);
  EXPECT_EQ(Pump(), 1);  // one WM_TIMER, not ten
  EXPECT_EQ(g_fired.load(), 1);
  EXPECT_EQ(g_firedId.load(), id);
  EXPECT_EQ(Pump(), 0);
  clock.Advance(99);
  EXPECT_EQ(Pump(), 0);
  clock.Advance(1);
  EXPECT_EQ(Pump(), 1);  // due again one period after it was taken
  EXPECT_TRUE(KillTimer(nullptr, id));
  clock.Advance(1000);
  EXPECT_EQ(Pump(), 0);
  SetLastError(0);
  EXPECT_FALSE(KillTimer(nullptr, id));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ThreadTimers, MadeOnlyWhenTheQueueIsOtherwiseEmpty) {
  Drain();
  VirtualClock clock;
  UINT_PTR id = SetTimer(nullptr, 0, 50, nullptr);
  clock.Advance(50);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  PostQuitMessage(0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  // PM_NOREMOVE shows the timer without resetting it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, id);
  EXPECT_EQ(msg.lParam, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // A filter that leaves WM_TIMER out does not see it.
  clock.Advance(50);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
  KillTimer(nullptr, id);
}

TEST(ThreadTimers, BelongToTheirThread) {
  Drain();
  VirtualClock clock;
  g_fired = 0;
  UINT_PTR id = SetTimer(nullptr, 0, 10, &CountingProc);
  clock.Advance(10);
  std::atomic<int> seenElsewhere{-1};
  std::atomic<BOOL> killedElsewhere{-1};
  std::thread other([&] {
    seenElsewhere = Pump();
    killedElsewhere = KillTimer(nullptr, id);
  });
  other.join();
  EXPECT_EQ(seenElsewhere.load(), 0);
  EXPECT_EQ(killedElsewhere.load(), FALSE);
  EXPECT_EQ(Pump(), 1);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST(ThreadTimers, SettingAnExistingIdResetsIt) {
  Drain();
  VirtualClock clock;
  UINT_PTR id = SetTimer(nullptr, 0, 100, nullptr);
  clock.Advance(60);
  EXPECT_EQ(SetTimer(nullptr, id, 100, nullptr), id);
  clock.Advance(60);
  EXPECT_EQ(Pump(), 0);  // restarted: due 100 after the reset
  clock.Advance(40);
  EXPECT_EQ(Pump(), 1);
  UINT_PTR other = SetTimer(nullptr, 0x12345, 1, nullptr);  // an unknown id gives a new timer
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, id);
  clock.Advance(USER_TIMER_MINIMUM - 1);
  EXPECT_EQ(Pump(), 0);  // the period is at least USER_TIMER_MINIMUM
  clock.Advance(1);
  EXPECT_EQ(Pump(), 1);
  KillTimer(nullptr, id);
  KillTimer(nullptr, other);
  SetLastError(0);
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(std::uintptr_t{0x40}), 1, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(ThreadTimers, DispatchCallsOnlyTheThreadsOwnTimerProcedure) {
  Drain();
  g_fired = 0;
  MSG forged{nullptr, WM_TIMER, 0x4242, reinterpret_cast<LPARAM>(&CountingProc), 0, {0, 0}};
  DispatchMessageW(&forged);
  EXPECT_EQ(g_fired.load(), 0);
  UINT_PTR id = SetTimer(nullptr, 0, 100, &CountingProc);
  MSG real{nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(&CountingProc), 0, {0, 0}};
  DispatchMessageA(&real);
  EXPECT_EQ(g_fired.load(), 1);
  KillTimer(nullptr, id);
}

// A message loop driven by a one-second thread timer, as a server's main thread runs one.
struct Loop {
  int ticks = 0;
  static Loop* current;
  static void Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (++current->ticks == 600) PostQuitMessage(0);
  }
};
Loop* Loop::current = nullptr;

DWORD RunLoop(LPVOID raw) {
  Loop::current = static_cast<Loop*>(raw);
  UINT_PTR id = SetTimer(nullptr, 0, 1000, &Loop::Tick);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  KillTimer(nullptr, id);
  return static_cast<DWORD>(msg.wParam);
}

TEST(ThreadTimers, RunUntilIdleDrivesAMessageLoopThroughTenMinutesAtOnce) {
  VirtualClock::Options options;
  options.runUntilIdle = true;
  VirtualClock clock(options);
  Loop loop;
  ULONGLONG start = GetTickCount64();
  HANDLE thread = CreateThread(nullptr, 0, &RunLoop, &loop, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(loop.ticks, 600);
  EXPECT_EQ(GetTickCount64(), start + 600 * 1000);
  CloseHandle(thread);
}

}  // namespace
