#include "platform/user/sending.h"

#include <atomic>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/user/message_queue.h"

namespace platform::user {

LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD* error) {
  auto found = FindLocalWindow(window);
  if (!found || found->threadId != GetCurrentThreadId()) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  *error = 0;
  return found->procedure.load()(window, message, wParam, lParam);
}

void HandleSentMessages() {
  auto& queue = CurrentQueue();
  while (auto sent = queue->TakeSent()) {
    DWORD error = 0;
    const LRESULT result = CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam, &error);
    sent->answer(result, error);
  }
}

bool WaitHandlingSent(Completion& completion, std::uint64_t deadline) {
  auto& queue = CurrentQueue();
  kernel::Waitable* objects[] = {&completion, queue.get()};
  for (;;) {
    HandleSentMessages();
    if (completion.done()) return true;
    queue->WaitFor(QS_SENDMESSAGE, MessageFilter{});
    const DWORD woke = kernel::WaitForObjects(objects, false, deadline);
    if (woke == WAIT_TIMEOUT) return completion.done();
  }
}

void SendToWindowAsync(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                       std::shared_ptr<void> keep, Answer answer) {
  if (window->threadId == GetCurrentThreadId()) {
    DWORD error = 0;
    const LRESULT result = CallProcedure(window->handle, message, wParam, lParam, &error);
    answer(result, error);
    return;
  }
  auto sent = std::make_shared<SentMessage>(
      SentMessage{window->handle, message, wParam, lParam, std::move(keep), std::move(answer)});
  auto queue = QueueOfThread(window->threadId);
  if (!queue || !queue->PushSent(sent)) sent->answer(0, ERROR_INVALID_WINDOW_HANDLE);
}

bool SendToLocalWindow(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                       std::uint64_t deadline, LRESULT* result) {
  if (window->threadId == GetCurrentThreadId()) {
    DWORD error = 0;
    *result = CallProcedure(window->handle, message, wParam, lParam, &error);
    if (error) SetLastError(error);
    return error == 0;
  }
  auto completion = std::make_shared<Completion>();
  SendToWindowAsync(window, message, wParam, lParam, nullptr,
                    [completion](LRESULT r, DWORD error) { completion->Complete(r, error); });
  if (!WaitHandlingSent(*completion, deadline)) {
    SetLastError(ERROR_TIMEOUT);
    *result = 0;
    return false;
  }
  *result = completion->result();
  if (completion->error()) SetLastError(completion->error());
  return completion->error() == 0;
}

void BroadcastToWindows(const std::vector<std::shared_ptr<Window>>& windows, bool send, UINT message, WPARAM wParam,
                        LPARAM lParam, std::shared_ptr<void> keep,
                        std::function<void(std::vector<std::uint64_t>)> done) {
  if (!send || windows.empty()) {
    if (!send)
      for (const auto& window : windows) PostToLocalWindow(*window, message, wParam, lParam);
    done({});
    return;
  }
  struct Gathering {
    std::mutex lock;
    std::vector<std::uint64_t> results;
    std::size_t left;
    std::function<void(std::vector<std::uint64_t>)> done;
  };
  auto gathering = std::make_shared<Gathering>();
  gathering->results.resize(windows.size());
  gathering->left = windows.size();
  gathering->done = std::move(done);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SendToWindowAsync(windows[i], message, wParam, lParam, keep, [gathering, i](LRESULT result, DWORD) {
      bool last;
      {
        std::lock_guard<std::mutex> guard(gathering->lock);
        gathering->results[i] = static_cast<std::uint64_t>(result);
        last = --gathering->left == 0;
      }
      if (last) gathering->done(std::move(gathering->results));
    });
  }
}

bool PostToLocalWindow(const Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = QueueOfThread(window.threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return queue->Post(MSG{window.handle, message, wParam, lParam, GetTickCount(), {0, 0}});
}

}  // namespace platform::user
