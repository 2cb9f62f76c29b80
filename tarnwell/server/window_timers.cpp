// The window timers without a procedure of their own (1, 3, 4, 5, 8 and 9), message 1027 (device
// down), and the pending-installation check they share with the pairing follow-up.
#include "platform/base/clock.h"
#include "platform/kernel/waits.h"
#include "tarnwell/config/dll_utils.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/installed_headsets.h"
#include "tarnwell/server/pairing_follow_up.h"
#include "tarnwell/server/win_main.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

// A device-node change settles for this long before the radio is looked at.
constexpr DWORD kDevNodeSettleMs = 2000;
// Ticks that find the radio back while its interface has not been reported, before device up
// goes ahead anyway.
constexpr int kInterfaceRetries = 2;
// Both paths share one counter and hold back three times, at 0, 1 and 2, then go ahead on the
// fourth look with the counter at 3. Here the test is "below 3", in the delayed-device path "above
// 2".
constexpr int kResumeRetries = 3;

void TraceDetail(const char* format, int a, int b) {
  if (TraceDetailOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, format, a, b);
}

// Brings the stack up or down after a device-node change has settled. While an installation is
// pending the stamp is kept, so a later tick tries again.
void DelayedDeviceTimer(HWND window) {
  // Read once, so the test for 0 and the difference use the same stamp. A stamp of 0xFFFFFF00 and
  // a tick count of 0x800 give 0x900, or 2304 ms, which is past the 2000 ms.
  const DWORD changed = s_dwLastDevNodeChange;
  // Unsigned 32-bit difference: right across the tick count's wrap.
  if (changed != 0 && GetTickCount() - changed > kDevNodeSettleMs && !IsDeviceInstallationPending()) {
    // Cleared before the checks, so a change stamped from here on is kept for a later tick.
    // Another look at the radio needs a new stamp.
    s_dwLastDevNodeChange = 0;
    const bool mode = BTM_RefreshDeviceMode() != 0;
    const bool present = MsIsRadioPresent() != FALSE;
    if (mode && !g_bStackIsUp && present) {
      TraceDetail("WM_TIMER DelayedDevice_TIMER_ID Resume, g_bMsIfUp %d, s_iCntTriesIfUp %d", g_bMsIfUp.load(),
                  s_iCntTriesIfUp.load());
      if (g_bMsIfUp || s_iCntTriesIfUp > kInterfaceRetries) {
        // When the tries have run out, the flag is set as if the interface had been reported. The
        // counter returns to 0 so that the next wait has its full number of tries.
        g_bMsIfUp = TRUE;
        s_iCntTriesIfUp = 0;
        DeviceUp(window);
      } else {
        ++s_iCntTriesIfUp;
      }
    } else if (mode && !present) {
      TraceDetail("WM_TIMER DelayedDevice_TIMER_ID, MSIsRadioUp %d", 0, 0);
    } else if (!mode && g_bStackIsUp) {
      TracePrintf(TRACE_TYPE_GENERIC, "WM_TIMER DelayedDevice_TIMER_ID Suspend");
      DeviceDown();
    }
  }
  // Runs on every tick, even while a change is still settling.
  CBtComIf::ProcessDelayedDevices();
}

// Holds the resume back until the interface is reported or the tries run out. If the device mode
// or the radio is gone, it stops its own timer.
void ResumeTimer(HWND window) {
  const bool mode = BTM_RefreshDeviceMode() != 0;
  const bool present = MsIsRadioPresent() != FALSE;
  TraceDetail("Tarnwell Timer Resume_TIMER_ID, device up %d, radio %d", mode, present);
  if (!mode || !present) {
    KillTimer(window, Resume_TIMER_ID);
    return;
  }
  TraceDetail("Resume_TIMER_ID g_bMsIfUp %d, s_iCntTriesIfUp %d", g_bMsIfUp.load(), s_iCntTriesIfUp.load());
  if (!g_bMsIfUp && s_iCntTriesIfUp < kResumeRetries) {
    ++s_iCntTriesIfUp;
    return;
  }
  g_bMsIfUp = TRUE;
  s_iCntTriesIfUp = 0;
  // Device up kills this timer.
  CBtComIf::ProcessResume();
}

}  // namespace

BOOL IsDeviceInstallationPending() {
  CDllUtils configManager("cfgmgr32.dll", FALSE, TRUE);
  using Wait = DWORD (*)(DWORD);
  auto wait = reinterpret_cast<Wait>(configManager.GetProc("CMP_WaitNoPendingInstallEvents"));
  // A wait of 0 ms only polls, so the window's thread is not held up by a running installation.
  return wait && wait(0) == WAIT_TIMEOUT;
}

LRESULT OnWindowTimer(HWND window, UINT_PTR id) {
  switch (id) {
    case DelayedDevice_TIMER_ID:
      DelayedDeviceTimer(window);
      return 0;
    case JustPaired_TIMER_ID:
      return JustPairedTimer(window);
    case Autoconn_TIMER_ID:
      CInsHeadsets::AutoconnTimer();
      return 0;
    case MyCompShortcuts_TIMER_ID:
      // Killed before the update, so the timer fires once for each time it is armed, however long
      // the update takes.
      KillTimer(window, MyCompShortcuts_TIMER_ID);
      UpdateMyCompShortcuts();
      return 0;
    case Resume_TIMER_ID:
      ResumeTimer(window);
      return 0;
    case MetaPlayer_TIMER_ID:
      PostMessageA(window, WM_ZYN_META_POS_UPDATED, 0, 0);
      return 0;
    default:
      return 0;
  }
}

// WPARAM carries a timer id, whose handler runs at once after device down instead of at its next
// tick. An id the switch does not know has no effect.
void OnDeviceDownMessage(HWND window, WPARAM timerId) {
  if (g_bStackIsUp) {
    if (TraceDetailOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "WM_ZYNM_DEV_DOWN Suspend");
    DeviceDown();
  } else {
    TracePrintf(TRACE_TYPE_GENERIC, "WM_ZYNM_DEV_DOWN Suspended already");
  }
  OnWindowTimer(window, timerId);
}

}  // namespace tarnwell
