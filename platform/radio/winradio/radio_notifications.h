// The radio's device-change broadcasts: while a radio handle is open in this process, the radio's
// device events (links up and down, a PIN asked for, devices paired, unpaired or named, a device
// lost) reach the windows of this process registered for that handle (RegisterDeviceNotification
// with a handle filter) as WM_DEVICECHANGE / DBT_CUSTOMEVENT with a handle record whose event GUID
// and data are the radio's (winradio_api.h). Every process that holds a radio handle hears its own.
#pragma once

#include "platform/base/types.h"

namespace platform::radio::winradio {

// A radio handle was opened or closed (the radio object's life).
void RadioHandleOpened(HANDLE radio);
void RadioHandleClosed(HANDLE radio);

// HCI_EVENT connection types.
inline constexpr std::uint8_t kConnectionTypeAcl = 1;
inline constexpr std::uint8_t kConnectionTypeSco = 2;

}  // namespace platform::radio::winradio
