#include "tarnwell/server/stack_lock.h"

#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/kernel/critical_section.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

// The hub's critical section (a platform one, so that waiting for it counts as a platform wait).
LPCRITICAL_SECTION StackSection() {
  static CRITICAL_SECTION* section = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    BTU_SetCallerLockQuery(&CStackLock::HeldByThisThread);
    return made;
  }();
  return section;
}

// The BTU task's callbacks take the lock while a holder may be waiting for the task to run a call
// of its (a profile's control block changes only there): the task runs such calls while it waits.
bool TryEnterOnBtuTask() { return TryEnterCriticalSection(StackSection()) != FALSE; }

std::atomic<LONG> g_counter{0};

// The calling thread's holds, and the reports waiting for its last one to go.
thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>>* t_reports = nullptr;

void RunReports() {
  while (t_depth == 0 && t_reports && !t_reports->empty()) {
    std::vector<std::function<void()>> due;
    due.swap(*t_reports);
    for (auto& report : due) report();
  }
  if (t_depth == 0 && t_reports && t_reports->empty()) {
    delete t_reports;
    t_reports = nullptr;
  }
}

}  // namespace

CStackLock::CStackLock(const char* functionName) {
  const LONG counter = ++g_counter;
  std::snprintf(m_name, sizeof m_name, "%s", functionName ? functionName : "");
  if (TraceDetailOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CStackLock LOCK in function %s, counter %d", m_name, static_cast<int>(counter));
  if (t_depth == 0 && GKI_get_taskid() == BTU_TASK)
    BTU_TakeCallerLock(&TryEnterOnBtuTask);
  else
    EnterCriticalSection(StackSection());
  ++t_depth;
}

CStackLock::~CStackLock() {
  --t_depth;
  LeaveCriticalSection(StackSection());
  if (t_depth == 0) BTU_CallerLockReleased();
  const LONG counter = --g_counter;
  if (TraceDetailOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CStackLock UNLOCK in function %s, counter %d", m_name, static_cast<int>(counter));
  RunReports();
}

LONG CStackLock::Counter() { return g_counter; }

bool CStackLock::HeldByThisThread() { return t_depth > 0; }

void CStackLock::AfterUnlock(std::function<void()> report) {
  if (!report) return;
  if (t_depth == 0) {
    report();
    return;
  }
  if (!t_reports) t_reports = new std::vector<std::function<void()>>;
  t_reports->push_back(std::move(report));
}

}  // namespace tarnwell
