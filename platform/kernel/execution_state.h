// The thread's execution-state request that keeps the machine from standby while it holds
// ES_SYSTEM_REQUIRED. ES_CONTINUOUS makes the given flags the thread's lasting state; without it
// the flags are a one-off reset and the lasting state stays. Only ES_CONTINUOUS,
// ES_SYSTEM_REQUIRED, ES_DISPLAY_REQUIRED and ES_AWAYMODE_REQUIRED are known; anything else fails
// with 0. The state of each thread lives until the thread asks for ES_CONTINUOUS alone.
#pragma once

#include "platform/base/types.h"

using EXECUTION_STATE = DWORD;

inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// The thread's previous lasting state (ES_CONTINUOUS is always part of it), or 0 on failure.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

namespace platform::testing {
// The lasting state of the thread with this id (ES_CONTINUOUS when it asked for nothing).
EXECUTION_STATE ThreadExecutionState(DWORD threadId);
// The flags that some thread of this process holds, OR-ed (0 when none holds any).
EXECUTION_STATE ProcessExecutionState();
}  // namespace platform::testing
