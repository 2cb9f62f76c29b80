/*
 * Holds the flags and handles shared by the hidden window's handlers, and the steps that take the
 * Windows radio up and down. DeviceUp and DeviceDown work in the same order: registration, then
 * the stack-up flag, then the hub. Whoever the hub tells therefore finds the flag already in its
 * new state.
 */
#include "tarnwell/server/window_state.h"

#include "platform/kernel/handles.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/pairing_follow_up.h"
#include "tarnwell/server/win_main.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

std::atomic<DWORD> s_dwLastDevNodeChange{0};
std::atomic<int> s_iDevChangeCount{0};
std::atomic<BOOL> s_bSuspended{FALSE};
std::atomic<BOOL> s_bResumed{FALSE};
std::atomic<BOOL> s_bPrinterTimerSet{FALSE};
std::atomic<BOOL> s_bCleanupTimerSet{FALSE};
std::atomic<HANDLE> g_hStackResumeEvent{nullptr};
HANDLE s_hMsDevice = nullptr;
HDEVNOTIFY s_hMsNotify = nullptr;

namespace {

constexpr int kFirstVersionWithRadioNotifications = 6;

}  // namespace

void RegisterWindowRadioNotification(HWND window) {
  // Below version code 6 nothing is registered, so a later release has nothing to undo.
  if (BtGetOsVersion() < kFirstVersionWithRadioNotifications) return;
  // A registration still held (from start-up, or a removal that never completed) is let go
  // first, so that its handles do not leak.
  ReleaseWindowRadioNotification();
  MsRegisterRadioNotification(window, &s_hMsNotify, &s_hMsDevice);
}

void ReleaseWindowRadioNotification() {
  // One handle without the other still needs the call. Nulling both makes a second release
  // harmless.
  if (s_hMsNotify || s_hMsDevice) MsUnregisterRadioNotification(s_hMsNotify, s_hMsDevice);
  s_hMsNotify = nullptr;
  s_hMsDevice = nullptr;
}

void DeviceUp(HWND window) {
  RegisterWindowRadioNotification(window);
  g_bStackIsUp = TRUE;
  CBtComIf::DeviceStatusChanged2(1);
}

void DeviceDown() {
  ReleaseWindowRadioNotification();
  g_bStackIsUp = FALSE;
  CBtComIf::DeviceStatusChanged2(0);
}

void AbandonJustPaired(HWND window) {
  // KillTimer does not take back a WM_TIMER already queued, so one more tick can arrive with the
  // pairing time at 0.
  JustPaired().pairedTime = 0;
  KillTimer(window, JustPaired_TIMER_ID);
}

void ResetWindowStateForTesting() {
  s_dwLastDevNodeChange = 0;
  s_iDevChangeCount = 0;
  s_bSuspended = FALSE;
  s_bResumed = FALSE;
  s_bPrinterTimerSet = FALSE;
  s_bCleanupTimerSet = FALSE;
  s_hMsDevice = nullptr;
  s_hMsNotify = nullptr;
  // The exchange gives the handle to one caller only, so it cannot be closed twice from here.
  if (HANDLE resume = g_hStackResumeEvent.exchange(nullptr)) CloseHandle(resume);
  JustPaired().pairedTime = 0;
  g_bStackIsUp = FALSE;
  g_bMsIfUp = FALSE;
  s_iCntTriesIfUp = 0;
}

}  // namespace tarnwell
