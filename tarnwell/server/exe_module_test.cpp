// The idle monitor on the virtual clock: one whole second without a further last release stops
// the stack and ends the server; a client back within the second keeps both; a client arriving
// while the stack stops gets it started again and keeps the server (and its class objects) alive.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/server/exe_module.h"

namespace tarnwell {
namespace {

class ScriptedModule : public CExeModule {
 public:
  ScriptedModule() { ended = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~ScriptedModule() override {
    StopMonitor();  // while this object's overrides still stand
    CloseHandle(ended);
  }

  std::atomic<int> starts{0}, stops{0}, suspends{0}, resumes{0};
  std::atomic<DWORD> stopTick{0}, endTick{0};
  HANDLE ended;
  // Runs inside the stop, while the stack is going down (a client arriving then, say).
  void (*duringStop)(ScriptedModule&) = nullptr;

 protected:
  void StartStack() override { ++starts; }
  void StopStack() override {
    ++stops;
    stopTick = GetTickCount();
    Sleep(20);
    if (duringStop) duringStop(*this);
  }
  void SuspendClassObjects() override { ++suspends; }
  void ResumeClassObjects() override { ++resumes; }
  void EndMessageLoop() override {
    endTick = GetTickCount();
    SetEvent(ended);
  }
};

class IdleMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetRunUntilIdle(true);
    ASSERT_TRUE(module_.StartMonitor());
    EXPECT_EQ(module_.starts, 1);  // the stack starts with the monitor
    start_ = GetTickCount();
  }
  bool Ended(DWORD withinMs = 60000) { return WaitForSingleObject(module_.ended, withinMs) == WAIT_OBJECT_0; }

  platform::testing::TempMachine machine_;
  platform::clock::VirtualClock clock_;
  ScriptedModule module_;
  DWORD start_ = 0;
};

TEST_F(IdleMonitor, LastReleaseEndsTheServerAfterOneQuietSecond) {
  module_.Lock();
  EXPECT_EQ(module_.Unlock(), 0);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(module_.stopTick - start_, 1000u);
  EXPECT_EQ(module_.stops, 1);
  EXPECT_EQ(module_.suspends, 1);
  EXPECT_EQ(module_.resumes, 0);
}

TEST_F(IdleMonitor, AnotherLastReleaseWithinTheSecondStartsTheSecondAgain) {
  module_.Lock();
  module_.Unlock();
  Sleep(600);
  module_.Lock();
  module_.Unlock();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(module_.stopTick - start_, 1600u);
  EXPECT_EQ(module_.stops, 1);
}

TEST_F(IdleMonitor, AClientBackWithinTheSecondKeepsTheStack) {
  module_.Lock();
  module_.Unlock();
  Sleep(500);
  module_.Lock();  // back, and staying
  EXPECT_FALSE(Ended(5000));
  EXPECT_EQ(module_.stops, 0);
  EXPECT_EQ(module_.starts, 1);
  const DWORD left = GetTickCount();
  module_.Unlock();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(module_.stopTick - left, 1000u);
  EXPECT_EQ(module_.stops, 1);
}

TEST_F(IdleMonitor, AClientArrivingWhileTheStackStopsGetsItBackAndKeepsTheServer) {
  module_.duringStop = [](ScriptedModule& m) { m.Lock(); };
  module_.Lock();
  module_.Unlock();
  EXPECT_FALSE(Ended(5000));
  EXPECT_EQ(module_.stops, 1);
  EXPECT_EQ(module_.starts, 2);    // started again for the new client
  EXPECT_EQ(module_.suspends, 0);  // never hidden from new clients
  module_.duringStop = nullptr;
  module_.Unlock();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(module_.stops, 2);
  EXPECT_EQ(module_.suspends, 1);
}

TEST_F(IdleMonitor, AClientArrivingWhileTheClassObjectsAreSuspendedFindsThemResumed) {
  struct Late : ScriptedModule {
    void SuspendClassObjects() override {
      ScriptedModule::SuspendClassObjects();
      if (suspends == 1) Lock();
    }
  };
  // The fixture's module is not used here.
  module_.StopMonitor();
  Late late;
  ASSERT_TRUE(late.StartMonitor());
  late.Lock();
  late.Unlock();
  EXPECT_NE(WaitForSingleObject(late.ended, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(late.suspends, 1);
  EXPECT_EQ(late.resumes, 1);
  EXPECT_EQ(late.starts, 2);
  late.Unlock();
  EXPECT_EQ(WaitForSingleObject(late.ended, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(late.suspends, 2);
}

TEST_F(IdleMonitor, TheStopMessageEndsTheMonitorWithoutAnotherStop) {
  module_.CloseShutdownEvent();
  module_.Lock();
  module_.Unlock();
  EXPECT_FALSE(Ended(5000));
  EXPECT_EQ(module_.stops, 0);
}

}  // namespace
}  // namespace tarnwell
