// The server's hidden window (class "Tarnwell", title "ZYN Stack Server") on the main thread.
// Its procedure handles the stop message WM_USER+1; the other messages and timers come with the
// window's full handling.
#pragma once

#include <atomic>

#include "platform/user/windows.h"

namespace tarnwell {

inline constexpr char kWindowClass[] = "Tarnwell";
inline constexpr char kWindowTitle[] = "ZYN Stack Server";
// Stops the stack and ends the server.
inline constexpr UINT WM_STOP_SERVER = WM_USER + 1;

// The registered messages of video-distribution clients.
inline constexpr char kVdpRegisterMessage[] = "ZYN_IPM_VDP_REGISTER";
inline constexpr char kVdpUnregisterMessage[] = "ZYN_IPM_VDP_UNREGISTER";

// The window (null before it exists and when it could not be made).
extern std::atomic<HWND> g_hWnd;

// Registers the class and creates the window; null when that fails.
HWND CreateHiddenWindow(HINSTANCE instance);
LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace tarnwell
