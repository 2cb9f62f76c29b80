// The Windows version code that the server branches on (1 Windows 95 ... 8 Windows 7 and later,
// 0 other; below 5 the 9x family and NT 4), computed afresh at each call.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

int BtGetOsVersion();
// 1 when the system verifies as version 6.1 with service pack 0 or later.
int BtIsWindows7OrLater();

}  // namespace tarnwell
