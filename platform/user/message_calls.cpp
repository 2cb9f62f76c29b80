/*
 * Routes sends, posts and window searches to wherever the window lives. The A and W forms share
 * one body, because message arguments pass through unchanged and only FindWindow has strings to
 * convert. A broadcast is singled out first, then a window of this process is looked for, and
 * other handles go to the path for other processes. Broadcasts and searches use the desktop link
 * if there is one, and otherwise cover only this process's windows.
 */
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/kernel/threads.h"
#include "platform/user/desktop_link.h"
#include "platform/user/message_queue.h"
#include "platform/user/notifications.h"
#include "platform/user/peer_links.h"
#include "platform/user/sending.h"
#include "platform/user/user_text.h"
#include "platform/user/window_table.h"
#include "platform/user/windows.h"

namespace platform::user {

namespace {

// Broadcasts to every top-level window: this process's directly when no service runs.
bool Broadcast(bool send, UINT message, WPARAM wParam, LPARAM lParam, std::uint64_t deadline) {
  if (auto link = DesktopLink::Get(false)) return link->Broadcast(send, false, message, wParam, lParam, deadline, nullptr);
  // The callback holds its own reference, so if it runs after the wait below has timed out, the
  // completion still exists.
  auto completion = std::make_shared<Completion>();
  BroadcastToWindows(LocalBroadcastWindows(), send, message, wParam, lParam, nullptr,
                     [completion](std::vector<std::uint64_t>) { completion->Complete(0, 0); });
  if (WaitHandlingSent(*completion, deadline)) return true;
  SetLastError(ERROR_TIMEOUT);
  return false;
}

// SendMessage and SendMessageTimeout; false with the last error set.
bool Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, std::uint64_t deadline, LRESULT* result) {
  *result = 0;
  // A broadcast has no single answer, so *result stays 0 even when it succeeds.
  if (handle == HWND_BROADCAST) return Broadcast(true, message, wParam, lParam, deadline);
  if (auto window = FindLocalWindow(handle)) return SendToLocalWindow(window, message, wParam, lParam, deadline, result);
  // A null handle is an error for a send, while PostCommon takes it to mean the calling thread.
  if (!handle) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return SendToOtherProcess(handle, message, wParam, lParam, deadline, result);
}

// Drops the success flag: a failed send returns 0, which a window may also answer, so the last
// error is all that tells them apart.
LRESULT SendCommon(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  Send(handle, message, wParam, lParam, clock::kNoDeadline, &result);
  return result;
}

// The flags are unnamed because they change nothing here; only the timeout shapes the wait.
LRESULT SendTimeoutCommon(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                          DWORD_PTR* out) {
  LRESULT result = 0;
  const bool ok = Send(handle, message, wParam, lParam, clock::DeadlineAfter(timeoutMs), &result);
  // Stored after a failed send too, so the caller finds a value from this call and not a stale
  // one.
  if (out) *out = static_cast<DWORD_PTR>(result);
  return ok ? TRUE : FALSE;
}

// Messages whose lParam points at a record: only a send copies it to the receiver. Device-change
// events from 0x8000 on (arrival, removal ...) carry one.
bool CarriesRecord(UINT message, WPARAM wParam) {
  constexpr WPARAM kDeviceEventWithRecord = 0x8000;
  // For example, a device change with wParam 0x8004 has the bit and counts as carrying a record;
  // one with 0x0007 lacks it and may be posted.
  return message == WM_COPYDATA || (message == WM_DEVICECHANGE && (wParam & kDeviceEventWithRecord) != 0);
}

BOOL PostCommon(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // Tested before the target, so the rule is the same for a thread, a broadcast or a window. A
  // post returns before the message is handled, and by then the sender may have freed the record.
  if (CarriesRecord(message, wParam)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  // Becomes a message of the calling thread, tied to no window.
  if (!handle) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  if (handle == HWND_BROADCAST) return Broadcast(false, message, wParam, lParam, clock::kNoDeadline) ? TRUE : FALSE;
  if (auto window = FindLocalWindow(handle)) return PostToLocalWindow(*window, message, wParam, lParam) ? TRUE : FALSE;
  return PostToOtherProcess(handle, message, wParam, lParam) ? TRUE : FALSE;
}

HWND FindCommon(const std::optional<std::u16string>& className, const std::optional<std::u16string>& title) {
  // The service knows every window, this process's included; without it only ours exist.
  if (auto link = DesktopLink::Get(false)) {
    if (HWND found = link->Find(className, title)) return found;
    // Finding no window is not a failure. Without this reset, an error left by an earlier call
    // would look like the reason for the null result.
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  // A name that was not given goes on as a null pointer, which keeps it distinct from an empty
  // name.
  if (auto window = FindLocalWindowByName(className ? &*className : nullptr, title ? &*title : nullptr))
    return window->handle;
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

}  // namespace

}  // namespace platform::user

using namespace platform::user;

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendCommon(window, message, wParam, lParam);
}
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendCommon(window, message, wParam, lParam);
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
  return SendTimeoutCommon(window, message, wParam, lParam, flags, timeoutMs, result);
}
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
  return SendTimeoutCommon(window, message, wParam, lParam, flags, timeoutMs, result);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostCommon(window, message, wParam, lParam);
}
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostCommon(window, message, wParam, lParam);
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  return FindCommon(OptionalText(className), OptionalText(windowName));
}
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  return FindCommon(OptionalText(className), OptionalText(windowName));
}
