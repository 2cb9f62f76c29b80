// The server's hidden window (class "Tarnwell", title "ZYN Stack Server") on the main thread: the
// system's power, session, device-change and end-of-session notifications, the server's private
// messages, and the window timers that pace device presence, pairing follow-up, printer tracking
// and the clean-up of stale serial-port entries. Everything here runs on the main thread.
#pragma once

#include <atomic>

#include "platform/user/windows.h"

namespace tarnwell {

inline constexpr char kWindowClass[] = "Tarnwell";
inline constexpr char kWindowTitle[] = "ZYN Stack Server";

// Messages. WM_USER+1 is the documented stop that other programs may post; 1029 to 1035 and the
// video clients' registered messages are obeyed only from the server's own process (1029 and
// 1030 carry a pointer into the poster's memory), the video clients' messages only when their
// process id is the sender's own.
inline constexpr UINT WM_STOP_SERVER = WM_USER + 1;                // 1025
inline constexpr UINT WM_ZYNM_DEV_DOWN = WM_USER + 3;              // 1027, wParam: a timer id or 0
inline constexpr UINT WM_ZYN_PRINTER_UPDATED = WM_USER + 4;        // 1028
inline constexpr UINT WM_ZYN_OPEN_META_AUDIO = WM_USER + 5;        // 1029, wParam: const BD_ADDR*
inline constexpr UINT WM_ZYN_REOPEN_META_AUDIO = WM_USER + 6;      // 1030, wParam: const BD_ADDR*
inline constexpr UINT WM_ZYN_CLOSE_META_PLAYER = WM_USER + 7;      // 1031, lParam: close audio
inline constexpr UINT WM_ZYN_OPEN_META_VIDEO = WM_USER + 8;        // 1032
inline constexpr UINT WM_ZYN_INIT_META_AUDIO = WM_USER + 9;        // 1033
inline constexpr UINT WM_ZYN_META_POS_UPDATED = WM_USER + 10;      // 1034
inline constexpr UINT WM_ZYN_META_REMOTE_SUSPEND = WM_USER + 11;   // 1035

// The registered messages of video-distribution clients (lParam: the client's process id).
inline constexpr char kVdpRegisterMessage[] = "ZYN_IPM_VDP_REGISTER";
inline constexpr char kVdpUnregisterMessage[] = "ZYN_IPM_VDP_UNREGISTER";

// Window timers.
inline constexpr UINT_PTR DelayedDevice_TIMER_ID = 1;  // 5000 ms, armed at start-up
inline constexpr UINT kDelayedDeviceTimerMs = 5000;
inline constexpr UINT_PTR JustPaired_TIMER_ID = 3;     // 2000 ms, armed by pairing
inline constexpr UINT kJustPairedTimerMs = 2000;
inline constexpr UINT_PTR Autoconn_TIMER_ID = 4;       // armed by the installed headsets
inline constexpr UINT_PTR MyCompShortcuts_TIMER_ID = 5;  // 10000 ms, one shot
inline constexpr UINT kMyCompShortcutsTimerMs = 10000;
inline constexpr UINT_PTR Resume_TIMER_ID = 8;         // 5000 ms, armed by resume
inline constexpr UINT kResumeTimerMs = 5000;
inline constexpr UINT_PTR MetaPlayer_TIMER_ID = 9;     // 1000 ms, armed by the media-player bridge
inline constexpr UINT kMetaPlayerTimerMs = 1000;
inline constexpr UINT_PTR Printer_TIMER_ID = 443;
inline constexpr UINT_PTR SerialCleanup_TIMER_ID = 444;

// The window (null before it exists and when it could not be made).
extern std::atomic<HWND> g_hWnd;

// Registers the class and creates the window; null when that fails.
HWND CreateHiddenWindow(HINSTANCE instance);
LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The registered messages' ids (registered at process start, on first use here).
UINT VdpRegisterMessage();
UINT VdpUnregisterMessage();

}  // namespace tarnwell
