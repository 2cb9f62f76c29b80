// The GAP object's inquiry (through the inquiry application), the services of a remote device (its
// record's list) and the local services' state reports.
#pragma once

#include "tarnwell/server/hub_callbacks.h"

namespace tarnwell {

// Keeps the GAP object's service-state callback with its context.
void RememberGapCallbacks(void* gap, tBtGapDeviceCallback foundUnfiltered, tBtGapServiceStateCallback serviceState);

}  // namespace tarnwell
