// A thread's message queue. Its state lives under the kernel's wait lock, which makes the queue
// a waitable object like any other: MsgWaitForMultipleObjects waits on it beside kernel handles.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/kernel/waits.h"
#include "platform/user/messages.h"
#include "platform/user/timers.h"

namespace platform::user {

struct MessageFilter {
  HWND hwnd = nullptr;
  UINT min = 0;
  UINT max = 0;
  bool Takes(const MSG& msg) const;
  bool TakesMessage(UINT message) const;
  bool TakesWindow(HWND window) const;
};

// A message sent to a window of the queue's thread, waiting for that thread to handle it.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // The copy lParam points into, for a message from another process.
  std::shared_ptr<void> keep;
  // Called exactly once: with the procedure's result (error 0), or with an error when no
  // procedure took the message (the window or its thread went away).
  std::function<void(LRESULT result, DWORD error)> answer;
  // The sending process's pid; 0 for this process.
  DWORD sender = 0;
};

class MessageQueue final : public kernel::Waitable {
 public:
  explicit MessageQueue(DWORD threadId) : threadId_(threadId) {}
  ~MessageQueue() override;
  const char* TypeName() const override { return "MessageQueue"; }
  DWORD threadId() const { return threadId_; }

  // Any thread. False with the last error set when the queue is full. sender: the posting
  // process's pid, 0 for this process.
  bool Post(const MSG& msg, DWORD sender = 0);
  void PostQuit(int exitCode);

  // Any thread. False when the queue's thread has ended.
  bool PushSent(std::shared_ptr<SentMessage> message);
  // Owner thread only: the next sent message, or null.
  std::shared_ptr<SentMessage> TakeSent();
  // Owner thread only: whether a sent message waits.
  bool HasSent() const;
  // Owner thread only: while it waits on a socket rather than on the queue, the thread learns of
  // new input (posted, sent, quit) through this descriptor (readable once some came; the reader
  // empties it).
  int BeginSocketWait();
  void EndSocketWait();
  // Owner thread only: whether the input WaitFor asked for is there (a due timer included).
  bool HasInput() const;
  // The thread ends: sent messages still waiting are answered as not handled.
  void Close();

  // Owner thread only. Takes (or looks at) the next message the filter allows. Taking one
  // records its sender for RetrievedSender.
  bool Peek(MSG* msg, const MessageFilter& filter, bool remove);
  // Owner thread only: the sender of the message taken last (0: this process).
  DWORD RetrievedSender() const { return retrievedSender_; }
  // Owner thread only. The earliest time (NowMs scale) a timer the filter allows is due.
  std::uint64_t NextTimerDue(const MessageFilter& filter) const;
  // Owner thread only: what counts as new input for the next wait.
  void WaitFor(DWORD wakeMask, const MessageFilter& filter);

  // Thread timers (window null): a new id unless `id` names a timer of this queue. Window
  // timers: the window's timer `id`, made or reset.
  UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
  bool KillTimer(HWND window, UINT_PTR id);
  void KillWindowTimers(HWND window);
  // Whether a live timer of this queue has that window, id and procedure.
  bool OwnsTimer(HWND window, UINT_PTR id, TIMERPROC proc) const;

 private:
  struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    std::uint64_t due;
  };

  bool IsSignaled(DWORD threadId) const override;
  // Wait lock held: the descriptor to signal for new input, or -1.
  int SocketToWake() const;
  static void WakeSocket(int fd);
  bool Acquire(DWORD threadId) override;
  // Wait lock held: the index of the earliest due timer the filter allows, or -1.
  int DueTimer(const MessageFilter& filter, std::uint64_t now) const;

  const DWORD threadId_;
  // Wait lock:
  struct Posted {
    MSG msg;
    DWORD sender;
  };
  std::deque<Posted> posted_;
  DWORD retrievedSender_ = 0;  // owner thread only
  bool quitPosted_ = false;
  int quitCode_ = 0;
  std::vector<Timer> timers_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  bool closed_ = false;
  int socketWake_ = -1;  // an eventfd, made by the first socket wait
  bool socketWait_ = false;
  std::uint64_t serial_ = 0;      // bumped by every post
  std::uint64_t seenSerial_ = 0;  // serial when the owner last looked
  DWORD wakeMask_ = QS_ALLINPUT;
  MessageFilter waitFilter_;
};

// The calling thread's queue, made on first use.
const std::shared_ptr<MessageQueue>& CurrentQueue();
// The queue of a thread of this process, if it has one.
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId);

}  // namespace platform::user
