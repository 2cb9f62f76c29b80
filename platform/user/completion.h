// The answer to a message sent to another thread or process, as a waitable object: the sender
// waits on it beside its own queue, so that it handles what is sent to it meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/types.h"
#include "platform/kernel/waits.h"

namespace platform::user {

class Completion final : public kernel::Waitable {
 public:
  const char* TypeName() const override { return "SendCompletion"; }

  // Any thread; the first call counts. error: 0 when a procedure answered.
  void Complete(LRESULT result, DWORD error, std::vector<std::uint64_t> results = {}, std::uint64_t extra = 0);
  // After the wait ended.
  bool done() const;
  LRESULT result() const { return result_; }
  DWORD error() const { return error_; }
  const std::vector<std::uint64_t>& results() const { return results_; }
  std::uint64_t extra() const { return extra_; }

 private:
  bool IsSignaled(DWORD) const override { return done_; }
  bool Acquire(DWORD) override { return false; }

  bool done_ = false;  // wait lock
  LRESULT result_ = 0;
  DWORD error_ = 0;
  std::vector<std::uint64_t> results_;
  std::uint64_t extra_ = 0;
};

}  // namespace platform::user
