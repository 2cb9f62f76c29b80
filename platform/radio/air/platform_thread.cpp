/*
 * Starts a thread already enrolled with the platform clock, and takes the enrolment back if the
 * thread cannot start.
 */
#include "platform/radio/air/platform_thread.h"

namespace platform::air {

PlatformThread::PlatformThread(std::function<void()> body) : parker_(clock::EnrolNewThread()) {
  try {
    thread_ = std::thread([parker = parker_, body = std::move(body)] {
      clock::AdoptParker(parker);
      body();
    });
  } catch (...) {
    clock::DropParker(parker_);
    throw;
  }
}

}  // namespace platform::air
