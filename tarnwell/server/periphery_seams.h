// Seams to parts of the server that other work builds, with the bodies this part of the server
// uses until then:
//   BtGapGetAvailableServices  the hub's CBtComIf::GAPGetAvailableServices (GAP operations): here
//                              the device's cached services (its remote service cache) as UUIDs on
//                              the radio's base.
//   ZynProvisionedHidDevsDeleteHidFromDongleMs  the HID-proxy radios' library: here no such radio
//                              is present, so nothing is deleted (the call is noted for tests).
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

// TRUE with at most `maximum` service UUIDs of the device.
BOOL BtGapGetAvailableServices(const BD_ADDR address, LONG maximum, std::vector<GUID>& services);

// Deletes a paired HID device (its 48-bit address in two halves) from a HID-proxy radio (index -1:
// every one); 1 when one was deleted.
int ZynProvisionedHidDevsDeleteHidFromDongleMs(DWORD addressLow, DWORD addressHigh, int radioIndex);

}  // namespace tarnwell
