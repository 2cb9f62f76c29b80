#include "platform/user/sending.h"

#include <atomic>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/user/message_queue.h"

namespace platform::user {

namespace {

// The sender of the message whose procedure runs on this thread now (0 outside any).
thread_local DWORD t_handlingSender = 0;

// Sets the sender for one procedure call and puts the outer one back after it (a procedure may
// handle sent messages of others while it waits in a call of its own).
class SenderScope {
 public:
  explicit SenderScope(DWORD sender) : outer_(t_handlingSender) {
    t_handlingSender = sender ? sender : GetCurrentProcessId();
  }
  ~SenderScope() { t_handlingSender = outer_; }
  SenderScope(const SenderScope&) = delete;
  SenderScope& operator=(const SenderScope&) = delete;

 private:
  DWORD outer_;
};

}  // namespace

DWORD MessageSenderProcessId() { return t_handlingSender; }

LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD* error, DWORD sender) {
  auto found = FindLocalWindow(window);
  if (!found || found->threadId != GetCurrentThreadId()) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  *error = 0;
  SenderScope scope(sender);
  return found->procedure.load()(window, message, wParam, lParam);
}

void HandleSentMessages() {
  auto& queue = CurrentQueue();
  while (auto sent = queue->TakeSent()) {
    DWORD error = 0;
    const LRESULT result = CallProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam, &error, sent->sender);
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
                       std::shared_ptr<void> keep, Answer answer, DWORD sender) {
  if (window->threadId == GetCurrentThreadId()) {
    DWORD error = 0;
    const LRESULT result = CallProcedure(window->handle, message, wParam, lParam, &error, sender);
    answer(result, error);
    return;
  }
  QueueSentMessage(window, message, wParam, lParam, std::move(keep), std::move(answer), sender);
}

void QueueSentMessage(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                      std::shared_ptr<void> keep, Answer answer, DWORD sender) {
  auto sent = std::make_shared<SentMessage>(
      SentMessage{window->handle, message, wParam, lParam, std::move(keep), std::move(answer), sender});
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
                        std::function<void(std::vector<std::uint64_t>)> done, DWORD sender) {
  if (!send || windows.empty()) {
    if (!send)
      for (const auto& window : windows) PostToLocalWindow(*window, message, wParam, lParam, sender);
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
    }, sender);
  }
}

bool PostToLocalWindow(const Window& window, UINT message, WPARAM wParam, LPARAM lParam, DWORD sender) {
  auto queue = QueueOfThread(window.threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return queue->Post(MSG{window.handle, message, wParam, lParam, GetTickCount(), {0, 0}}, sender);
}

}  // namespace platform::user
