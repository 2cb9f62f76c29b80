/*
 * Keeps the system awake through a timer whose expiry asks CBtComIf::AllowStandby and, when the
 * answer changes, sets or clears ES_SYSTEM_REQUIRED. Windows keeps that state per thread, so it
 * has to be cleared on the BTU task that set it; BtRdiCheckStandby therefore sends the task an
 * event instead of clearing it itself. g_requestedNoStandby remembers which state was last asked
 * for.
 */
#include "tarnwell/server/rem_dev_standby.h"

#include <atomic>

#include "platform/kernel/execution_state.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

constexpr UINT32 kFirstCheckTicks = 5;
constexpr UINT32 kNextCheckTicks = 300;
constexpr BYTE kPeripheral = 5;

GKI_TIMER_ENTRY g_standbyTimer;
std::atomic<bool> g_requestedNoStandby{false};

void OnChkSuspendTimeout(GKI_TIMER_ENTRY*);

void StartCheck(UINT32 ticks) {
  g_standbyTimer.param = reinterpret_cast<UINT_PTR>(&OnChkSuspendTimeout);
  BTU_StartTimer(&g_standbyTimer, BTU_TTYPE_CALLBACK, ticks);
}

// On the BTU task.
void OnChkSuspendTimeout(GKI_TIMER_ENTRY*) {
  if (CBtComIf::AllowStandby()) {
    BTU_StopTimer(&g_standbyTimer);
    // exchange gives the old value, so the system is called only when a hold was really on.
    if (g_requestedNoStandby.exchange(false)) {
      const EXECUTION_STATE previous = SetThreadExecutionState(ES_CONTINUOUS);
      TracePrintf(TRACE_TYPE_GENERIC, "CBtRemDevInfo: Can go standby %d", static_cast<int>(previous));
    }
    return;
  }
  if (!g_requestedNoStandby.exchange(true)) {
    const EXECUTION_STATE previous = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    TracePrintf(TRACE_TYPE_GENERIC, "CBtRemDevInfo: No Standby %d", static_cast<int>(previous));
  }
  // Only a "no" arms the timer again; after a "yes" the next check waits for BtRdiCheckStandby.
  StartCheck(kNextCheckTicks);
}

}  // namespace

void BtRdiCheckStandby() {
  bool busy = false;
  // The low five bits of the middle class byte are the major class: 0x25 gives 5, a peripheral,
  // while 0x02 gives 2 and counts as busy.
  for (const CBtRemDevInfo* rec = CBtRemDevInfo::GetFirst(); rec; rec = rec->GetNext())
    if (rec->m_connected && (rec->m_class[1] & 0x1F) != kPeripheral) busy = true;
  if (busy) {
    StartCheck(kFirstCheckTicks);
  } else {
    GKI_send_event(BTU_TASK, APPL_EVT_NO_ACL);
    BTU_StopTimer(&g_standbyTimer);
  }
}

void BtRdiNoConnections() {
  BTU_StopTimer(&g_standbyTimer);
  if (g_requestedNoStandby.exchange(false)) {
    const EXECUTION_STATE previous = SetThreadExecutionState(ES_CONTINUOUS);
    TracePrintf(TRACE_TYPE_GENERIC, "CBtRemDevInfo: No connections will allow standby %d", static_cast<int>(previous));
  }
}

bool BtRdiRequestedNoStandby() { return g_requestedNoStandby; }

void BtRdiStopStandbyCheck() { BTU_StopTimer(&g_standbyTimer); }

}  // namespace tarnwell
