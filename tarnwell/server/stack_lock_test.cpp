// The hub's lock against the BTU task: a holder that waits for the task to run a call of its, while
// a callback on the task waits for the lock, must not stop both for ever.
#include "tarnwell/server/stack_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell {
namespace {

std::mutex g_lock;
std::vector<std::string> g_order;

void Note(const std::string& what) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_order.push_back(what);
}

TEST(StackLockAndBtuTask, AHolderWaitingForTheTaskGetsItsCallRunWhileACallbackWaitsForTheLock) {
  g_order.clear();
  testing::GkiFixture gki;
  gki.StartTask(btu_wrapper_task, BTU_TASK, "BTU");
  testing::WaitUntilTaskWaits(BTU_TASK);
  {
    CStackLock held("test");
    // A callback on the task that takes the lock: it waits for this thread's hold.
    ASSERT_TRUE(BTU_Post([] {
      CStackLock lock("callback");
      Note("callback");
    }));
    // Queued behind the callback: it runs while the callback waits.
    ASSERT_TRUE(BTU_RunAndWait([] { Note("call"); }));
    Note("released");
  }
  testing::WaitUntilTaskWaits(BTU_TASK);
  EXPECT_EQ(g_order, (std::vector<std::string>{"call", "released", "callback"}));
  // A caller without the lock keeps the mailbox's order.
  g_order.clear();
  ASSERT_TRUE(BTU_Post([] { Note("first"); }));
  ASSERT_TRUE(BTU_RunAndWait([] { Note("second"); }));
  EXPECT_EQ(g_order, (std::vector<std::string>{"first", "second"}));
  gki.StopTask(BTU_TASK);
}

}  // namespace
}  // namespace tarnwell
