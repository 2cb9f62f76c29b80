/*
 * Answers IsWow64Process from one atomic flag that tests set, the same for any process handle
 * passed in.
 */
#include <atomic>

#include "platform/registry/registry.h"
#include "platform/registry/registry_testing.h"

namespace {
std::atomic<bool> g_wow64{false};
}

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = g_wow64.load() ? TRUE : FALSE;
  return TRUE;
}

void platform::registry::testing::SetWow64Process(bool wow64) { g_wow64.store(wow64); }
