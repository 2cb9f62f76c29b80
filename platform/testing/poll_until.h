// Polling a condition that no event announces (another process's store, a counter of the
// system's own), on the platform clock, until it holds or the time is up.
#pragma once

#include "platform/base/clock.h"

namespace platform::testing {

// True once the condition holds; false when it still did not after timeoutMs.
template <class Condition>
bool PollUntil(Condition condition, DWORD timeoutMs, DWORD stepMs = 5) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(stepMs);
  }
  return true;
}

}  // namespace platform::testing
