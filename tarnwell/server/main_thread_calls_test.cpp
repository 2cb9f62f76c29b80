// Calls handed to the main thread: an automation method that holds the code semaphore and hands a
// stack start or stop to the main thread must get there while the main thread itself waits for the
// semaphore (the default-printer check takes it before reconfiguring the services).
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/testing/temp_machine.h"
#include "platform/user/messages.h"
#include "tarnwell/server/main_thread_calls.h"
#include "tarnwell/server/my_exe_module.h"

namespace tarnwell {
namespace {

// Virtual milliseconds: long enough for anything that is not stuck.
constexpr DWORD kDeadlineMs = 60000;

struct HandOver {
  HANDLE mainReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE semaphoreTaken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> ran{false};
  std::atomic<bool> result{false};
  std::atomic<bool> holdsAgain{false};
  ~HandOver() {
    CloseHandle(mainReady);
    CloseHandle(semaphoreTaken);
    CloseHandle(returned);
  }
};

// The main thread: once the method has the semaphore, the printer check's wait for it, then the
// message loop that runs handed-over calls until WM_QUIT.
DWORD MainThread(LPVOID context) {
  auto* handOver = static_cast<HandOver*>(context);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetMainThread(GetCurrentThreadId());
  SetEvent(handOver->mainReady);
  WaitForSingleObject(handOver->semaphoreTaken, INFINITE);
  CMyExeModule::WaitCodeSemaphore();
  CMyExeModule::ReleaseCodeSemaphore();
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) RunMainThreadCall(msg);
  EndMainThreadCalls();
  return 0;
}

// An automation method: holds the semaphore from start to end and hands a stack start over.
DWORD AutomationMethod(LPVOID context) {
  auto* handOver = static_cast<HandOver*>(context);
  CMyExeModule::WaitCodeSemaphore();
  SetEvent(handOver->semaphoreTaken);
  handOver->result = RunOnMainThread([handOver] { handOver->ran = true; });
  handOver->holdsAgain = CMyExeModule::HoldsCodeSemaphore();
  CMyExeModule::ReleaseCodeSemaphore();
  SetEvent(handOver->returned);
  return 0;
}

TEST(MainThreadCalls, AHandOverByTheSemaphoresHolderRunsWhileTheMainThreadWaitsForTheSemaphore) {
  platform::testing::TempMachine machine;
  platform::clock::VirtualClock clock;
  clock.SetRunUntilIdle(true);
  CMyExeModule module;
  HandOver handOver;
  DWORD mainId = 0;
  HANDLE main = CreateThread(nullptr, 0, MainThread, &handOver, 0, &mainId);
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(WaitForSingleObject(handOver.mainReady, kDeadlineMs), WAIT_OBJECT_0);
  HANDLE method = CreateThread(nullptr, 0, AutomationMethod, &handOver, 0, nullptr);
  ASSERT_NE(method, nullptr);

  const bool cameBack = WaitForSingleObject(handOver.returned, kDeadlineMs) == WAIT_OBJECT_0;
  EXPECT_TRUE(cameBack) << "the method and the main thread wait for each other";
  if (!cameBack) {
    // Let the main thread through so that both threads end.
    CMyExeModule::ReleaseCodeSemaphore();
    WaitForSingleObject(handOver.returned, INFINITE);
  }
  EXPECT_TRUE(handOver.result);
  EXPECT_TRUE(handOver.ran);
  EXPECT_TRUE(handOver.holdsAgain) << "the method holds the semaphore again after the hand-over";

  PostThreadMessageA(mainId, WM_QUIT, 0, 0);
  EXPECT_EQ(WaitForSingleObject(main, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(method, kDeadlineMs), WAIT_OBJECT_0);
  CloseHandle(main);
  CloseHandle(method);
  SetMainThread(0);
  // Nobody holds the semaphore now.
  CMyExeModule::WaitCodeSemaphore();
  EXPECT_TRUE(CMyExeModule::HoldsCodeSemaphore());
  CMyExeModule::ReleaseCodeSemaphore();
  EXPECT_FALSE(CMyExeModule::HoldsCodeSemaphore());
}

}  // namespace
}  // namespace tarnwell
