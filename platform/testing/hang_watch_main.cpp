// The test programs' main: GoogleTest's, with a watch on each case's wall time. A case that has
// not ended after TW_TEST_HANG_SECONDS (default 600) is named on stderr and the program aborts, so
// that a hung case is reported by name at once instead of as the whole program's time-out (the
// programs run with --gtest_brief, which prints nothing of a case until it ends).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class HangWatch : public ::testing::EmptyTestEventListener {
 public:
  explicit HangWatch(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}

  ~HangWatch() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mutex_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    started_ = Clock::now();
    changed_.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    running_.clear();
    changed_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (running_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const Clock::time_point deadline = started_ + limit_;
      const std::string watched = running_;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && running_ == watched &&
          Clock::now() >= started_ + limit_) {
        std::fprintf(stderr, "\n[  HUNG    ] %s has run for %lld s; aborting\n", watched.c_str(),
                     static_cast<long long>(limit_.count()));
        std::fflush(stdout);
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;
  Clock::time_point started_{};
  bool stopping_ = false;
  std::thread thread_;
};

std::chrono::seconds HangLimit() {
  if (const char* text = std::getenv("TW_TEST_HANG_SECONDS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0) return std::chrono::seconds(value);
  }
  return std::chrono::seconds(600);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The listener list owns the watch and deletes it (joining its thread) when the program ends.
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch(HangLimit()));
  return RUN_ALL_TESTS();
}
