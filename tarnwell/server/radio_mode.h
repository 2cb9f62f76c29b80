// Radio-mode detection and the Windows radio's notifications. These bodies stand in until radio
// detection is built: no radio is found and nothing is registered.
#pragma once

#include "platform/base/types.h"
#include "platform/user/windows.h"

namespace tarnwell {

// 2 Windows stack, 1 own radio up, 0 none.
int BTM_RefreshDeviceMode();
// The notification handle (null when none); the radio's handle goes to *radio when asked for.
HANDLE MsRegisterRadioNotification(HWND window, HANDLE* radio);
void MsUnregisterRadioNotification(HANDLE notification, HANDLE radio);

}  // namespace tarnwell
