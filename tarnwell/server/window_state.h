// The hidden window's flags and values, and the steps its handlers share: device up and down of
// the Windows radio, and the handlers that MainWndProc hands each message to (one file per
// concern). Main thread only unless a comment says otherwise; the atomics are read by tests and
// by the hub's threads.
#pragma once

#include <atomic>

#include "platform/base/types.h"
#include "platform/user/notifications.h"
#include "platform/user/windows.h"

namespace tarnwell {

// Tick of the last device-node change seen with a radio present; 0 when none is pending.
extern std::atomic<DWORD> s_dwLastDevNodeChange;
// Device-change messages that the Windows-stack handler did not take (read and zeroed by the
// pairing follow-up).
extern std::atomic<int> s_iDevChangeCount;
// The power handling's flags.
extern std::atomic<BOOL> s_bSuspended;
extern std::atomic<BOOL> s_bResumed;
// Timer 443 and timer 444 armed.
extern std::atomic<BOOL> s_bPrinterTimerSet;
extern std::atomic<BOOL> s_bCleanupTimerSet;
// The named event "StackResume" made on resume, open until the hub sets and closes it when the
// device is up again (null when none is open).
extern std::atomic<HANDLE> g_hStackResumeEvent;
// The Windows radio's handle and its notification (null when not registered).
extern HANDLE s_hMsDevice;
extern HDEVNOTIFY s_hMsNotify;

// The Windows radio's handle events for the window (from version code 6; a registration held is
// let go first), and letting them go: start-up, device up and device down, tear-down.
void RegisterWindowRadioNotification(HWND window);
void ReleaseWindowRadioNotification();

// Device up: (from version code 6) the radio's notifications registered, the stack-up flag set,
// the hub told. Device down: the notification and radio handle let go, the flag cleared, the hub
// told.
void DeviceUp(HWND window);
void DeviceDown();
// Pairing follow-up abandoned: the pairing time cleared and timer 3 killed.
void AbandonJustPaired(HWND window);

// The handlers. Each returns what the window procedure returns.
LRESULT OnPowerBroadcast(WPARAM event, LPARAM data);
void OnSessionChange(HWND window, WPARAM event);
void OnQueryEndSession();
void OnEndSession();
LRESULT OnDeviceChange(HWND window, WPARAM event, LPARAM header);
LRESULT OnWindowTimer(HWND window, UINT_PTR id);
void OnDeviceDownMessage(HWND window, WPARAM timerId);
// Arms timer 443 at the period unless it is armed.
void ArmPrinterTimer(HWND window, UINT periodMs);
// Arms timer 444 (5000 ms) unless it is armed.
void ArmSerialCleanupTimer(HWND window);

// The timer procedures of 443 and 444.
void BtCheckDefaultPrinterChange(HWND window, UINT message, UINT_PTR id, DWORD time);
void BtSerialCleanupTimer(HWND window, UINT message, UINT_PTR id, DWORD time);

// Whether a device installation is pending: "CMP_WaitNoPendingInstallEvents" (0) of
// "cfgmgr32.dll" answers WAIT_TIMEOUT. Not pending when the library or the export is missing.
BOOL IsDeviceInstallationPending();

// For tests: every flag and value back to its state at process start.
void ResetWindowStateForTesting();

}  // namespace tarnwell
