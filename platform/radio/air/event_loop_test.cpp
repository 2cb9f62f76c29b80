// The loop's watched descriptors, on the real clock: it waits on them, its wake-ups and its timers
// together.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/radio/air/event_loop.h"

namespace platform::air {
namespace {

// A limit for failure only: a passing test goes on as soon as its future is ready.
constexpr auto kWait = std::chrono::seconds(30);

// Gives each test two socket pairs: the loop watches end 0, and the test writes to or closes end
// 1.
class EventLoopWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& pair : pairs_) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  }
  void TearDown() override {
    // The loop must have ended before its descriptors are closed, or it could still be polling
    // them.
    loop_.Stop();
    for (auto& pair : pairs_)
      for (int fd : pair)
        if (fd >= 0) close(fd);
  }
  EventLoop::WatchId WatchOnLoop(int fd, short events, EventLoop::Ready ready) {
    EventLoop::WatchId id = 0;
    // Watch belongs to the loop thread. Call returns after the task has run, so capturing locals
    // by reference is fine.
    EXPECT_TRUE(loop_.Call([&] { id = loop_.Watch(fd, events, std::move(ready)); }));
    return id;
  }
  static void Send(int fd, char byte) { ASSERT_EQ(write(fd, &byte, 1), 1); }

  int pairs_[2][2] = {{-1, -1}, {-1, -1}};
  EventLoop loop_;
};

TEST_F(EventLoopWatchTest, BytesPostsAndTimersEachWakeALoopThatWatches) {
  std::promise<bool> read;
  WatchOnLoop(pairs_[0][0], POLLIN, [&](short revents) {
    char byte = 0;
    EXPECT_TRUE(revents & POLLIN);
    // The byte must be taken out: left in the socket, it would bring the handler back and set the
    // promise twice.
    EXPECT_EQ(recv(pairs_[0][0], &byte, 1, MSG_DONTWAIT), 1);
    read.set_value(loop_.OnLoopThread() && byte == 'x');
  });
  Send(pairs_[0][1], 'x');
  auto readDone = read.get_future();
  ASSERT_EQ(readDone.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(readDone.get());

  // Idle in its poll again: a Post from another thread, then a timer, end the wait.
  std::promise<void> posted, fired;
  loop_.Post([&] { posted.set_value(); });
  ASSERT_EQ(posted.get_future().wait_for(kWait), std::future_status::ready);
  // After may be called only on the loop, so a posted task starts the timer.
  loop_.Post([&] { loop_.After(1, [&] { fired.set_value(); }); });
  EXPECT_EQ(fired.get_future().wait_for(kWait), std::future_status::ready);
}

TEST_F(EventLoopWatchTest, AHandlerEndsAnotherWatchOfTheSameTurn) {
  Send(pairs_[0][1], 'a');
  Send(pairs_[1][1], 'b');
  int secondCalls = 0;
  std::promise<void> first;
  // Set inside the same Call that adds both watches, so no poll can come between them and the
  // first handler sees the real id.
  EventLoop::WatchId second = 0;
  // Both are ready at the loop's first poll; the first watched is handled first.
  ASSERT_TRUE(loop_.Call([&] {
    loop_.Watch(pairs_[0][0], POLLIN, [&](short) {
      char byte;
      [[maybe_unused]] ssize_t n = recv(pairs_[0][0], &byte, 1, MSG_DONTWAIT);
      // The second descriptor is already marked ready in this turn's poll results; PollWatched has
      // to look the watch up again to skip it.
      loop_.Unwatch(second);
      first.set_value();
    });
    second = loop_.Watch(pairs_[1][0], POLLIN, [&](short) { ++secondCalls; });
  }));
  ASSERT_EQ(first.get_future().wait_for(kWait), std::future_status::ready);
  // An empty Call runs in a later turn, so by its return the turn with both ready descriptors is
  // over and secondCalls is settled.
  ASSERT_TRUE(loop_.Call([] {}));
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(EventLoopWatchTest, WithoutEventsAHungUpDescriptorIsLeftOutUntilAskedFor) {
  close(pairs_[0][1]);
  pairs_[0][1] = -1;
  int calls = 0;
  std::promise<short> hungUp;
  // The handler reads id by reference, which is set by then: with no events asked for, it cannot
  // run before SetWatchEvents.
  EventLoop::WatchId id = WatchOnLoop(pairs_[0][0], 0, [&](short revents) {
    // A promise takes one value, so a repeated call is counted without setting it again.
    if (++calls == 1) hungUp.set_value(revents);
    loop_.Unwatch(id);
  });
  // Turns of the loop pass without the handler.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop_.Call([] {}));
  EXPECT_EQ(calls, 0);

  ASSERT_TRUE(loop_.Call([&] { loop_.SetWatchEvents(id, POLLIN); }));
  auto revents = hungUp.get_future();
  ASSERT_EQ(revents.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(revents.get() & (POLLIN | POLLHUP));
  // The hang-up persists, so one more turn would raise calls to 2 if Unwatch had not taken effect.
  ASSERT_TRUE(loop_.Call([] {}));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform::air
