#include "platform/user/completion.h"

namespace platform::user {

void Completion::Complete(LRESULT result, DWORD error, std::vector<std::uint64_t> results, std::uint64_t extra) {
  kernel::WaitLockGuard guard;
  if (done_) return;
  result_ = result;
  error_ = error;
  results_ = std::move(results);
  extra_ = extra;
  done_ = true;
  WakeWaiters();
}

bool Completion::done() const {
  kernel::WaitLockGuard guard;
  return done_;
}

}  // namespace platform::user
