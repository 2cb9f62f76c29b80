#include "tarnwell/server/stack_lock.h"

#include <atomic>
#include <cstdio>

#include "platform/kernel/critical_section.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

// The hub's critical section (a platform one, so that waiting for it counts as a platform wait).
LPCRITICAL_SECTION StackSection() {
  static CRITICAL_SECTION* section = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    return made;
  }();
  return section;
}

std::atomic<LONG> g_counter{0};

}  // namespace

CStackLock::CStackLock(const char* functionName) {
  const LONG counter = ++g_counter;
  std::snprintf(m_name, sizeof m_name, "%s", functionName ? functionName : "");
  if (TraceDetailOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CStackLock LOCK in function %s, counter %d", m_name, static_cast<int>(counter));
  EnterCriticalSection(StackSection());
}

CStackLock::~CStackLock() {
  LeaveCriticalSection(StackSection());
  const LONG counter = --g_counter;
  if (TraceDetailOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CStackLock UNLOCK in function %s, counter %d", m_name, static_cast<int>(counter));
}

LONG CStackLock::Counter() { return g_counter; }

}  // namespace tarnwell
