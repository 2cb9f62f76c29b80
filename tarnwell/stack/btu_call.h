// Work that must run on the BTU task: a profile whose control block the engine's callbacks change
// on that task has its other threads' calls carried there as GKI messages, and the caller waits
// until the work has run. On the BTU task itself, or while no BTU task runs, the work runs at once.
#pragma once

#include <functional>

namespace tarnwell {

// The event class of the carried calls on mailbox 0. The BTU task hands them to BTU_HandleCall
// itself: they take none of the three handler slots that the engines register.
inline constexpr unsigned short BTU_EVT_CALL = 0x2A00;
struct BT_HDR;
void BTU_HandleCall(BT_HDR* p_msg);

// Runs work on the BTU task and returns once it has run: true; false when the task ended before it
// could run it (the work has then not run).
bool BTU_RunAndWait(const std::function<void()>& work);
// Hands work to the BTU task without waiting for it (at once on the BTU task itself or while no
// BTU task runs): for callers that hold a lock which the task's callbacks take. False when no
// buffer could carry it (the work has then not run).
bool BTU_Post(std::function<void()> work);

// The lock that callbacks on the BTU task take (the server's CStackLock) can be held by a caller
// of BTU_RunAndWait: the query tells whether the calling thread holds it. Such a caller's call is
// listed, and the task, when it has to wait for that lock itself, runs the listed calls first
// (BTU_RunWaitingCalls), so that neither waits for the other for ever.
void BTU_SetCallerLockQuery(bool (*holdsLock)());
// On the BTU task: runs the listed calls not yet run; true when any ran. Elsewhere nothing.
bool BTU_RunWaitingCalls();
// On the BTU task: takes that lock through tryTake, running the listed calls while it waits and
// sleeping in between until the lock was let go (BTU_CallerLockReleased) or a call was listed.
void BTU_TakeCallerLock(bool (*tryTake)());
// The lock's holders call this each time they let it go.
void BTU_CallerLockReleased();

}  // namespace tarnwell
