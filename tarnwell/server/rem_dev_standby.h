// The standby check: while remote devices other than peripherals are connected, the server asks
// the system every 300 s whether standby may come (the hub's AllowStandby) and holds
// ES_SYSTEM_REQUIRED while it may not; when the last link goes, standby is given back.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

// After each link change: some connected record of a class other than peripheral starts the
// check in 5 s; else the BTU task is told that no links are left.
void BtRdiCheckStandby();
// The BTU task's event 0x100: the check stops and the system gets its standby back.
void BtRdiNoConnections();
// Whether the server holds the system awake now.
bool BtRdiRequestedNoStandby();
// Stops the check (the last record went, or the stack stops).
void BtRdiStopStandbyCheck();

}  // namespace tarnwell
