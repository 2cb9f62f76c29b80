#include "platform/base/service_lifetime.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr std::uint64_t kDefaultIdleSeconds = 120;
// Clients that come and go without a word (the air's controllers) are looked for this often.
constexpr std::uint64_t kLookMs = 1000;

}  // namespace

std::optional<std::uint64_t> IdleExitMs(const char* seconds) {
  if (!seconds) {
    seconds = std::getenv("PLATFORM_IDLE_EXIT");
    if (!seconds || !*seconds) return kDefaultIdleSeconds * 1000;
  }
  if (*seconds < '0' || *seconds > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(seconds, &end, 10);
  if (*end || errno == ERANGE || value > UINT64_MAX / 1000) return std::nullopt;
  return value * 1000;
}

ServiceLifetime::ServiceLifetime(std::filesystem::path startLock) : startLock_(std::move(startLock)) {}

ServiceLifetime::~ServiceLifetime() {
  if (!signalWaiter_.joinable()) return;
  // The waiter takes a signal of its set sent to it alone (when it has not taken one already).
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&signals_, signal) == 1) {
      pthread_kill(signalWaiter_.native_handle(), signal);
      break;
    }
  }
  signalWaiter_.join();
}

void ServiceLifetime::StopOnSignals(const sigset_t& signals) {
  signals_ = signals;
  signalWaiter_ = std::thread([this] {
    int signal = 0;
    sigwait(&signals_, &signal);
    Stop();
  });
}

void ServiceLifetime::Stop() {
  stop_ = true;
  std::lock_guard<std::mutex> guard(lock_);
  if (runner_) runner_->Unpark();
}

void ServiceLifetime::Wake() {
  clientGone_ = true;
  std::lock_guard<std::mutex> guard(lock_);
  if (runner_) runner_->Unpark();
}

bool ServiceLifetime::Run(std::uint64_t idleMs, const std::function<bool()>& hasClients,
                          const std::function<bool()>& stopListeningIfIdle) {
  const std::shared_ptr<clock::Parker> parker = clock::CurrentParker();
  {
    std::lock_guard<std::mutex> guard(lock_);
    runner_ = parker;
  }
  bool idle = false;
  std::uint64_t idleSince = clock::NowMs();
  for (;;) {
    parker->Prepare();
    if (stop_) break;
    const std::uint64_t now = clock::NowMs();
    if (clientGone_.exchange(false) || hasClients()) {
      idleSince = now;
    } else if (idleMs && now - idleSince >= idleMs) {
      if (EndIfIdle(stopListeningIfIdle)) {
        idle = true;
        break;
      }
      idleSince = now;
    }
    std::uint64_t deadline = now + kLookMs;
    if (idleMs) deadline = std::min(deadline, idleSince + idleMs);
    parker->Park(deadline);
  }
  std::lock_guard<std::mutex> guard(lock_);
  runner_.reset();
  return idle;
}

bool ServiceLifetime::EndIfIdle(const std::function<bool()>& stopListeningIfIdle) {
  // A service started by hand has no start lock: nobody starts another one in its place.
  // It is held only while a client starts a service: a short wait, not an idle one.
  const int held = open(startLock_.c_str(), O_RDWR | O_CLOEXEC);
  if (held >= 0) {
    while (flock(held, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  if (stopListeningIfIdle()) return true;  // the lock is left held: it lasts as long as the process
  if (held >= 0) close(held);
  return false;
}

}  // namespace platform
