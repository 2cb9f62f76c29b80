/*
 * Exercises the thread-message calls through their public entry points: order and filters,
 * quitting, posting across threads, bad arguments, the queue limit and waiting on handles together
 * with the queue. Tests that run on the same thread share that thread's queue, so those that
 * depend on its contents start with Drain. Draining also makes the queue, without which posting to
 * the own thread would fail. Two tests start a second thread to control whether the target has a
 * queue.
 */
#include "platform/user/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"

namespace {

const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// A failed ASSERT leaves this helper but not the test that called it.
void Post(UINT message, WPARAM w = 0) { ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), message, w, 0)); }

// Drops whatever an earlier test left in this thread's queue.
void Drain() {
  // Peeking with PM_REMOVE and no range also takes a pending WM_QUIT, so a quit cannot leak into
  // the next test.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(Messages, OrderFiltersAndRemoval) {
  Drain();
  Post(WM_USER + 1, 1);
  Post(WM_APP, 2);
  Post(WM_USER + 2, 3);
  MSG msg{};
  // A range takes the first message inside it; PM_NOREMOVE leaves it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP + 10, PM_NOREMOVE));
  // WM_USER + 1 is at the front of the queue but below the range, so the peek passes over it.
  EXPECT_EQ(msg.message, WM_APP);
  ASSERT_TRUE(PeekMessageA(&msg, kThreadOnly, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
  // 0, 0 takes all, in the order posted.
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, QuitComesAfterPostedMessagesAndIgnoresTheFilter) {
  Drain();
  // The quit is requested before the post, yet it has to come out after it.
  PostQuitMessage(7);
  Post(WM_USER);
  MSG msg{};
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER);
  // The range covers WM_USER alone, yet WM_QUIT comes through with the exit code in wParam.
  EXPECT_EQ(GetMessageW(&msg, nullptr, WM_USER, WM_USER), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // Taking the quit clears it, so it is reported once.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, PostingNeedsAThreadWithAQueue) {
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  std::atomic<DWORD> id{0};
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread stays blocked on the event while the post is tried, so the failure comes from its
  // missing queue and not from its having ended.
  std::thread noQueue([&] {
    id = GetCurrentThreadId();
    WaitForSingleObject(go, INFINITE);
  });
  while (id == 0) std::this_thread::yield();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  SetEvent(go);
  noQueue.join();
  CloseHandle(go);
}

TEST(Messages, GetMessageWaitsForAnotherThreadsPost) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> id{0};
  std::atomic<UINT> got{0};
  // The start value is neither expected result, so a pump that never stored one would show.
  std::atomic<BOOL> last{-5};
  std::thread pump([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    id = GetCurrentThreadId();
    // The queue exists and the id is stored before this signal; a post made earlier could fail
    // with ERROR_INVALID_THREAD_ID.
    SetEvent(ready);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) got = got + msg.message;
    last = GetMessageW(&msg, nullptr, 0, 0) == -1 ? -1 : 0;
  });
  WaitForSingleObject(ready, INFINITE);
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 1, 0, 0));
  // The first WM_QUIT ends the pump's loop and the second answers its extra GetMessageW call,
  // which would otherwise block forever.
  EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0));
  pump.join();
  // The sum is 0x400 + 0x401 = 0x801, which shows that both messages arrived before the loop
  // ended.
  EXPECT_EQ(got.load(), WM_USER + WM_USER + 1);
  EXPECT_EQ(last.load(), 0);
  CloseHandle(ready);
}

TEST(Messages, BadArguments) {
  MSG msg;
  HWND someWindow = reinterpret_cast<HWND>(std::uintptr_t{0x1234});
  SetLastError(0);
  EXPECT_EQ(GetMessageW(&msg, someWindow, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  // The same bad window gives FALSE here but -1 from GetMessageW.
  EXPECT_FALSE(PeekMessageW(&msg, someWindow, 0, 0, PM_REMOVE));
  EXPECT_FALSE(TranslateMessage(&msg));
}

TEST(Messages, AFullQueueRefusesMorePosts) {
  Drain();
  // Fills the queue to exactly its limit, so the next post is the first one refused.
  for (DWORD i = 0; i < kPostedMessageLimit; ++i) ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, i, 0));
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  Drain();
}

TEST(Messages, MsgWaitForMultipleObjects) {
  Drain();
  // The event resets itself when a wait takes it. That is why the wait after the post reports the
  // queue at index 1 and not the event again.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  platform::clock::VirtualClock::Options options;
  options.runUntilIdle = true;
  // On the virtual clock the 3000 ms pass without real waiting, and the elapsed time can be
  // compared exactly.
  platform::clock::VirtualClock clock(options);
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 3000, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64(), start + 3000);
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  Post(WM_USER);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  // With no handles the queue has index 0. The message still counts as new because waiting does
  // not look at it.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);  // not the kind asked for
  // A message the thread has already looked at is not new input.
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  // The message is still queued, but the peek marked it as seen, so this wait runs out.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
  Drain();
  SetLastError(0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(event);
}

}  // namespace
