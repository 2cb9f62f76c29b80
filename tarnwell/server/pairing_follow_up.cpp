#include "tarnwell/server/pairing_follow_up.h"

#include <string>

#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

JustPairedState& JustPaired() {
  static JustPairedState state;
  return state;
}

LRESULT JustPairedTimer(HWND window) {
  stand_in::Note("JustPairedTimer");
  JustPaired().pairedTime = 0;
  KillTimer(window, JustPaired_TIMER_ID);
  return 0;
}

void MsHciCallback(UINT8 connected, const BD_ADDR, const DEV_CLASS, const char*) {
  stand_in::Note("MsHciCallback(" + std::to_string(connected) + ")");
}

void AuthenticationChanged(const BD_ADDR, const DEV_CLASS, int authenticated, int) {
  stand_in::Note("AuthenticationChanged(" + std::to_string(authenticated) + ")");
}

void RememberedChanged(const BD_ADDR, const DEV_CLASS, int remembered) {
  stand_in::Note("RememberedChanged(" + std::to_string(remembered) + ")");
}

void CheckBdName(const BD_ADDR, const char*) { stand_in::Note("CheckBdName"); }

}  // namespace tarnwell
