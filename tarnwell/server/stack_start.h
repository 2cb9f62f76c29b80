// The stack's start and stop as the server process drives them: GKI, the BTU task and the
// one-second stack timer of the main thread's loop. The transports, the kernel driver and the
// hub's start on the timer's first ticks come with the stack's own start-up code.
#pragma once

#include <atomic>

#include "platform/base/types.h"

namespace tarnwell {

// Set while the stack is stopped (before the first start and after each stop); reader threads
// of the lower edge end when they see it.
extern std::atomic<BOOL> bStackStopped;

namespace BtCom {
// Reads the trace settings and starts the stack on the main thread, whichever thread asks.
void Initialize();
// Stops the stack.
void Terminate();
// Does nothing.
void DeviceReset();
}  // namespace BtCom

// Start and stop run on the main thread (a call from another thread is handed to it), so the
// stack timer always belongs to the main thread's loop and a stop always finds it. A start of a
// running stack does nothing.
void BTStart();
void BTStop();
void BTExit();

// How many times the stack was started and stopped in this process (for the server's tests).
LONG StackStartCount();
LONG StackStopCount();

}  // namespace tarnwell
