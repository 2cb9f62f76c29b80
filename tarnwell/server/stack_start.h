// The stack's start and stop as the server process drives them: GKI, the BTU task and the
// one-second stack timer of the main thread's loop, with the lower edge (the stack driver, the
// transports and the hub's start) on the timer's first ticks.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/stack/bt_start.h"

namespace tarnwell {

namespace BtCom {
// Reads the transport and trace settings and starts the stack on the main thread, whichever
// thread asks.
void Initialize();
// Stops the stack.
void Terminate();
// Does nothing.
void DeviceReset();
}  // namespace BtCom

// Start and stop run on the main thread (a call from another thread is handed to it), so the
// stack timer always belongs to the main thread's loop and a stop always finds it. A start of a
// running stack does nothing.
void BTStart(const tBT_TRANSPORT_SETTINGS& settings);
void BTStop();
// The hub suspended and the device manager left; callers then wait a moment and call BTStop.
void BTExit();

// How many times the stack was started and stopped in this process (for the server's tests).
LONG StackStartCount();
LONG StackStopCount();

}  // namespace tarnwell
