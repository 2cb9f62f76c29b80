// Pairing follow-up in Windows-stack mode: the callbacks that the Windows stack's device-change
// events reach through the hidden window, and the step of the window's timer 3 after a device was
// just paired. These bodies stand in until the follow-up is built: they note their calls, and the
// timer step ends the follow-up at once.
#pragma once

#include <atomic>

#include "platform/base/types.h"
#include "platform/user/windows.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// The device being followed after its pairing (main thread; the time is read by tests).
struct JustPairedState {
  BD_ADDR address{};
  std::atomic<DWORD> pairedTime{0};  // tick of the pairing; 0 when none is followed
  BOOL secondAttempt = FALSE;
  int waitCounter = 0;
};
JustPairedState& JustPaired();

// Timer 3: 0, or 1 while it waits for device changes to settle.
LRESULT JustPairedTimer(HWND window);

void MsHciCallback(UINT8 connected, const BD_ADDR address, const DEV_CLASS devClass, const char* name);
void AuthenticationChanged(const BD_ADDR address, const DEV_CLASS devClass, int authenticated, int incomingL2cap);
void RememberedChanged(const BD_ADDR address, const DEV_CLASS devClass, int remembered);
void CheckBdName(const BD_ADDR address, const char* name);

}  // namespace tarnwell
