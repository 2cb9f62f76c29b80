// WM_POWERBROADCAST: the query may be refused when the stack says so and the user can be asked;
// suspend and resume each run once per change of state.
#include "platform/kernel/sync_objects.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr LPARAM kUserMayBeAsked = 1;

void Suspend() {
  if (s_bSuspended) return;
  s_bSuspended = TRUE;
  s_bResumed = FALSE;
  BTSuspend();
}

void Resume() {
  if (s_bResumed) return;
  // Other programs wait on the event for the stack after a resume; the hub sets and closes it
  // when the services are up again. One still open from an earlier resume is kept, not made anew.
  if (!g_hStackResumeEvent) {
    g_hStackResumeEvent = CreateEventA(nullptr, TRUE, FALSE, "StackResume");
    if (g_hStackResumeEvent) TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell create resume event");
  }
  s_bSuspended = FALSE;
  s_bResumed = TRUE;
  BTResume();
}

}  // namespace

LRESULT OnPowerBroadcast(WPARAM event, LPARAM data) {
  switch (event) {
    case PBT_APMQUERYSUSPEND:
      if ((data & kUserMayBeAsked) && !BTQuerySuspend()) return BROADCAST_QUERY_DENY;
      return TRUE;
    case PBT_APMSUSPEND:
    case PBT_APMSTANDBY:
      Suspend();
      return TRUE;
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMESTANDBY:
    case PBT_APMRESUMEAUTOMATIC:
      Resume();
      return TRUE;
    default:
      return TRUE;
  }
}

}  // namespace tarnwell
