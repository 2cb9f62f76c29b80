/*
 * Tries the hand-over up to 100 times, 10 ms apart, so for about a second, then traces an error
 * and drops the work.
 */
#include "tarnwell/profiles/profile_btu.h"

#include "platform/base/clock.h"
#include "tarnwell/profiles/opp_trace.h"
#include "tarnwell/stack/btu_call.h"

namespace tarnwell {

void ProfileOnBtu(bool (*caller_holds_lock)(), const std::function<void()>& work, const char* profile) {
  // Asked once, so all attempts go the same way; waiting under that lock could deadlock with the
  // task's callbacks.
  const bool locked = caller_holds_lock && caller_holds_lock();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (locked ? BTU_Post(work) : BTU_RunAndWait(work)) return;
    Sleep(10);
  }
  OPP_TRACE_ERROR("%s: no buffer to reach the BTU task", profile);
}

}  // namespace tarnwell
