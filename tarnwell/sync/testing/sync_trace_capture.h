// The synchronisation engines' tests read the sync module's trace from the debug output: each test
// starts with the output emptied and not echoed, the trace switched on in the registry and the sync
// module at level 4.
#pragma once

#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::sync_testing {

inline void StartSyncTraceCapture() {
  platform::kernel::SetDebugOutputEcho(false);
  platform::kernel::ClearDebugOutput();
  trace::testing::Reset();
  HKEY key = nullptr;
  const DWORD on = 1;
  RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr);
  RegSetValueExA(key, "TarnwellTrace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(key);
  TraceInit();
  SetTraceLevel(TRACE_MODULE_SYNC, 4);
}

}  // namespace tarnwell::sync_testing
