// The test programs' main: GoogleTest's, with a watch on each case's wall time. A case that has
// not ended after TW_TEST_HANG_SECONDS (default 600) is named on stderr and the program aborts, so
// that a hung case is reported by name at once instead of as the whole program's time-out (the
// programs run with --gtest_brief, which prints nothing of a case until it ends).
//
// Each program also gets a machine of its own (PLATFORM_ROOT, under PLATFORM_TEST_TMP or the
// system's temporary folder, removed at the end) unless the caller names one: test programs run
// side by side, and cases that use the default machine must not see each other's files and
// settings. Child processes inherit the program's machine, as they inherited the default one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A machine folder for this program alone, when none is named; empty when it could not be made.
std::string OwnMachine() {
  if (const char* named = std::getenv("PLATFORM_ROOT"); named && *named) return {};
  std::error_code error;
  std::filesystem::path base;
  if (const char* tmp = std::getenv("PLATFORM_TEST_TMP"); tmp && *tmp)
    base = tmp;
  else
    base = std::filesystem::temp_directory_path(error);
  std::filesystem::create_directories(base, error);
  std::string pattern = (base / "program-machine-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  setenv("PLATFORM_ROOT", pattern.c_str(), 1);
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string machine = OwnMachine();
  // The listener list owns the watch and deletes it (joining its thread) when the program ends.
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch(HangLimit()));
  const int result = RUN_ALL_TESTS();
  if (!machine.empty()) {
    std::error_code error;
    std::filesystem::remove_all(machine, error);
  }
  return result;
}
