/*
 * Drives a running BTU task with messages and timer ticks and checks what its handlers saw, and in
 * which order. Handlers and callbacks append short texts to g_seen on the task's thread; the tests
 * wait until the task is idle again and compare the whole list. BtuTask starts and stops the task
 * around each test, while BtuTrace leaves that to the test and captures the debugger output
 * instead. Most checks therefore depend on waiting for the task before reading the results.
 */
#include "tarnwell/stack/btu.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/debug_output.h"
#include "platform/kernel/threads.h"
#include "platform/testing/temp_machine.h"
#include "platform/user/messages.h"
#include "platform/user/timers.h"
#include "tarnwell/stack/bta_sys.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/test_support.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

using testing::Faults;
using testing::NewMessage;

// What the handlers and callbacks of a test saw, in order.
std::mutex g_mutex;
// Filled on the BTU task and read on the test's thread, hence the mutex. An entry names the
// handler and its event or timer, such as "A:3401" or "cb2".
std::vector<std::string> g_seen;

void Seen(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_seen.push_back(what);
}

std::string Hex(UINT16 v) {
  // Four digits and the terminator need five bytes, so any UINT16 fits.
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

void HandlerA(BT_HDR* p_msg) {
  Seen("A:" + Hex(p_msg->event));
  GKI_freebuf(p_msg);
}
void HandlerB(BT_HDR* p_msg) {
  Seen("B:" + Hex(p_msg->event));
  GKI_freebuf(p_msg);
}
void HandlerC(BT_HDR* p_msg) {
  Seen("C:" + Hex(p_msg->event));
  GKI_freebuf(p_msg);
}

GKI_TIMER_ENTRY g_entries[4];
// The name is the entry's index in g_entries, so &g_entries[2] gives "2". Only entries of that
// array may be passed.
std::string EntryName(GKI_TIMER_ENTRY* p_tle) { return std::string(1, static_cast<char>('0' + (p_tle - g_entries))); }
void TimerCallback(GKI_TIMER_ENTRY* p_tle) { Seen("cb" + EntryName(p_tle)); }
void AppTimerCallback(GKI_TIMER_ENTRY* p_tle) { Seen("app" + EntryName(p_tle)); }

// Unlike the mailbox 0 handlers it does not free the message. It returns TRUE, and the tests that
// check for zero buffers in use confirm that the message is released afterwards.
BOOLEAN BtaHandler(BT_HDR* p_msg) {
  Seen("bta:" + Hex(p_msg->event));
  return TRUE;
}

// Runs code on the BTU task: messages of class 0x3100 carry a function to call.
constexpr UINT16 kRunClass = 0x3100;
using Job = void (*)();
// Handed over without a lock: it is set before the message is sent and cleared only once the task
// waits again.
Job g_job = nullptr;
void RunHandler(BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
  // A null job is allowed; the message then only serves to get the task through its earlier work.
  if (Job job = g_job) job();
  Seen("ran");
}

class BtuTask : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    // The entries are globals shared by the tests, so parameters and ticks left by an earlier test
    // must be wiped.
    for (auto& e : g_entries) {
      e = GKI_TIMER_ENTRY{};
      GKI_init_timer_entry(&e);
    }
    gki_.StartTask(btu_wrapper_task, BTU_TASK, "BTU");
    // The task has finished its start (which clears the registrations) once it waits.
    testing::WaitUntilTaskWaits(BTU_TASK);
  }
  void TearDown() override { gki_.StopTask(BTU_TASK); }

  // Returns before the message is handled; a test has to wait for the task before it looks at
  // g_seen.
  static void Send(UINT16 event, UINT8 mbox = 0) { GKI_send_msg(BTU_TASK, mbox, NewMessage(event)); }

  // Runs a job on the BTU task; returns once the task has handled everything and waits again.
  static void RunOnBtu(Job job) {
    // The test must have registered RunHandler for kRunClass. Otherwise the message is freed, or
    // goes to another handler, and the job does not run.
    g_job = job;
    Send(kRunClass);
    testing::WaitUntilTaskWaits(BTU_TASK);
    g_job = nullptr;
  }

  // One GKI tick, handled to the end by the BTU task (it starts its timer 0 at one tick, so
  // every tick wakes it).
  static void Tick() {
    GKI_timer_tick();
    testing::WaitUntilTaskWaits(BTU_TASK);
  }

  // Drops the "ran" marks of RunHandler, so that expected lists hold only what the test is about.
  // It returns a copy, which can be compared after the mutex is released.
  static std::vector<std::string> SeenWithoutRuns() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    for (const auto& s : g_seen)
      if (s != "ran") out.push_back(s);
    return out;
  }

  testing::GkiFixture gki_;
};

TEST_F(BtuTask, MailboxZeroMessagesGoToTheLayerOfTheirEventClass) {
  BTU_RegisterEventHandler(0x3400, HandlerA);
  BTU_RegisterEventHandler(0x3500, HandlerB);
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  // Of the fifteen events only 0x3401, 0x3502 and 0x3400 have a handler. The others cover the
  // remaining paths: classes without work, with low bytes zero and not, the three OBEX classes,
  // which are freed because no layer is installed here, and classes nobody registered.
  const UINT16 events[] = {0x3401, 0x1000, 0x10FF, 0x1105, 0x1200, 0x1600, 0x1900, 0x1701,
                           0x1801, 0x3302, 0x3502, 0x2000, 0x3600, 0x0001, 0x3400};
  for (UINT16 event : events) Send(event);
  RunOnBtu(nullptr);
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"A:3401", "B:3502", "A:3400"}));
  // Every message was freed, by its handler or by the task.
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) EXPECT_EQ(GKI_get_pool_info(id).cur_cnt, 0);
  EXPECT_TRUE(Faults().empty());
}

TEST_F(BtuTask, EventHandlerSlotsAreThreeAndCanBeReplacedAndFreed) {
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  BTU_RegisterEventHandler(0x3400, HandlerA);
  BTU_RegisterEventHandler(0x3500, HandlerB);
  BTU_RegisterEventHandler(0x3700, HandlerC);  // no slot left: refused
  BTU_RegisterEventHandler(0x3400, HandlerC);  // replaces A
  // No entry appears for 0x3700, as its registration was refused. 0x3401 must show up as "C:3401",
  // which proves that the replacement worked with every slot in use.
  Send(0x3700);
  Send(0x3401);
  RunOnBtu(nullptr);
  BTU_DeregisterEventHandler(0x3500);
  BTU_RegisterEventHandler(0x3700, HandlerA);  // takes the freed slot
  // The class was just deregistered, so this message is freed without an entry, while 0x3701 now
  // reaches HandlerA.
  Send(0x3501);
  Send(0x3701);
  RunOnBtu(nullptr);
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"C:3401", "A:3701"}));
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0);
}

// The three engines' classes fill the slots; work carried to the task still runs, as it needs none.
TEST_F(BtuTask, CarriedCallsRunWhileTheEnginesHoldEveryHandlerSlot) {
  // This class goes to HandlerA here instead of RunHandler, so RunOnBtu cannot be used in this
  // test.
  BTU_RegisterEventHandler(0x3100, HandlerA);
  BTU_RegisterEventHandler(0x3400, HandlerB);
  BTU_RegisterEventHandler(0x3500, HandlerC);
  EXPECT_TRUE(BTU_RunAndWait([] { Seen("carried"); }));
  Send(0x3101);
  Send(0x3401);
  Send(0x3501);
  // Carried calls use mailbox 0 like the three messages before it, so once this one has run those
  // have been handled too.
  EXPECT_TRUE(BTU_RunAndWait([] { Seen("after"); }));
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"carried", "A:3101", "B:3401", "C:3501", "after"}));
}

TEST_F(BtuTask, CallbackTimersDueAtTheSameTickRunInListOrder) {
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  for (int i = 0; i < 3; ++i) g_entries[i].param = reinterpret_cast<UINT_PTR>(&TimerCallback);
  // Entry 2 is due at the first tick. Entries 0 and 1 are both due at the second and fire in the
  // order they were started. The third tick adds nothing, since an expired timer does not repeat.
  BTU_StartTimer(&g_entries[0], BTU_TTYPE_CALLBACK, 2);
  BTU_StartTimer(&g_entries[1], BTU_TTYPE_CALLBACK, 2);
  BTU_StartTimer(&g_entries[2], BTU_TTYPE_CALLBACK, 1);
  BTU_StartTimer(&g_entries[3], 5, 1);  // a type of the layers without work here: nothing
  Tick();
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"cb2"}));
  Tick();
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"cb2", "cb0", "cb1"}));
  Tick();
  EXPECT_EQ(SeenWithoutRuns().size(), 3u);
}

TEST_F(BtuTask, StoppedAndRestartedTimersFireOnlyAtTheirLastTime) {
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  g_entries[0].param = reinterpret_cast<UINT_PTR>(&TimerCallback);
  g_entries[1].param = reinterpret_cast<UINT_PTR>(&TimerCallback);
  BTU_StartTimer(&g_entries[0], BTU_TTYPE_CALLBACK, 1);
  BTU_StartTimer(&g_entries[1], BTU_TTYPE_CALLBACK, 1);
  BTU_StopTimer(&g_entries[0]);
  BTU_StartTimer(&g_entries[1], BTU_TTYPE_CALLBACK, 3);  // restarted: only the new time counts
  // Entry 1 fires once, at the third tick. Its first time would have added a "cb1" at tick one,
  // and a failed stop would have added a "cb0"; the fourth tick shows that nothing follows.
  for (int i = 0; i < 4; ++i) Tick();
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"cb1"}));
}

TEST_F(BtuTask, ApplicationTimersHaveThreeSlots) {
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  // Types 0x46 and 0x10 have no case of their own in DispatchTimer, so expiry goes to the slot
  // lookup and the registered callback.
  EXPECT_EQ(BTU_StartAppTimer(&g_entries[0], 0x46, 1, AppTimerCallback), 0);
  EXPECT_EQ(BTU_StartAppTimer(&g_entries[1], 0x10, 2, AppTimerCallback), 1);
  EXPECT_EQ(BTU_StartAppTimer(&g_entries[2], 0x10, 2, AppTimerCallback), 2);
  // The refused entry is not put on the timer list either, which is why no "app3" follows at the
  // ticks below.
  EXPECT_EQ(BTU_StartAppTimer(&g_entries[3], 0x10, 1, AppTimerCallback), BTU_APP_TIMER_NO_SLOT);
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"app0", "app1", "app2"}));

  // An entry that keeps its slot is restarted; a stopped one frees its slot for another.
  EXPECT_EQ(BTU_StartAppTimer(&g_entries[1], 0x10, 1, AppTimerCallback), 1);
  // Entry 0 expired long ago but still holds slot 0. Only this stop frees it, so entry 3 is given
  // 0 next.
  BTU_StopAppTimer(&g_entries[0]);
  EXPECT_EQ(BTU_StartAppTimer(&g_entries[3], 0x10, 2, AppTimerCallback), 0);
  for (int i = 0; i < 2; ++i) Tick();
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"app0", "app1", "app2", "app1", "app3"}));
}

GKI_TIMER_ENTRY g_bta_entry;
// The high byte of 0x0512 is 5, the subsystem the test registers; the timer is due after 4 ticks.
void StartBtaTimer() { bta_sys_start_timer(&g_bta_entry, 0x0512, 4); }
void StopBtaTimer() { bta_sys_stop_timer(&g_bta_entry); }

TEST_F(BtuTask, ProtocolTimersRaiseTheirEventAsAMessageToMailboxTwo) {
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  const BTA_SYS_REG reg{BtaHandler, nullptr};
  bta_sys_register(5, &reg);
  GKI_init_timer_entry(&g_bta_entry);
  RunOnBtu(StartBtaTimer);
  EXPECT_NE(gki::testing::TimerCount(BTU_TASK, bta_sys_cfg.timer), 0u);
  // Three of the four ticks must raise nothing; the fourth delivers the event.
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_TRUE(SeenWithoutRuns().empty());
  Tick();
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"bta:0512"}));
  // With the last protocol timer gone, the GKI timer that drives them is stopped.
  EXPECT_EQ(gki::testing::TimerCount(BTU_TASK, bta_sys_cfg.timer), 0u);
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0);

  RunOnBtu(StartBtaTimer);
  RunOnBtu(StopBtaTimer);
  EXPECT_EQ(gki::testing::TimerCount(BTU_TASK, bta_sys_cfg.timer), 0u);
  // Five ticks go past the four the stopped timer had, so the count stays at the one event seen
  // before.
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(SeenWithoutRuns().size(), 1u);
}

TEST_F(BtuTask, BtaMessagesGoToTheRegisteredSubsystemOrAreFreed) {
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  const BTA_SYS_REG reg{BtaHandler, nullptr};
  bta_sys_register(26, &reg);
  bta_sys_register(27, &reg);  // no such subsystem: ignored
  // The high bytes are the subsystems 26, 27, 3 and 255. Only 26 is both valid and registered, so
  // only 0x1A01 is logged.
  const UINT16 events[] = {0x1A01, 0x1B00, 0x0300, 0xFF00};
  for (UINT16 event : events) Send(event, 2);
  // The job goes through mailbox 0 and the events through mailbox 2, so their order proves
  // nothing. What counts is that RunOnBtu returns when the task waits again.
  RunOnBtu(nullptr);
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"bta:1a01"}));
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0);

  // bta_sys_init clears the registrations.
  bta_sys_init();
  // Subsystem 26 had a handler until now, so a second "bta" entry would mean that its registration
  // had survived.
  Send(0x1A02, 2);
  RunOnBtu(nullptr);
  EXPECT_EQ(SeenWithoutRuns().size(), 1u);
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0);
}

TEST_F(BtuTask, BtaSendMsgPostsToMailboxTwoOfTheBtuTask) {
  BTU_RegisterEventHandler(kRunClass, RunHandler);
  const BTA_SYS_REG reg{BtaHandler, nullptr};
  bta_sys_register(3, &reg);
  bta_sys_sendmsg(NewMessage(0x0307));
  testing::WaitUntilTaskWaits(BTU_TASK);
  EXPECT_EQ(SeenWithoutRuns(), (std::vector<std::string>{"bta:0307"}));
}


// The stack as the program runs it: a thread timer of the main thread drives the GKI tick while
// the main thread pumps its messages, on the virtual clock.
DWORD g_main_thread = 0;
void QuitMainLoop(GKI_TIMER_ENTRY* p_tle) {
  Seen("cb" + EntryName(p_tle));
  // The callback runs on the BTU task, where PostQuitMessage would reach the wrong queue; WM_QUIT
  // has to be posted to the main thread by its id.
  PostThreadMessageA(g_main_thread, WM_QUIT, 0, 0);
}
// Called from DispatchMessageA, so the tick advances only while the main thread pumps messages.
void TickProc(HWND, UINT, UINT_PTR, DWORD) { GKI_timer_tick(); }

TEST_F(BtuTask, TimersRunOffTheMainThreadsOneSecondTimer) {
  // Set before the timer starts, because QuitMainLoop reads it on the other thread.
  g_main_thread = GetCurrentThreadId();
  g_entries[0].param = reinterpret_cast<UINT_PTR>(&QuitMainLoop);
  BTU_StartTimer(&g_entries[0], BTU_TTYPE_CALLBACK, 5);
  const DWORD start = GetTickCount();
  // Without a window the given id is ignored and a new one is returned, which KillTimer needs.
  const UINT_PTR timer = SetTimer(nullptr, 0, 1000, TickProc);
  ASSERT_NE(timer, 0u);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  KillTimer(nullptr, timer);
  EXPECT_EQ(SeenWithoutRuns(), std::vector<std::string>{"cb0"});
  // Five ticks of 1000 ms each; the virtual clock makes the exact comparison possible.
  EXPECT_EQ(GetTickCount() - start, 5000u);
}

class BtuTrace : public ::testing::Test {
 protected:
  // Trace settings and captured output are global, so both are reset here to keep text of earlier
  // tests out of the comparison.
  void SetUp() override {
    trace::testing::Reset();
    TraceInit();  // the machine's registry asks for debugger output
    platform::kernel::SetDebugOutputEcho(false);
    platform::kernel::ClearDebugOutput();
  }
  void TearDown() override {
    trace::testing::Reset();
    platform::kernel::SetDebugOutputEcho(true);
  }

  platform::testing::TempMachine machine_;
  testing::GkiFixture gki_;
};

TEST_F(BtuTrace, AnApplicationTimerWithoutAFreeSlotIsTraced) {
  GKI_TIMER_ENTRY entries[BTU_MAX_REG_TIMER + 1] = {};
  for (int i = 0; i < BTU_MAX_REG_TIMER; ++i)
    ASSERT_EQ(BTU_StartAppTimer(&entries[i], 0x10, 5, AppTimerCallback), i);
  // The type is traced in decimal, so 0x11 appears as 17.
  EXPECT_EQ(BTU_StartAppTimer(&entries[BTU_MAX_REG_TIMER], 0x11, 5, AppTimerCallback), BTU_APP_TIMER_NO_SLOT);
  EXPECT_EQ(platform::kernel::DebugOutput(),
            (std::vector<std::string>{"BTU_StartAppTimer: no free timer slot (type 17)\n"}));
  // The entries live on this stack frame, and btu_cb would keep pointers to them after the test.
  // Stopping the refused one does nothing.
  for (GKI_TIMER_ENTRY& entry : entries) BTU_StopAppTimer(&entry);
}

TEST_F(BtuTrace, TheTaskTracesItsStartAndEndAndUnregisteredBtaEvents) {
  gki_.StartTask(btu_wrapper_task, BTU_TASK, "BTU");
  testing::WaitUntilTaskWaits(BTU_TASK);
  // Neither subsystem is registered, as the task's start calls bta_sys_init. Each message gives
  // two lines, the event in hexadecimal and the id in decimal: 0x1B is 27.
  GKI_send_msg(BTU_TASK, 2, NewMessage(0x1B00));
  GKI_send_msg(BTU_TASK, 2, NewMessage(0x0301));
  testing::WaitUntilTaskWaits(BTU_TASK);
  // The task has to end before the comparison, since its last two lines are traced on the way out.
  gki_.StopTask(BTU_TASK);
  EXPECT_EQ(platform::kernel::DebugOutput(),
            (std::vector<std::string>{"btu_wrapper_task start\n", "BTA got event 0x1b00\n",
                                      "BTA got unregistered event id 27\n", "BTA got event 0x301\n",
                                      "BTA got unregistered event id 3\n", "BTU task exit\n",
                                      "btu_wrapper_task end\n"}));
  EXPECT_EQ(GKI_get_pool_info(0).cur_cnt, 0);
}

}  // namespace
}  // namespace tarnwell
