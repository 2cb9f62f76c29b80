// A thread's message queue. Its state lives under the kernel's wait lock, which makes the queue
// a waitable object like any other: MsgWaitForMultipleObjects waits on it beside kernel handles.
#pragma once

#include <cstdint>
#include <deque>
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

class MessageQueue final : public kernel::Waitable {
 public:
  explicit MessageQueue(DWORD threadId) : threadId_(threadId) {}
  const char* TypeName() const override { return "MessageQueue"; }
  DWORD threadId() const { return threadId_; }

  // Any thread. False with the last error set when the queue is full.
  bool Post(const MSG& msg);
  void PostQuit(int exitCode);

  // Owner thread only. Takes (or looks at) the next message the filter allows.
  bool Peek(MSG* msg, const MessageFilter& filter, bool remove);
  // Owner thread only. The earliest time (NowMs scale) a timer the filter allows is due.
  std::uint64_t NextTimerDue(const MessageFilter& filter) const;
  // Owner thread only: what counts as new input for the next wait.
  void WaitFor(DWORD wakeMask, const MessageFilter& filter);

  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc);
  bool KillTimer(UINT_PTR id);
  // The procedure of a live timer of this queue with that id, if it is `proc`.
  bool OwnsTimer(UINT_PTR id, TIMERPROC proc) const;

 private:
  struct Timer {
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    std::uint64_t due;
  };

  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;
  // Wait lock held: the index of the earliest due timer the filter allows, or -1.
  int DueTimer(const MessageFilter& filter, std::uint64_t now) const;

  const DWORD threadId_;
  // Wait lock:
  std::deque<MSG> posted_;
  bool quitPosted_ = false;
  int quitCode_ = 0;
  std::vector<Timer> timers_;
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
