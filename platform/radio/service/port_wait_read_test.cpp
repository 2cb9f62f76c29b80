// The port wait that brings the data of its events (what the stack driver's port readers use):
// every byte comes once and in order, whatever the size of the reads, and nothing stays behind
// in the service when a wait takes less than came or leaves without data.
#include <thread>

#include "platform/radio/service/service_test_support.h"

namespace platform::radio::service::testing {
namespace {

// Takes `total` bytes from `port` through waits that read at most `most` each.
bool TakeThroughWaits(RadioClient& client, std::uint32_t port, std::size_t total, std::size_t most, Bytes* got) {
  while (got->size() < total) {
    PortEvent event;
    Bytes data;
    if (client.PortWaitRead(port, rfcomm::kEventAll, kWaitMs, most, &event, &data) != ERROR_SUCCESS) return false;
    if (data.size() > most) return false;
    if (!data.empty() && !(event.events & rfcomm::kEventRxChar)) return false;  // data comes with its event
    if (event.events == 0 && !event.code) return false;                         // a whole wait with nothing
    got->insert(got->end(), data.begin(), data.end());
  }
  return true;
}

TEST_F(TwoMachines, AWaitThatReadsBringsEveryByteOnceAndInOrder) {
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t most;  // the most one wait takes
  };
  const Case cases[] = {
      {"a single byte", 1, 64 * 1024},
      {"one frame's worth, taken in small waits", 40000, 1000},
      {"more than the receive window, in the largest waits", 600000, 64 * 1024},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    const Bytes sent = Pattern(c.size, seed++);
    PortPump writer{*alpha_, client, sent};
    std::thread write([&] { writer.Write(); });
    Bytes got;
    const bool taken = TakeThroughWaits(*bravo_, server, c.size, c.most, &got);
    write.join();
    ASSERT_TRUE(taken && !writer.failed) << c.what;
    EXPECT_TRUE(got == sent) << c.what;
    // Nothing more was read ahead and kept: the port has nothing, and no wait brings anything.
    Bytes rest;
    ASSERT_EQ(bravo_->PortRead(server, 64 * 1024, &rest), ERROR_SUCCESS) << c.what;
    EXPECT_TRUE(rest.empty()) << c.what;
    PortEvent event;
    ASSERT_EQ(bravo_->PortWaitRead(server, rfcomm::kEventRxChar, 0, 64 * 1024, &event, &rest), ERROR_SUCCESS);
    EXPECT_TRUE(rest.empty()) << c.what;
  }
}

// A wait that takes no data (a reader holding a whole read's worth) leaves the bytes of the event
// it reports in the service: the next wait that takes data brings them at once.
TEST_F(TwoMachines, BytesAWaitLeftAreBroughtByTheNextWaitThatReads) {
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);
  const Bytes sent = Pattern(3000, 7);
  std::uint32_t written = 0;
  ASSERT_EQ(alpha_->PortWrite(client, sent, &written), ERROR_SUCCESS);
  ASSERT_EQ(written, sent.size());
  Bytes got;
  PortEvent event;
  Bytes none;
  while (got.size() < sent.size()) {
    ASSERT_EQ(bravo_->PortWaitRead(server, rfcomm::kEventRxChar, kWaitMs, 0, &event, &none), ERROR_SUCCESS);
    ASSERT_TRUE(event.events & rfcomm::kEventRxChar);
    EXPECT_TRUE(none.empty());
    Bytes data;
    ASSERT_EQ(bravo_->PortWaitRead(server, rfcomm::kEventRxChar, 0, 64 * 1024, &event, &data), ERROR_SUCCESS);
    EXPECT_TRUE(event.events & rfcomm::kEventRxChar);
    ASSERT_FALSE(data.empty());
    got.insert(got.end(), data.begin(), data.end());
  }
  EXPECT_TRUE(got == sent);
}

}  // namespace
}  // namespace platform::radio::service::testing
