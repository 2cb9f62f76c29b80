#include "platform/kernel/execution_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/threads.h"

namespace {

TEST(ExecutionState, LastingStatePerThreadWithPreviousReturned) {
  const DWORD self = GetCurrentThreadId();
  struct StateStep {
    EXECUTION_STATE flags;
    EXECUTION_STATE returned;
    EXECUTION_STATE lasting;
  };
  const StateStep steps[] = {
      {ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS, ES_CONTINUOUS | ES_SYSTEM_REQUIRED},
      // A one-off reset leaves the lasting state.
      {ES_DISPLAY_REQUIRED, ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS | ES_SYSTEM_REQUIRED},
      {ES_CONTINUOUS, ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS},
      {ES_CONTINUOUS, ES_CONTINUOUS, ES_CONTINUOUS},
      // Unknown flags fail and change nothing.
      {ES_CONTINUOUS | 0x100, 0, ES_CONTINUOUS},
  };
  for (const StateStep& s : steps) {
    SCOPED_TRACE(s.flags);
    EXPECT_EQ(SetThreadExecutionState(s.flags), s.returned);
    EXPECT_EQ(platform::testing::ThreadExecutionState(self), s.lasting);
  }
}

TEST(ExecutionState, EachThreadHoldsItsOwn) {
  DWORD other = 0;
  std::thread([&] {
    other = GetCurrentThreadId();
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  }).join();
  EXPECT_EQ(platform::testing::ThreadExecutionState(other), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(platform::testing::ThreadExecutionState(GetCurrentThreadId()), ES_CONTINUOUS);
  EXPECT_EQ(platform::testing::ProcessExecutionState() & ES_SYSTEM_REQUIRED, ES_SYSTEM_REQUIRED);
}

}  // namespace
