// Seams to parts of the server that other work builds, with the bodies this part of the server
// uses until then:
//   BtGapGetAvailableServices  the hub's CBtComIf::GAPGetAvailableServices (GAP operations): here
//                              the device's cached services (its remote service cache) as UUIDs on
//                              the radio's base.
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

// TRUE with at most `maximum` service UUIDs of the device.
BOOL BtGapGetAvailableServices(const BD_ADDR address, LONG maximum, std::vector<GUID>& services);

}  // namespace tarnwell
