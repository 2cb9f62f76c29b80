// A lock with waiters parked on the platform clock: a thread waits for a condition on state kept
// under the lock, another changes the state and notifies. Closing it wakes every waiter for good
// (blocking reads end when the stack stops).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/clock.h"

namespace platform::radio::service {

class Mailbox {
 public:
  // Waits until ready() (called under the lock) holds, the deadline (NowMs scale) passes or the
  // mailbox closes; returns ready()'s last answer.
  template <class Ready>
  bool WaitUntil(std::uint64_t deadline, Ready ready) {
    const auto& parker = clock::CurrentParker();
    for (;;) {
      parker->Prepare();
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (ready()) {
          waiters_.erase(parker.get());
          return true;
        }
        if (closed_ || clock::NowMs() >= deadline) {
          waiters_.erase(parker.get());
          return false;
        }
        waiters_.insert(parker.get());
      }
      parker->Park(deadline);
    }
  }
  // Changes state under the lock, then wakes the waiters once the lock is released (a woken
  // reader goes straight for the lock).
  template <class Change>
  void Update(Change change) {
    clock::PendingWake first;  // most mailboxes have one reader
    std::vector<clock::PendingWake> more;
    {
      std::lock_guard<std::mutex> guard(lock_);
      change();
      bool firstTaken = false;
      for (auto* waiter : waiters_) {
        if (!firstTaken) {
          first = waiter->UnparkLater();
          firstTaken = true;
        } else {
          more.push_back(waiter->UnparkLater());
        }
      }
    }
  }
  void Close() {
    Update([&] { closed_ = true; });
  }
  bool Closed() {
    std::lock_guard<std::mutex> guard(lock_);
    return closed_;
  }
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  std::set<clock::Parker*> waiters_;
  bool closed_ = false;
};

}  // namespace platform::radio::service
