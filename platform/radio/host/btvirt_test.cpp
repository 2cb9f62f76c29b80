// The same scenarios against BlueZ's controller emulator btvirt, an independent check of this
// host's HCI and L2CAP. btvirt serves fixed socket paths in /tmp; the test program holds a CTest
// resource lock so that no other test's btvirt runs meanwhile. These tests run on the real clock.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/radio/host/btvirt_fixture.h"
#include "platform/radio/host/host_stack.h"

namespace platform::radio {
namespace {

using namespace hci;

class BtvirtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(btvirt_.Start(&error)) << error;
  }
  void TearDown() override {
    stacks_.clear();
    btvirt_.Stop();
  }

  struct Stack {
    MemoryLinkKeyStore keys;
    std::unique_ptr<HostStack> stack;
  };
  // A started stack on a new controller of the emulator. Without one the test cannot go on (each
  // of its waits would only run into its limit), so a missing link or a failed start throws, which
  // ends the test with the reason.
  HostStack& NewStack(const std::string& name, std::uint32_t classOfDevice) {
    auto entry = std::make_unique<Stack>();
    auto link = btvirt_.Connect();
    if (!link) throw std::runtime_error(name + ": no controller link to btvirt at " + testing::Btvirt::kSocket);
    entry->stack = std::make_unique<HostStack>(std::move(link), entry->keys);
    LocalRadioConfig config;
    config.name = name;
    config.classOfDevice = classOfDevice;
    if (!entry->stack->Start(config, 10000)) throw std::runtime_error(name + ": the stack did not start on btvirt");
    stacks_.push_back(std::move(entry));
    return *stacks_.back()->stack;
  }
  static void AnswerPins(HostStack& stack, std::string pin) {
    stack.Call([&stack, pin] {
      SecurityApplication app;
      app.pin = [&stack, pin](const PinRequest& r) { stack.security().PinCodeReply(r.peer, 0, pin, 0); };
      stack.security().RegisterApplication(app);
    });
  }

  testing::Btvirt btvirt_;
  std::vector<std::unique_ptr<Stack>> stacks_;
};

// A test program that crashes or is killed takes its emulator with it.
TEST(BtvirtFixture, TheEmulatorEndsWithTheProgramThatStartedIt) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    close(report[0]);
    testing::Btvirt btvirt;
    std::string error;
    const pid_t started = btvirt.Start(&error) ? btvirt.pid() : 0;
    [[maybe_unused]] const ssize_t told = write(report[1], &started, sizeof started);
    for (;;) pause();  // killed by the test
  }
  close(report[1]);
  pid_t emulator = 0;
  const ssize_t got = read(report[0], &emulator, sizeof emulator);
  close(report[0]);
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof emulator));
  ASSERT_GT(emulator, 0) << "btvirt did not start";
  // Its pid descriptor turns readable when it ends (gone already: no such process).
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, emulator, 0));
  if (watch >= 0) {
    pollfd ended{watch, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 10000), 1) << "btvirt " << emulator << " outlived the program that started it";
    close(watch);
  } else {
    EXPECT_EQ(errno, ESRCH);
  }
  kill(emulator, SIGKILL);  // in case it did
}

TEST_F(BtvirtTest, InquiryAndName) {
  HostStack& a = NewStack("Alpha", 0x5A020C);
  HostStack& b = NewStack("Bravo", 0x200404);
  auto found = AwaitOnLoop<std::vector<InquiryResponse>>(
      a.loop(),
      [&a](std::function<void(std::vector<InquiryResponse>)> done) {
        auto seen = std::make_shared<std::vector<InquiryResponse>>();
        a.links().StartInquiry(
            2, 0, [seen](const InquiryResponse& r) { seen->push_back(r); }, [seen, done](std::uint8_t) { done(*seen); });
      },
      20000);
  ASSERT_TRUE(found);
  bool sawB = false;
  for (const auto& r : *found)
    if (r.addr == b.address()) {
      sawB = true;
      EXPECT_EQ(r.classOfDevice, 0x200404u);
    }
  EXPECT_TRUE(sawB);
  auto name = AwaitOnLoop<std::string>(
      a.loop(),
      [&a, &b](std::function<void(std::string)> done) {
        a.links().RemoteName(b.address(), [done](std::uint8_t st, const std::string& n) { done(st ? "" : n); });
      },
      20000);
  EXPECT_EQ(name, "Bravo");
}

TEST_F(BtvirtTest, PairingAndAChannel) {
  HostStack& a = NewStack("Alpha", 0x5A020C);
  HostStack& b = NewStack("Bravo", 0x5A020C);
  AnswerPins(a, "1234");
  AnswerPins(b, "1234");
  auto received = std::make_shared<Bytes>();
  auto far = std::make_shared<std::shared_ptr<L2capChannel>>();
  b.Call([&b, received, far] {
    b.security().SetSecurityLevel(false, "Test", 3, sec::kInAuthenticate, 0x1001, sec::kProtoL2cap, 0);
    b.l2cap().Listen(0x1001, 1013, [received, far](std::shared_ptr<L2capChannel> c) {
      *far = c;
      c->SetEvents({[received, c](ByteSpan sdu) {
                      received->insert(received->end(), sdu.begin(), sdu.end());
                      c->Send(sdu);  // echoed back
                    },
                    {},
                    {}});
    });
  });
  using Outcome = std::pair<std::shared_ptr<L2capChannel>, L2capResult>;
  auto outcome = AwaitOnLoop<Outcome>(
      a.loop(),
      [&a, &b](std::function<void(Outcome)> done) {
        a.l2cap().Open(b.address(), 0x1001, 1013,
                       [done](std::shared_ptr<L2capChannel> c, L2capResult r) { done(Outcome{c, r}); });
      },
      20000);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->second, L2capResult::kSuccess);
  auto channel = outcome->first;
  Bytes data(100000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // btvirt hands a controller's data to its host without waiting for room: a host that falls
  // behind (a loaded machine) loses packets, where a real controller would hold them back over the
  // air. So the test keeps at most kWindow bytes unechoed, well within one socket's buffer.
  static constexpr std::size_t kWindow = 8000, kChunk = 1000;
  auto echoed = std::make_shared<Bytes>();
  auto back = AwaitOnLoop<bool>(
      a.loop(),
      [channel, &data, echoed](std::function<void(bool)> done) {
        auto sent = std::make_shared<std::size_t>(0);
        auto sendMore = [channel, &data, echoed, sent] {
          while (*sent < data.size() && *sent - echoed->size() < kWindow) {
            const std::size_t n = std::min(kChunk, data.size() - *sent);
            channel->Send(ByteSpan(data).subspan(*sent, n));
            *sent += n;
          }
        };
        channel->SetEvents({[echoed, done, sendMore, total = data.size()](ByteSpan sdu) {
                              echoed->insert(echoed->end(), sdu.begin(), sdu.end());
                              if (echoed->size() >= total) return done(true);
                              sendMore();
                            },
                            {},
                            {}});
        sendMore();
      },
      30000);
  if (!back) {
    std::size_t echoedBytes = 0, receivedBytes = 0;
    a.Call([&] { echoedBytes = echoed->size(); });
    b.Call([&] { receivedBytes = received->size(); });
    FAIL() << "echoed " << echoedBytes << " of " << data.size() << " bytes; the far side received " << receivedBytes;
  }
  EXPECT_EQ(*echoed, data);
}

TEST_F(BtvirtTest, AWrongPinFails) {
  HostStack& a = NewStack("Alpha", 0x5A020C);
  HostStack& b = NewStack("Bravo", 0x5A020C);
  AnswerPins(a, "1234");
  AnswerPins(b, "4321");
  auto st = AwaitOnLoop<std::uint8_t>(
      a.loop(), [&a, &b](std::function<void(std::uint8_t)> done) { a.security().Bond(b.address(), "1234", done); },
      30000);
  ASSERT_TRUE(st);
  EXPECT_NE(*st, status::kSuccess);
}

}  // namespace
}  // namespace platform::radio
