// The GAP object's inquiry, the services of a remote device and the local services' state reports,
// as the hub offers them until the inquiry application and the remote-device records take them
// over: the inquiry runs on the device manager directly and reports each answering device by its
// address, and a known device's service list is empty.
#pragma once

#include "tarnwell/server/hub_callbacks.h"

namespace tarnwell {

// Keeps the GAP object's unfiltered device-found and service-state callbacks with their context.
void RememberGapCallbacks(void* gap, tBtGapDeviceCallback foundUnfiltered, tBtGapServiceStateCallback serviceState);

}  // namespace tarnwell
