// The SDP layer's part of the stack start.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// Empties the local SDP database. Then the SDP layer's security record (service id 0, acceptor side, PSM 1, level 0), named
// "Service Discovery". Runs at each stack start, after the device manager's registration.
void SDP_Init();

}  // namespace tarnwell
