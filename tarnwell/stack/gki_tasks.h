// GKI tasks: each task has a thread, a 16-bit event word, four mailboxes of GKI buffers and
// four countdown timers driven by the one-second GKI tick. One lock, the GKI lock, guards all
// GKI state.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr UINT8 GKI_MAX_TASKS = 2;
inline constexpr UINT8 GKI_NUM_MBOX = 4;
inline constexpr UINT8 GKI_NUM_TIMERS = 4;
inline constexpr UINT8 BTU_TASK = 1;

// Task states.
inline constexpr UINT8 TASK_DEAD = 0;
inline constexpr UINT8 TASK_READY = 1;
inline constexpr UINT8 TASK_WAIT = 2;

// Event bits of a task.
inline constexpr UINT16 TASK_MBOX_0_EVT_MASK = 0x0001;
inline constexpr UINT16 TASK_MBOX_1_EVT_MASK = 0x0002;
inline constexpr UINT16 TASK_MBOX_2_EVT_MASK = 0x0004;
inline constexpr UINT16 TASK_MBOX_3_EVT_MASK = 0x0008;
inline constexpr UINT16 TIMER_0_EVT_MASK = 0x0010;
inline constexpr UINT16 TIMER_1_EVT_MASK = 0x0020;
inline constexpr UINT16 TIMER_2_EVT_MASK = 0x0040;
inline constexpr UINT16 TIMER_3_EVT_MASK = 0x0080;
inline constexpr UINT16 APPL_EVT_NO_ACL = 0x0100;  // the last ACL link is gone
inline constexpr UINT16 EVENT_MASK_SHUTDOWN = 0x8000;

using TASKPTR = void (*)(UINT32 task_id);

void GKI_init();
void GKI_shutdown();

// Starts a thread for the task and returns once it runs: 0, or 1 for a task id above 1.
UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, void* stack,
                      UINT16 stacksize);
// Waits until the task's thread has ended, at most timeout milliseconds: TRUE when it has
// (or no thread was started for the task).
BOOL GKI_wait_task_end(UINT8 task_id, DWORD timeout);

// The calling task: the id its thread was started with, 0 on any other thread.
UINT8 GKI_get_taskid();
// Whether the task's thread runs (started and not ended).
BOOL GKI_task_alive(UINT8 task_id);

UINT16 GKI_wait(UINT16 flag, UINT32 timeout);
void GKI_delay(UINT32 timeout);
UINT8 GKI_send_event(UINT8 task_id, UINT16 event);
void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg);
void* GKI_read_mbox(UINT8 mbox);

void GKI_start_timer(UINT8 tnum, UINT32 ticks, BOOLEAN is_continuous);
void GKI_stop_timer(UINT8 tnum);
void GKI_timer_tick();
UINT32 GKI_get_tick_count();

void GKI_lock();
void GKI_unlock();

// Holds the GKI lock for a scope.
class GkiLockGuard {
 public:
  GkiLockGuard() { GKI_lock(); }
  ~GkiLockGuard() { GKI_unlock(); }
  GkiLockGuard(const GkiLockGuard&) = delete;
  GkiLockGuard& operator=(const GkiLockGuard&) = delete;
};

void GKI_EnterRegion();
void GKI_LeaveRegion();

}  // namespace tarnwell
