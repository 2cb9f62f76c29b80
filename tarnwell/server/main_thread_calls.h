// Work that belongs to the main thread: the stack and its one-second thread timer live in the
// main thread's message loop, so other threads (the idle monitor, COM threads) hand their stack
// starts and stops to it and wait for them to be done.
#pragma once

#include <functional>

#include "platform/base/types.h"
#include "platform/user/messages.h"

namespace tarnwell {

// Names the main thread (its queue must exist) and opens it for calls.
void SetMainThread(DWORD threadId);
DWORD MainThreadId();
// Runs the work at once on the main thread; from another thread posts it to the main thread's
// queue and waits until it has run. A caller that holds the code semaphore lets it go meanwhile and
// holds it again on return. False when it could not run (no main thread, or its loop has ended).
bool RunOnMainThread(const std::function<void()>& work);
// For the main thread's loop: runs the message when it is a posted call (true), else false.
bool RunMainThreadCall(const MSG& msg);
// The loop has ended: waiting callers return false, later calls are refused.
void EndMainThreadCalls();

}  // namespace tarnwell
