// A thread of the air that takes part in the platform clock's idle detection from its first
// instruction to its end (so that a virtual clock never jumps while it works), joined when the
// object goes.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/base/clock.h"

namespace platform::air {

class PlatformThread {
 public:
  PlatformThread() = default;
  explicit PlatformThread(std::function<void()> body);
  ~PlatformThread() { Join(); }
  PlatformThread(PlatformThread&&) = default;
  PlatformThread& operator=(PlatformThread&& other) noexcept {
    Join();
    thread_ = std::move(other.thread_);
    parker_ = std::move(other.parker_);
    return *this;
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return thread_.joinable(); }
  bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }
  // The thread's parker: Unpark() wakes it from a Park().
  const std::shared_ptr<clock::Parker>& parker() const { return parker_; }

 private:
  std::shared_ptr<clock::Parker> parker_;
  std::thread thread_;
};

}  // namespace platform::air
