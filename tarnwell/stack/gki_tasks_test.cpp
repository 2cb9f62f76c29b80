#include "tarnwell/stack/gki_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/sync_objects.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell {
namespace {

using testing::Faults;
using testing::NewMessage;
using testing::WaitUntilTaskWaits;

// Commands for the test task, as message events.
constexpr UINT16 kRecord = 0x0101;      // layer_specific: a value to record as "R<value>"
constexpr UINT16 kStartTimer = 0x0102;  // offset: timer, len: ticks, layer_specific: continuous
constexpr UINT16 kStopTimer = 0x0103;   // offset: timer
constexpr UINT16 kWait = 0x0104;        // GKI_wait(len, offset) recorded as "W<result>"
constexpr UINT16 kGate = 0x0105;        // blocks until the test opens the gate

std::mutex g_log_mutex;
std::vector<std::string> g_log;
HANDLE g_progress = nullptr;
HANDLE g_gate = nullptr;

void Log(std::string entry) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.push_back(std::move(entry));
}

// A task that carries out the commands of its mailbox 0 and records what it sees.
void CommandTask(UINT32) {
  for (;;) {
    const UINT16 events = GKI_wait(0xFFFF, 0);
    for (UINT8 n = 0; n < GKI_NUM_TIMERS; ++n)
      if (events & (TIMER_0_EVT_MASK << n)) Log("T" + std::to_string(n));
    if (events & 0x7F00) Log("E" + std::to_string(events & 0x7F00));
    if (events & TASK_MBOX_0_EVT_MASK) {
      while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(0))) {
        switch (p_msg->event) {
          case kRecord:
            Log("R" + std::to_string(p_msg->layer_specific));
            break;
          case kStartTimer:
            GKI_start_timer(static_cast<UINT8>(p_msg->offset), p_msg->len, p_msg->layer_specific != 0);
            break;
          case kStopTimer:
            GKI_stop_timer(static_cast<UINT8>(p_msg->offset));
            break;
          case kWait:
            Log("W" + std::to_string(GKI_wait(p_msg->len, p_msg->offset)));
            break;
          case kGate:
            WaitForSingleObject(g_gate, INFINITE);
            break;
          default:
            break;
        }
        GKI_freebuf(p_msg);
      }
    }
    SetEvent(g_progress);
    if (events & EVENT_MASK_SHUTDOWN) return;
  }
}

class GkiTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_progress = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    gki_.StartTask(CommandTask, BTU_TASK, "TEST");
  }
  void TearDown() override {
    gki_.StopTask(BTU_TASK);
    CloseHandle(g_progress);
    CloseHandle(g_gate);
  }

  static void Send(UINT16 command, UINT16 a = 0, UINT16 b = 0, UINT16 c = 0) {
    BT_HDR* p_msg = NewMessage(command);
    p_msg->offset = a;
    p_msg->len = b;
    p_msg->layer_specific = c;
    GKI_send_msg(BTU_TASK, 0, p_msg);
  }

  // Waits until the task has recorded at least count entries, then returns the log.
  static std::vector<std::string> LogOnceAtLeast(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        if (g_log.size() >= count) return g_log;
      }
      if (WaitForSingleObject(g_progress, 10000) != WAIT_OBJECT_0) break;
    }
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_log;
  }

  // Sends a probe through the mailbox and waits until the task has recorded it: everything the
  // task was due to see before the probe has then been seen.
  static std::vector<std::string> Settle() {
    static UINT16 probe = 1000;
    std::size_t size;
    {
      std::lock_guard<std::mutex> lock(g_log_mutex);
      size = g_log.size();
    }
    Send(kRecord, 0, 0, ++probe);
    for (int i = 0; i < 1000; ++i) {
      auto log = LogOnceAtLeast(size + 1);
      if (!log.empty() && log.back() == "R" + std::to_string(probe)) {
        log.pop_back();
        return log;
      }
      size = log.size() + 1;
    }
    ADD_FAILURE() << "probe never seen";
    return {};
  }

  testing::GkiFixture gki_;
};

TEST_F(GkiTasks, MailboxDeliversInOrderAndMessagesSentWhileBusyAreNotMissed) {
  Send(kGate);
  // The task is now busy behind the gate; these wait in the mailbox.
  for (UINT16 v = 1; v <= 5; ++v) Send(kRecord, 0, 0, v);
  SetEvent(g_gate);
  EXPECT_EQ(LogOnceAtLeast(5), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5"}));
  EXPECT_TRUE(Faults().empty());
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0);
}

TEST_F(GkiTasks, UndeliverableMessagesAreLoggedAndFreed) {
  struct Case {
    UINT8 task;
    UINT8 mbox;
  };
  const Case cases[] = {{0, 0}, {2, 0}, {BTU_TASK, 4}, {255, 0}};
  for (const Case& c : cases) {
    GKI_send_msg(c.task, c.mbox, NewMessage(kRecord));
    EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0) << int(c.task) << "/" << int(c.mbox);
  }
  EXPECT_EQ(Faults(), std::vector<std::string>(4, "-5:Sending to unknown dest"));
}

TEST_F(GkiTasks, CorruptedAndLinkedMessagesAreLoggedAndLeftAlone) {
  BT_HDR* corrupted = NewMessage(kRecord, 40);
  reinterpret_cast<BYTE*>(corrupted)[48] = 0;
  GKI_send_msg(BTU_TASK, 0, corrupted);

  GKI_QUEUE q;
  BT_HDR* linked = NewMessage(kRecord);
  GKI_enqueue(&q, linked);
  GKI_send_msg(BTU_TASK, 0, linked);

  EXPECT_EQ(Faults(), (std::vector<std::string>{"-1:Send - Buffer corrupted", "-6:Send - buffer linked"}));
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 2);
  EXPECT_EQ(Settle(), std::vector<std::string>{});
  EXPECT_EQ(GKI_dequeue(&q), linked);
  GKI_freebuf(linked);
}

TEST_F(GkiTasks, WaitWithATimeoutReturnsZeroWhenItsTicksRunOut) {
  Send(kWait, 3, TASK_MBOX_1_EVT_MASK);
  WaitUntilTaskWaits(BTU_TASK);
  GKI_timer_tick();
  GKI_timer_tick();
  EXPECT_EQ(WaitForSingleObject(g_progress, 0), WAIT_TIMEOUT);
  GKI_timer_tick();
  EXPECT_EQ(LogOnceAtLeast(1), std::vector<std::string>{"W0"});
}

TEST_F(GkiTasks, WaitReturnsTheAwaitedBitsAndClearsOnlyThose) {
  Send(kWait, 0, TASK_MBOX_1_EVT_MASK | 0x0200);
  WaitUntilTaskWaits(BTU_TASK);
  GKI_send_event(BTU_TASK, 0x0600);
  // 0x0400 stays set and comes with the next wait of the task's loop.
  EXPECT_EQ(LogOnceAtLeast(2), (std::vector<std::string>{"W512", "E1024"}));
  EXPECT_EQ(GKI_send_event(2, 1), 1);
  EXPECT_EQ(GKI_send_event(BTU_TASK, 0), 0);
}

TEST_F(GkiTasks, OneShotTimersFireOnceAndContinuousOnesEveryPeriod) {
  struct Case {
    UINT16 ticks;
    bool continuous;
    int ticks_run;
    std::vector<std::string> fired;
  };
  const std::vector<Case> cases = {
      {1, false, 4, {"T2"}},
      {0, false, 3, {"T2"}},  // 0 ticks counts as 1
      {1, true, 3, {"T2", "T2", "T2"}},
      {2, true, 5, {"T2", "T2"}},
      {3, false, 2, {}},
  };
  for (const Case& c : cases) {
    Send(kStartTimer, 2, c.ticks, c.continuous ? 1 : 0);
    Settle();
    {
      std::lock_guard<std::mutex> lock(g_log_mutex);
      g_log.clear();
    }
    std::vector<std::string> seen;
    for (int t = 0; t < c.ticks_run; ++t) {
      GKI_timer_tick();
      for (auto& e : Settle()) seen.push_back(e);
      std::lock_guard<std::mutex> lock(g_log_mutex);
      g_log.clear();
    }
    EXPECT_EQ(seen, c.fired) << c.ticks << (c.continuous ? " continuous" : " one-shot");
    Send(kStopTimer, 2);
    Settle();
  }
}

TEST_F(GkiTasks, BadTaskIdsAreRefused) {
  EXPECT_EQ(GKI_create_task(CommandTask, 2, "X", nullptr, 0), 1);
  EXPECT_EQ(GKI_read_mbox(4), nullptr);
  EXPECT_EQ(GKI_read_mbox(0), nullptr);  // the test thread counts as task 0, whose mailbox is empty
  EXPECT_EQ(GKI_get_taskid(), 0);
  EXPECT_TRUE(Faults().empty());
}

TEST(GkiTicks, TickCounterStartsFromTheClockAndCountsTicksUntilShutdown) {
  UINT32 start;
  {
    testing::GkiFixture gki;
    start = GKI_get_tick_count();
    EXPECT_EQ(start, GetTickCount());
    GKI_timer_tick();
    GKI_timer_tick();
    EXPECT_EQ(GKI_get_tick_count(), start + 2);
  }
  GKI_timer_tick();
  EXPECT_EQ(GKI_get_tick_count(), start + 2);
}

// A task whose slot is reset while it sleeps in GKI_delay ends there.
HANDLE g_delaying = nullptr;
std::atomic<bool> g_after_delay{false};
void DelayTask(UINT32) {
  SetEvent(g_delaying);
  GKI_delay(1000);
  g_after_delay = true;
}

TEST(GkiDelay, ATaskMarkedDeadMeanwhileEndsItsThread) {
  testing::GkiFixture gki;
  g_delaying = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_after_delay = false;
  gki.StartTask(DelayTask, BTU_TASK, "DELAY");
  ASSERT_EQ(WaitForSingleObject(g_delaying, 10000), WAIT_OBJECT_0);
  GKI_init();  // a new start: every task dead
  EXPECT_TRUE(GKI_wait_task_end(BTU_TASK, 10000));
  EXPECT_FALSE(g_after_delay);
  CloseHandle(g_delaying);
}

void ReturningTask(UINT32) {}

TEST(GkiTaskEnd, ATaskWhoseFunctionReturnedIsNoLongerAlive) {
  testing::GkiFixture gki;
  gki.StartTask(ReturningTask, BTU_TASK, "SHORT");
  ASSERT_TRUE(GKI_wait_task_end(BTU_TASK, 10000));
  EXPECT_FALSE(GKI_task_alive(BTU_TASK));
  // A message for it is refused and freed rather than left in a mailbox nobody reads.
  GKI_send_msg(BTU_TASK, 0, NewMessage(kRecord));
  EXPECT_EQ(Faults(), std::vector<std::string>{"-5:Sending to unknown dest"});
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0);
  // Created again, it lives again.
  g_delaying = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  gki.StartTask(DelayTask, BTU_TASK, "DELAY");
  ASSERT_EQ(WaitForSingleObject(g_delaying, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GKI_task_alive(BTU_TASK));
  GKI_init();
  EXPECT_TRUE(GKI_wait_task_end(BTU_TASK, 10000));
  CloseHandle(g_delaying);
}

}  // namespace
}  // namespace tarnwell
