// Thread timers: SetTimer and KillTimer without a window. The timer belongs to the thread that
// set it and fires only while that thread takes messages from its queue: a WM_TIMER is made
// when the queue holds nothing else, and a timer has at most one WM_TIMER waiting, however long
// the thread did not look (timers never pile up). After a WM_TIMER is taken the timer is due
// again one period later.
#pragma once

#include "platform/base/types.h"

using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// With hWnd NULL: a new timer with a new id unless idEvent names a timer of this thread, which is
// then reset. Periods are held within USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. 0 on failure
// (a window handle: ERROR_INVALID_WINDOW_HANDLE, as windows do not exist yet).
UINT_PTR SetTimer(HWND hWnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc);
// Only the thread that set a timer can kill it.
BOOL KillTimer(HWND hWnd, UINT_PTR idEvent);
