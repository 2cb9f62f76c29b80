// A service's life on the virtual clock: when it ends for want of clients, what keeps it, how a
// stop ends it, and the start lock it ends under.
#include "platform/base/service_lifetime.h"

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/file_lock_testing.h"
#include "platform/testing/temp_machine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

enum class Act {
  kArrive,      // a client connects
  kLeave,       // a client goes, and the service says so
  kQuietLeave,  // a client goes without the service saying so (the air's controllers)
  kKnock,       // a connection waits at the socket at the last look
  kStop,
};

struct Step {
  std::uint64_t atMs;  // from the start; steps at 0 come before Run
  Act act;
};

// A service that has clients when told, on a run of the lifetime on a thread of its own.
class FakeService {
 public:
  FakeService(const fs::path& lock, std::uint64_t idleMs) : lock_(lock), lifetime_(lock), idleMs_(idleMs) {
    std::ofstream(lock_.string()).close();
  }
  ~FakeService() {
    lifetime_.Stop();
    if (runner_.joinable()) runner_.join();
  }

  void Start() {
    auto parker = clock::EnrolNewThread();
    runner_ = std::thread([this, parker] {
      clock::AdoptParker(parker);
      idle_ = lifetime_.Run(
          idleMs_, [this] { return clients_ > 0; },
          [this] {
            lockedAtLastLook_ = !testing::FileLockFree(lock_);
            if (clients_ > 0 || knocking_.exchange(false)) return false;
            listening_ = false;
            return true;
          });
      endedAt_ = clock::NowMs();
      ended_ = true;
    });
  }

  void Do(Act act) {
    switch (act) {
      case Act::kArrive:
        ++clients_;
        break;
      case Act::kLeave:
        --clients_;
        lifetime_.Wake();
        break;
      case Act::kQuietLeave:
        --clients_;
        break;
      case Act::kKnock:
        knocking_ = true;
        break;
      case Act::kStop:
        lifetime_.Stop();
        break;
    }
  }

  void Join() { runner_.join(); }

  const fs::path lock_;
  ServiceLifetime lifetime_;
  const std::uint64_t idleMs_;
  std::atomic<int> clients_{0};
  std::atomic<bool> knocking_{false};
  std::atomic<bool> listening_{true};
  std::atomic<bool> lockedAtLastLook_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> idle_{false};
  std::atomic<std::uint64_t> endedAt_{0};
  std::thread runner_;
};

TEST(ServiceLifetime, EndsAnIdleTimeAfterItsLastClientUnlessStopped) {
  struct Case {
    const char* what;
    std::uint64_t idleMs;
    std::vector<Step> steps;
    bool idle;                     // ended for want of clients (else stopped)
    std::uint64_t earliest, latest;  // when Run returns, from the start
  };
  const Case cases[] = {
      {"nobody comes", 10000, {}, true, 10000, 10000},
      {"a client arriving in the idle time keeps it; the idle time starts again when it goes",
       10000,
       {{4200, Act::kArrive}, {30500, Act::kLeave}},
       true,
       40500,
       40500},
      {"a client in and out between two looks starts the idle time again",
       10000,
       {{4200, Act::kArrive}, {4500, Act::kLeave}},
       true,
       14500,
       14500},
      {"a client gone without a word is missed within a look",
       10000,
       {{4200, Act::kArrive}, {6500, Act::kQuietLeave}},
       true,
       15500,
       16500},
      {"of two clients the last one counts",
       10000,
       {{1500, Act::kArrive}, {2500, Act::kArrive}, {3500, Act::kLeave}, {8500, Act::kLeave}},
       true,
       18500,
       18500},
      {"a connection waiting at the socket at the end gives another idle time",
       10000,
       {{9500, Act::kKnock}},
       true,
       20000,
       20000},
      {"a stop ends it while a client is there", 10000, {{1500, Act::kArrive}, {5500, Act::kStop}}, false, 5500, 5500},
      {"a stop before it runs ends it at once", 10000, {{0, Act::kStop}}, false, 0, 0},
      {"an idle time of 0 is never over", 0, {{900000, Act::kStop}}, false, 900000, 900000},
  };
  const fs::path folder = testing::MakeTempDir("service-lifetime");
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock::VirtualClock virtualClock({.runUntilIdle = true});
    const std::uint64_t start = clock::NowMs();
    FakeService service(folder / (std::to_string(index++) + ".lock"), c.idleMs);
    std::size_t next = 0;
    for (; next < c.steps.size() && c.steps[next].atMs == 0; ++next) service.Do(c.steps[next].act);
    service.Start();
    for (; next < c.steps.size(); ++next) {
      Sleep(static_cast<DWORD>(start + c.steps[next].atMs - clock::NowMs()));
      service.Do(c.steps[next].act);
    }
    Sleep(static_cast<DWORD>(c.latest + 60000));
    ASSERT_TRUE(service.ended_);
    service.Join();
    EXPECT_EQ(service.idle_, c.idle);
    EXPECT_GE(service.endedAt_ - start, c.earliest);
    EXPECT_LE(service.endedAt_ - start, c.latest);
    // Ended for want of clients: it looked for the last time under the start lock, stopped
    // listening and holds the lock for the rest of its process's life.
    EXPECT_EQ(service.listening_, !c.idle);
    EXPECT_EQ(service.lockedAtLastLook_, c.idle);
    EXPECT_EQ(testing::FileLockFree(service.lock_), !c.idle);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST(ServiceLifetime, TheIdleTimeComesFromTheFlagThenTheEnvironment) {
  struct Case {
    const char* flag;
    const char* environment;  // null: unset
    std::optional<std::uint64_t> ms;
  };
  const Case cases[] = {
      {nullptr, nullptr, 120000}, {nullptr, "", 120000},    {nullptr, "3", 3000},  {"5", "3", 5000},
      {"0", nullptr, 0},          {nullptr, "x", std::nullopt}, {"", nullptr, std::nullopt},
      {"-1", nullptr, std::nullopt}, {"5s", nullptr, std::nullopt}, {"99999999999999999999", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.environment)
      setenv("PLATFORM_IDLE_EXIT", c.environment, 1);
    else
      unsetenv("PLATFORM_IDLE_EXIT");
    EXPECT_EQ(IdleExitMs(c.flag), c.ms) << (c.flag ? c.flag : "(no flag)") << " / "
                                        << (c.environment ? c.environment : "(unset)");
  }
  unsetenv("PLATFORM_IDLE_EXIT");
}

}  // namespace
}  // namespace platform
