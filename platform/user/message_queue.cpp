/*
 * Holds a thread's posted messages, sent messages, quit flag and timers, and tells when the thread
 * has something to do. Other threads find the queue by thread id, add to it under the kernel wait
 * lock and wake its owner, through an eventfd as well when it waits on sockets. WaitFor only sets
 * what counts as a wake-up; Peek and TakeSent fetch what came. CurrentQueue creates the queue on
 * first use, and the thread's end removes and closes it.
 */
#include "platform/user/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/user/window_table.h"

namespace platform::user {

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Thread timer ids are unique within the process.
std::atomic<UINT_PTR> g_nextTimerId{0x7FFF};

struct Queues {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<MessageQueue>> byThread;
};

Queues& Q() {
  static Queues* queues = new Queues;  // lives for the process
  return *queues;
}

// The thread's queue; it leaves the table (and its timers end) with the thread.
struct QueueHolder {
  std::shared_ptr<MessageQueue> queue;
  // The order matters: once out of the table the queue cannot be found any more, and Close then
  // answers the sends still waiting. A sender that already held a pointer is turned away by
  // PushSent.
  ~QueueHolder() {
    if (!queue) return;
    {
      Queues& q = Q();
      std::lock_guard<std::mutex> guard(q.lock);
      q.byThread.erase(queue->threadId());
    }
    queue->Close();
    ForgetWindowsOfThread(queue->threadId());
  }
};

thread_local QueueHolder t_queue;

}  // namespace

bool MessageFilter::TakesWindow(HWND window) const {
  if (hwnd == nullptr) return true;
  // The handle -1 selects messages that belong to no window, such as those posted to the thread
  // itself.
  if (hwnd == kThreadMessagesOnly) return window == nullptr;
  return window == hwnd;
}

bool MessageFilter::TakesMessage(UINT message) const {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

bool MessageFilter::Takes(const MSG& msg) const { return TakesWindow(msg.hwnd) && TakesMessage(msg.message); }

// Call with the wait lock held, as socketWait_ changes under it. Returns -1 when no write is
// needed.
int MessageQueue::SocketToWake() const {
  // The owner itself looks at the queue before it waits again.
  return socketWait_ && GetCurrentThreadId() != threadId_ ? socketWake_ : -1;
}

void MessageQueue::WakeSocket(int fd) {
  if (fd >= 0) eventfd_write(fd, 1);
}

bool MessageQueue::Post(const MSG& msg, DWORD sender) {
  int socketWake;
  {
    kernel::WaitLockGuard guard;
    if (posted_.size() >= kPostedMessageLimit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    posted_.push_back(Posted{msg, sender});
    // Each arrival changes the serial; IsSignaled compares it with the value Peek last saw.
    ++serial_;
    WakeWaiters();
    // Chosen under the lock but written to after its release, so the woken thread does not run
    // straight into a held lock.
    socketWake = SocketToWake();
  }
  WakeSocket(socketWake);
  return true;
}

void MessageQueue::PostQuit(int exitCode) {
  int socketWake;
  {
    kernel::WaitLockGuard guard;
    // A flag and not a queue entry: quit is delivered after the posted messages, is not subject to
    // their limit, and a second call only replaces the exit code.
    quitPosted_ = true;
    quitCode_ = exitCode;
    ++serial_;
    WakeWaiters();
    socketWake = SocketToWake();
  }
  WakeSocket(socketWake);
}

MessageQueue::~MessageQueue() {
  if (socketWake_ >= 0) close(socketWake_);
}

bool MessageQueue::PushSent(std::shared_ptr<SentMessage> message) {
  int socketWake;
  {
    kernel::WaitLockGuard guard;
    // Nobody takes messages from a closed queue, so the sender learns it at once instead of
    // waiting for an answer.
    if (closed_) return false;
    sent_.push_back(std::move(message));
    WakeWaiters();
    socketWake = SocketToWake();
  }
  WakeSocket(socketWake);
  return true;
}

bool MessageQueue::HasSent() const {
  kernel::WaitLockGuard guard;
  return !sent_.empty();
}

int MessageQueue::BeginSocketWait() {
  kernel::WaitLockGuard guard;
  // Made on the first socket wait and kept until the queue is destroyed. If it cannot be made,
  // socketWait_ stays false and the caller gets -1.
  if (socketWake_ < 0) socketWake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  socketWait_ = socketWake_ >= 0;
  return socketWake_;
}

void MessageQueue::EndSocketWait() {
  kernel::WaitLockGuard guard;
  socketWait_ = false;
}

// Judges by the mask and filter of the latest WaitFor call.
bool MessageQueue::HasInput() const {
  kernel::WaitLockGuard guard;
  return IsSignaled(threadId_);
}

std::shared_ptr<SentMessage> MessageQueue::TakeSent() {
  kernel::WaitLockGuard guard;
  if (sent_.empty()) return nullptr;
  auto message = std::move(sent_.front());
  sent_.pop_front();
  return message;
}

void MessageQueue::Close() {
  std::deque<std::shared_ptr<SentMessage>> left;
  {
    kernel::WaitLockGuard guard;
    closed_ = true;
    left.swap(sent_);
  }
  // Runs after the lock is released, so an answer callback that needs the lock does not find it
  // held.
  for (auto& message : left) message->answer(0, ERROR_INVALID_WINDOW_HANDLE);
}

// Picks the timer that has been due longest; on a tie the earlier entry wins. With timers due at
// 100 and 90 and now at 120, it returns the second. Needs the wait lock held.
int MessageQueue::DueTimer(const MessageFilter& filter, std::uint64_t now) const {
  if (!filter.TakesMessage(WM_TIMER)) return -1;
  int earliest = -1;
  for (std::size_t i = 0; i < timers_.size(); ++i)
    if (timers_[i].due <= now && filter.TakesWindow(timers_[i].window) &&
        (earliest < 0 || timers_[i].due < timers_[static_cast<std::size_t>(earliest)].due))
      earliest = static_cast<int>(i);
  return earliest;
}

bool MessageQueue::Peek(MSG* msg, const MessageFilter& filter, bool remove) {
  kernel::WaitLockGuard guard;
  // Marks all arrivals so far as seen, even if the filter takes none of them, so a later wait
  // wakes for new posts and not for those left behind.
  seenSerial_ = serial_;
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if (filter.Takes(it->msg)) {
      *msg = it->msg;
      if (remove) {
        retrievedSender_ = it->sender;
        posted_.erase(it);
      }
      return true;
    }
  }
  // Quit and timer messages have no sender, so the one remembered from an earlier message must go.
  if (remove) retrievedSender_ = 0;
  // Quit is reported whatever the filter says, once no posted message matches.
  if (quitPosted_) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {0, 0}};
    if (remove) quitPosted_ = false;
    return true;
  }
  std::uint64_t now = clock::NowMs();
  if (int due = DueTimer(filter, now); due >= 0) {
    Timer& t = timers_[static_cast<std::size_t>(due)];
    *msg = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now), {0, 0}};
    // Counted from now and not from the old due time, so missed ticks merge into one. With an
    // interval of 100, a timer due at 1000 but taken at 1350 is next due at 1450.
    if (remove) t.due = now + t.elapse;
    return true;
  }
  return false;
}

// The result may lie in the past when a timer is already due; kNoDeadline means no timer passes
// the filter.
std::uint64_t MessageQueue::NextTimerDue(const MessageFilter& filter) const {
  kernel::WaitLockGuard guard;
  if (!filter.TakesMessage(WM_TIMER)) return clock::kNoDeadline;
  std::uint64_t next = clock::kNoDeadline;
  for (const Timer& t : timers_)
    if (t.due < next && filter.TakesWindow(t.window)) next = t.due;
  return next;
}

void MessageQueue::WaitFor(DWORD wakeMask, const MessageFilter& filter) {
  kernel::WaitLockGuard guard;
  wakeMask_ = wakeMask;
  waitFilter_ = filter;
}

// Takes no lock itself, so the caller must hold it, as HasInput does. A posted message that was
// seen and left in the queue does not signal again.
bool MessageQueue::IsSignaled(DWORD) const {
  if ((wakeMask_ & QS_SENDMESSAGE) && !sent_.empty()) return true;
  if ((wakeMask_ & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && serial_ != seenSerial_) return true;
  return (wakeMask_ & QS_TIMER) && DueTimer(waitFilter_, clock::NowMs()) >= 0;
}

// Being signaled uses nothing up: messages stay until Peek or TakeSent removes them.
bool MessageQueue::Acquire(DWORD) { return false; }

UINT_PTR MessageQueue::SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
  kernel::WaitLockGuard guard;
  std::uint64_t due = clock::NowMs() + elapse;
  for (Timer& t : timers_) {
    // A window's timer is matched by window and id, even id 0, and restarted in place. Without a
    // window, id 0 matches nothing and so makes a new timer.
    if ((window || id != 0) && t.window == window && t.id == id) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = due;
      return id;
    }
  }
  if (window) {
    timers_.push_back(Timer{window, id, elapse, proc, due});
    return id;
  }
  // An id that matches no existing thread timer is not adopted; the caller must use the returned
  // one to kill the timer.
  UINT_PTR newId = g_nextTimerId.fetch_add(1);
  timers_.push_back(Timer{nullptr, newId, elapse, proc, due});
  return newId;
}

bool MessageQueue::KillTimer(HWND window, UINT_PTR id) {
  kernel::WaitLockGuard guard;
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->window == window && it->id == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void MessageQueue::KillWindowTimers(HWND window) {
  kernel::WaitLockGuard guard;
  std::erase_if(timers_, [window](const Timer& t) { return t.window == window; });
}

bool MessageQueue::OwnsTimer(HWND window, UINT_PTR id, TIMERPROC proc) const {
  kernel::WaitLockGuard guard;
  // The procedure must match as well as the id, so a WM_TIMER whose lParam names some other
  // function is not taken for this timer.
  for (const Timer& t : timers_)
    if (t.window == window && t.id == id) return t.proc == proc;
  return false;
}

const std::shared_ptr<MessageQueue>& CurrentQueue() {
  // Only this thread touches t_queue, so the check needs no lock; the lock protects the table that
  // other threads search.
  if (!t_queue.queue) {
    auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
    Queues& q = Q();
    std::lock_guard<std::mutex> guard(q.lock);
    q.byThread[queue->threadId()] = queue;
    t_queue.queue = std::move(queue);
  }
  return t_queue.queue;
}

// Null for a thread that has not yet made a queue or has ended. The shared pointer keeps the queue
// alive if its thread ends meanwhile.
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId) {
  Queues& q = Q();
  std::lock_guard<std::mutex> guard(q.lock);
  auto it = q.byThread.find(threadId);
  return it == q.byThread.end() ? nullptr : it->second;
}

}  // namespace platform::user
