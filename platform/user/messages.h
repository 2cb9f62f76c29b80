// Thread message queues: PostThreadMessage, PeekMessage, GetMessage, DispatchMessage and thread
// timers (timers.h).
//
// A thread gets its queue on its first call here (PeekMessage, GetMessage, SetTimer,
// PostQuitMessage, MsgWaitForMultipleObjects); posting to a thread that has none fails with
// ERROR_INVALID_THREAD_ID, as on Windows. Messages come out in this order: posted messages in
// the order posted, then WM_QUIT, then WM_TIMER for a due timer. GetMessage and
// MsgWaitForMultipleObjects block through the platform clock, so a virtual clock counts a
// thread waiting for messages as idle.
//
// Windows (windows.h) share the queue of their thread: PeekMessage and GetMessage first hand the
// messages sent to the thread's windows by other threads and processes to their procedures,
// then return posted messages (a window's among them), and DispatchMessage calls the window's
// procedure. A window filter must be a window of the calling thread.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_INPUT = 0x0407;
inline constexpr DWORD QS_ALLEVENTS = 0x04BF;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// A posted message's queue holds at most this many messages (ERROR_NOT_ENOUGH_QUOTA beyond).
inline constexpr DWORD kPostedMessageLimit = 10000;

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// hWnd: NULL for every message of the thread, (HWND)-1 for thread messages only. A filter range
// of 0, 0 takes every message; WM_QUIT is returned whatever the range.
BOOL PeekMessageA(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMessage);
BOOL PeekMessageW(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMessage);
// Returns 0 for WM_QUIT, -1 on error, else nonzero.
BOOL GetMessageA(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax);
BOOL GetMessageW(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax);
// Calls the timer procedure of a WM_TIMER whose timer belongs to this thread, else the procedure
// of the message's window (a window of this thread); thread messages have no other receiver.
LRESULT DispatchMessageA(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// No keyboard messages exist yet, so nothing is ever translated.
BOOL TranslateMessage(const MSG* msg);

// Waits for the handles (any of them) or for new input in the thread's queue of the kinds in
// wakeMask (QS_POSTMESSAGE, QS_TIMER ... ) since the thread last looked at its queue; the latter
// gives WAIT_OBJECT_0 + count. Waiting for all handles is not supported (ERROR_NOT_SUPPORTED).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);

namespace platform::user {

// The process id of whoever posted or sent the message whose window procedure the calling thread
// runs now: this process for its own posts and sends, its timers and direct calls; the sending
// process as the desktop service saw it for a message from another process. 0 outside a window
// procedure. Windows has no such call; the server uses it to obey private messages only from
// itself.
DWORD MessageSenderProcessId();

}  // namespace platform::user
