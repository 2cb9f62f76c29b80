/*
 * Implements the thread-message calls on top of per-thread queues. Posting looks up the target's
 * queue by thread id, while reading, dispatching and waiting go through CurrentQueue, which makes
 * the caller's queue on first use. Retrieval first runs the sent messages that are waiting and
 * then peeks; GetMessage repeats that and blocks between rounds. Dispatch passes on the sender the
 * queue recorded when a message was last taken, so a message should be dispatched before the next
 * one is removed. The A and W entry points share one implementation.
 */
#include "platform/user/messages.h"

#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/user/message_queue.h"
#include "platform/user/peer_links.h"
#include "platform/user/sending.h"
#include "platform/user/window_table.h"

namespace {

using platform::user::CurrentQueue;
using platform::user::MessageFilter;

// Minus one at pointer width is a marker, not a window, so it is tested before any window lookup.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// No filter, "thread messages only", or a window of the calling thread.
bool WindowFilterValid(HWND hWnd) {
  if (hWnd == nullptr || hWnd == kThreadMessagesOnly) return true;
  auto window = platform::user::FindLocalWindow(hWnd);
  return window && window->threadId == GetCurrentThreadId();
}

// The null window makes this a thread message, and its time is stamped at posting, not at
// retrieval. When the queue is full, Post has already set the last error.
BOOL PostThreadMessageCommon(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = platform::user::QueueOfThread(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return queue->Post(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}}) ? TRUE : FALSE;
}

BOOL PeekMessageCommon(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!WindowFilterValid(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Window procedures run here even under PM_NOREMOVE, and what they post can be found by the Peek
  // that follows.
  platform::user::HandleSentMessages();
  return CurrentQueue()->Peek(msg, MessageFilter{hWnd, filterMin, filterMax}, (removeMessage & PM_REMOVE) != 0);
}

// Blocks until the queue has new input of the kinds in wakeMask, a handle is signalled, or the
// deadline passes. A due timer wakes the wait (when the mask asks for timers).
DWORD WaitForInput(std::vector<platform::kernel::Waitable*> objects, DWORD wakeMask, const MessageFilter& filter,
                   std::uint64_t deadline) {
  auto& queue = CurrentQueue();
  queue->WaitFor(wakeMask, filter);
  // The queue goes in last, so its index equals the number of handles: with two handles, new input
  // gives WAIT_OBJECT_0 + 2.
  objects.push_back(queue.get());
  for (;;) {
    std::uint64_t until = deadline;
    // A timer due before the deadline shortens the wait. With a deadline of 5000 and a timer due
    // at 2000, the wait times out at 2000, the deadline has not passed, and the loop waits again
    // with the timer now due.
    if (wakeMask & QS_TIMER) until = std::min(until, queue->NextTimerDue(filter));
    DWORD result = platform::kernel::WaitForObjects(objects, false, until);
    if (result != WAIT_TIMEOUT || platform::clock::NowMs() >= deadline) return result;
  }
}

BOOL GetMessageCommon(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    // Minus one is nonzero, so a message loop has to test for a result above zero to stop on
    // errors.
    return -1;
  }
  if (!WindowFilterValid(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  MessageFilter filter{hWnd, filterMin, filterMax};
  auto& queue = CurrentQueue();
  // Waking does not prove that a message is ready: the input may be a sent message or one the
  // filter refuses, so each round starts over.
  for (;;) {
    platform::user::HandleSentMessages();
    if (queue->Peek(msg, filter, true)) break;
    if (!platform::user::ReadPeersUntilInput(filter))
      WaitForInput({}, QS_ALLINPUT, filter, platform::clock::kNoDeadline);
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

LRESULT DispatchMessageCommon(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only a timer procedure that this thread's own timer names is called: a posted WM_TIMER with
  // a made-up lParam does not get to call an arbitrary address.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    if (CurrentQueue()->OwnsTimer(msg->hwnd, msg->wParam, proc)) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    // The message ends here even if no timer matched; it does not fall through to the window
    // procedure.
    return 0;
  }
  if (!msg->hwnd) return 0;
  DWORD error = 0;
  const LRESULT result = platform::user::CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam, &error,
                                                       CurrentQueue()->RetrievedSender());
  if (error) SetLastError(error);
  return result;
}

}  // namespace

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageCommon(threadId, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageCommon(threadId, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) { CurrentQueue()->PostQuit(exitCode); }

BOOL PeekMessageA(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
  return PeekMessageCommon(msg, hWnd, filterMin, filterMax, removeMessage);
}

BOOL PeekMessageW(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
  return PeekMessageCommon(msg, hWnd, filterMin, filterMax, removeMessage);
}

BOOL GetMessageA(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax) {
  return GetMessageCommon(msg, hWnd, filterMin, filterMax);
}

BOOL GetMessageW(LPMSG msg, HWND hWnd, UINT filterMin, UINT filterMax) {
  return GetMessageCommon(msg, hWnd, filterMin, filterMax);
}

LRESULT DispatchMessageA(const MSG* msg) { return DispatchMessageCommon(msg); }
LRESULT DispatchMessageW(const MSG* msg) { return DispatchMessageCommon(msg); }

BOOL TranslateMessage(const MSG*) { return FALSE; }

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  // One wait slot is reserved for the queue itself, so MAXIMUM_WAIT_OBJECTS handles are one too
  // many.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  std::uint64_t deadline = platform::clock::DeadlineAfter(milliseconds);
  // These references keep the objects alive during the wait, which works on raw pointers.
  std::vector<std::shared_ptr<platform::kernel::Waitable>> held;
  std::vector<platform::kernel::Waitable*> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = platform::kernel::LookupHandleAs<platform::kernel::Waitable>(handles[i]);
    if (!object) return WAIT_FAILED;
    objects.push_back(object.get());
    held.push_back(std::move(object));
  }
  return WaitForInput(std::move(objects), wakeMask, MessageFilter{}, deadline);
}
