// The stack's lower edge at start and stop: the local radio's transport settings, opening the
// stack driver on the stack timer's first tick (BTStartStack), the serial transport's target, the
// hub's start on the second tick, and taking it all down again. The server's start and stop
// (tarnwell/server/stack_start.h) drive these on the main thread.
#pragma once

#include <atomic>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// Set while the stack is stopped (before the first start and after each stop); the reader
// threads of the lower edge end when they see it.
extern std::atomic<BOOL> bStackStopped;

// The transport settings record (HKLM "Software\Corvane\BTConfig\LocalDevice").
struct tBT_TRANSPORT_SETTINGS {
  UINT8 type = 2;  // 0 UART, 3 BCSP, anything else needs no transport here
  UINT8 port = 255;
  UINT32 baud = 115200;
  UINT8 stop_bits = 0;
  UINT8 parity = 0;
  UINT8 byte_size = 8;
  UINT8 flow_control = 1;
  UINT8 device_delay = 15;
  void (*record_cb)(BYTE* record) = nullptr;
};
tBT_TRANSPORT_SETTINGS BtReadTransportSettings();
const tBT_TRANSPORT_SETTINGS& BtGetTransportSettings();

// The hub's entries that start and stop call; a later layer installs them (null: nothing runs).
struct tBT_HUB_ENTRIES {
  void (*init)();
  void (*suspend)(int mode);
  void (*resume)();
  BOOL (*query_suspend)();
};
void BTSetHubEntries(const tBT_HUB_ENTRIES* entries);

// Called by the server's start: keeps the settings and arms the countdowns (stack at tick 1, hub
// at tick 2).
void BTLowerEdgeStart(const tBT_TRANSPORT_SETTINGS& settings);
// Steps of every stack-timer tick before the GKI tick.
void BTStackTimerActions();
// Opens the stack driver and starts the stack; 1 on success.
int BTStartStack();
// The lower edge's part of a stop: the target, the stack-stop request, the handles, and a wait for
// the device manager's readers (at most timeout ms). Call with bStackStopped already set.
void BTLowerEdgeStop(DWORD timeout);
// BTExit's body: the hub suspended, the device manager left.
void BTLowerEdgeExit();

void BTAddTarget();
void BTDeleteTarget();
void BTComPortArrival(UINT8 port);
void BTComPortRemoval(UINT8 port);

BOOL BTQuerySuspend();
void BTSuspend();
void BTResume();

}  // namespace tarnwell
