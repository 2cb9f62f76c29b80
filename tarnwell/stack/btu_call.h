// Work that must run on the BTU task: a profile whose control block the engine's callbacks change
// on that task has its other threads' calls carried there as GKI messages, and the caller waits
// until the work has run. On the BTU task itself, or while no BTU task runs, the work runs at once.
#pragma once

#include <functional>

namespace tarnwell {

// The event class of the carried calls on mailbox 0.
inline constexpr unsigned short BTU_EVT_CALL = 0x2A00;

// Runs work on the BTU task and returns once it has run: true; false when the task ended before it
// could run it (the work has then not run).
bool BTU_RunAndWait(const std::function<void()>& work);
// Hands work to the BTU task without waiting for it (at once on the BTU task itself or while no
// BTU task runs): for callers that hold a lock which the task's callbacks take. False when no
// buffer could carry it (the work has then not run).
bool BTU_Post(std::function<void()> work);

}  // namespace tarnwell
