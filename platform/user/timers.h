// Thread and window timers: SetTimer and KillTimer. A timer belongs to the thread that set it (a
// window timer to the window's thread) and fires only while that thread takes messages from its
// queue: a WM_TIMER is made when the queue holds nothing else, and a timer has at most one
// WM_TIMER waiting, however long the thread did not look (timers never pile up). After a
// WM_TIMER is taken the timer is due again one period later.
#pragma once

#include "platform/base/types.h"

using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// With hWnd NULL: a new timer with a new id unless idEvent names a timer of this thread, which is
// then reset. With a window of the calling thread: the window's timer idEvent, made or reset;
// the result is idEvent (1 when idEvent is 0). WM_TIMER goes to the timer procedure when there is
// one, else to the window procedure. Periods are held within USER_TIMER_MINIMUM ..
// USER_TIMER_MAXIMUM. 0 on failure (ERROR_INVALID_WINDOW_HANDLE, or ERROR_ACCESS_DENIED for a
// window of another thread).
UINT_PTR SetTimer(HWND hWnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc);
// Only the thread that set a timer can kill it. A window's timers end with the window.
BOOL KillTimer(HWND hWnd, UINT_PTR idEvent);
