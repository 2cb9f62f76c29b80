// Test support: looks into and clears GKI state that lives for the whole process.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell::gki::testing {

// Empties the error log, which is otherwise never cleared.
void ClearErrorLog();

// A task's state (TASK_DEAD, TASK_READY, TASK_WAIT); a test waits for TASK_WAIT to know that the
// task is blocked in GKI_wait.
UINT8 TaskState(UINT8 task_id);

// The countdown of one of a task's four timers (0 when stopped).
UINT32 TimerCount(UINT8 task_id, UINT8 tnum);

}  // namespace tarnwell::gki::testing
