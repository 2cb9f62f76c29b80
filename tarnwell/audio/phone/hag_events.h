// The audio gateway's state notices to its automation clients. The automation object is not built
// yet: the notices are recorded, in order, for whoever reads them.
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

struct HagStateNotice {
  BD_ADDR address;
  LONG handle;
  LONG status;
};

// A state change of a device: a connection handle or a service class as handle, 0 or a failure
// status 0x810001nn as status.
void HagFireStateChange(const BD_ADDR address, LONG handle, LONG status);

// The notices so far (oldest first) and forgetting them.
std::vector<HagStateNotice> HagStateNotices();
void HagClearStateNotices();

}  // namespace tarnwell
