// Sending to windows of this process, and handling what was sent to the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/user/completion.h"
#include "platform/user/window_table.h"

namespace platform::user {

// `sender` below is the pid of the process that posted or sent a message; 0 stands for this
// process. The procedure reads it with MessageSenderProcessId.

// Calls the window's procedure on the calling thread (which owns the window); *error is
// ERROR_INVALID_WINDOW_HANDLE when the window is gone.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD* error, DWORD sender = 0);

// Handles every message that waits in the calling thread's queue of sent messages.
void HandleSentMessages();

// Waits for the completion (or the deadline, on the clock's NowMs scale), handling messages sent
// to the calling thread meanwhile. False on time-out.
bool WaitHandlingSent(Completion& completion, std::uint64_t deadline);

using Answer = std::function<void(LRESULT result, DWORD error)>;

// Hands the message to the window's thread and returns; `answer` is called once, on whichever
// thread handles it (at once when the caller owns the window). `keep` holds what lParam points
// into until then.
void SendToWindowAsync(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                       std::shared_ptr<void> keep, Answer answer, DWORD sender = 0);

// Hands the message to the window's thread's queue of sent messages, also when that is the
// calling thread (which handles it the next time it handles sent messages). `answer` as above.
void QueueSentMessage(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                      std::shared_ptr<void> keep, Answer answer, DWORD sender);

// SendMessage to a window of this process. False with the last error set on failure.
bool SendToLocalWindow(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                       std::uint64_t deadline, LRESULT* result);

// Sends (send) or posts the message to each window; `done` gets the answers in order once all
// came (posts: at once, without answers).
void BroadcastToWindows(const std::vector<std::shared_ptr<Window>>& windows, bool send, UINT message, WPARAM wParam,
                        LPARAM lParam, std::shared_ptr<void> keep,
                        std::function<void(std::vector<std::uint64_t>)> done, DWORD sender = 0);

// Posts to a window of this process. False with the last error set.
bool PostToLocalWindow(const Window& window, UINT message, WPARAM wParam, LPARAM lParam, DWORD sender = 0);

}  // namespace platform::user
