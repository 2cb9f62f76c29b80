// The in-process link's side for a host that reads on its own loop.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/clock.h"
#include "platform/radio/air/transport.h"

namespace platform::air {
namespace {

class InProcessReadyTest : public ::testing::Test {
 protected:
  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  InProcessLink link_ = MakeInProcessLink();
  std::atomic<int> calls_{0};
};

TEST_F(InProcessReadyTest, TheHostIsToldOfBytesAndTheEndAndReadsWithoutWaiting) {
  ASSERT_TRUE(link_.hostEnd->SetReadyHandler([this] { ++calls_; }));
  std::uint8_t buffer[8] = {};
  const std::uint64_t passed = clock::NowMs();

  EXPECT_EQ(link_.hostEnd->Receive(buffer, passed), 0);
  link_.controllerEnd->Write(hci::Bytes{1, 2, 3});
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(link_.hostEnd->Receive(buffer, passed), 3);
  EXPECT_EQ(buffer[2], 3);

  // A read that does not wait leaves a wake of the reading thread's parker (a loop's) standing.
  auto& parker = clock::CurrentParker();
  parker->Prepare();
  parker->Unpark();
  EXPECT_EQ(link_.hostEnd->Receive(buffer, passed), 0);
  EXPECT_TRUE(parker->Park(clock::NowMs() + 1000));

  link_.controllerEnd->Close();
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(link_.hostEnd->Receive(buffer, passed), -1);

  // Cleared, the handler is called no more.
  link_ = MakeInProcessLink();
  link_.hostEnd->SetReadyHandler([this] { ++calls_; });
  link_.hostEnd->SetReadyHandler({});
  link_.controllerEnd->Write(hci::Bytes{1});
  EXPECT_EQ(calls_, 2);
}

}  // namespace
}  // namespace platform::air
