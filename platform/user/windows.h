// Windows, window classes and window messages: RegisterClassEx, CreateWindowEx, DestroyWindow,
// window procedures and their user data, SendMessage, PostMessage, FindWindow, registered
// messages, HWND_BROADCAST and WM_COPYDATA.
//
// A window belongs to the thread that created it; its procedure runs on that thread only. A
// message sent from another thread (or another process of the machine) waits in the owner's
// queue until the owner takes messages (GetMessage, PeekMessage) or itself waits in a
// SendMessage; so a thread blocked in SendMessage still handles what is sent to it meanwhile.
// Sending to a window of the calling thread calls the procedure directly.
//
// Every window is known to the machine's desktop service (desktop_link.h), which hands out the
// HWND values (unique across the machine) and carries messages between processes. Sends and
// posts to windows of the calling process never go through the service.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"
#include "platform/user/messages.h"
#include "platform/user/timers.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

template <class Char>
struct WindowClassExOf {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const Char* lpszMenuName;
  const Char* lpszClassName;
  HICON hIconSm;
};
using WNDCLASSEXA = WindowClassExOf<CHAR>;
using WNDCLASSEXW = WindowClassExOf<WCHAR>;

template <class Char>
struct CreateStructOf {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const Char* lpszName;
  const Char* lpszClass;
  DWORD dwExStyle;
};
using CREATESTRUCTA = CreateStructOf<CHAR>;
using CREATESTRUCTW = CreateStructOf<WCHAR>;

struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;

// Styles the system's code passes; windows are never drawn, so they change nothing.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
inline constexpr int COLOR_WINDOW = 5;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWLP_USERDATA = -21;

// Every top-level window of the machine (for PostMessage and SendMessage).
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0xFFFF));
// As a parent: a message-only window, which FindWindow and broadcasts do not reach.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3));

// ChangeWindowMessageFilter.
inline constexpr DWORD MSGFLT_ADD = 1;
inline constexpr DWORD MSGFLT_REMOVE = 2;

// SendMessageTimeout.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
inline constexpr UINT SMTO_ERRORONEXIT = 0x0020;

// 0 with ERROR_CLASS_ALREADY_EXISTS when the process has a class of that name (without case).
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Sends WM_NCCREATE and WM_CREATE (with the CREATESTRUCT) before returning; a procedure that
// refuses either gets NULL back with the window destroyed. Children are not kept apart from
// top-level windows: a parent other than HWND_MESSAGE is only recorded.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owner thread destroys a window (ERROR_ACCESS_DENIED otherwise). Sends WM_DESTROY and
// WM_NCDESTROY, kills the window's timers and takes it off the machine. A thread's windows are
// destroyed when the thread ends.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The owner thread's id (and process id through processId); 0 for a window this process does
// not know.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);

// GWLP_USERDATA, GWLP_WNDPROC, GWLP_HINSTANCE and GWLP_ID of a window of this process. Set
// returns the previous value; a result of 0 is a failure only when the last error is not 0.
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

// Default processing: WM_CLOSE destroys the window; WM_NCCREATE, WM_QUERYENDSESSION,
// WM_POWERBROADCAST and WM_DEVICECHANGE answer TRUE; everything else 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for the procedure's answer, handling messages sent to the calling thread meanwhile.
// WM_COPYDATA's record (lParam) is copied for a window of another process, which sees its own
// copy. 0 with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist. HWND_BROADCAST
// sends to every top-level window of the machine and returns 0.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessage with a time limit; 0 with ERROR_TIMEOUT when the answer did not come in time
// (the message may still be handled later). The flags change nothing: a receiver is never
// considered hung.
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);
// Queues the message for the window's thread. NULL posts to the calling thread. Messages that
// carry a record by address (WM_COPYDATA) cannot be posted: ERROR_MESSAGE_SYNC_ONLY.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The first top-level window (the newest first) of the machine whose class and title equal the
// given ones without case; a null argument matches any. Message-only windows are not found.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);

// One id per name (without case) for every process of the machine, from 0xC000; 0 on failure.
UINT RegisterWindowMessageA(LPCSTR name);
UINT RegisterWindowMessageW(LPCWSTR name);

// Records the process's message filter. All processes of a machine run at one integrity level,
// so the filter never holds a message back.
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag);

namespace platform::user {

// Whether the process has let the message through its filter (ChangeWindowMessageFilter).
bool MessageFilterAllows(UINT message);

// Registers "user32.dll" and "wtsapi32.dll" with the loadable libraries, for code that looks up
// ChangeWindowMessageFilter or the session-notification calls by name. A program that creates
// windows has them from its start; tests that made them absent call this to bring them back.
void RegisterUserLibraries();

}  // namespace platform::user
