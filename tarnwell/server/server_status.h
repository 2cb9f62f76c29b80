// The status values that tell other programs whether the server runs: "ServerStatus" (2 while
// running, 0 after) and "ServerId" (the process id, 0 after) under the user's
// "Software\Corvane\Btconfig\General". Nothing is written when the key cannot be opened.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

inline constexpr DWORD kServerStatusRunning = 2;

void WriteServerStatus(DWORD status, DWORD processId);

}  // namespace tarnwell
