// The library against machine B's radio client on a served air: this process is machine A with the
// Windows radio library. Real clock: every wait is for an event.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "application/library/dunmere/dunmere_api.h"
#include "platform/net/winsock_errors.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/radio/winradio/winradio_test_support.h"

namespace dunmere {
namespace {

constexpr std::uint32_t kWaitMs = 60000;

// The events a BTRF user saw, in order.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<BtrfEvent> events;
  std::vector<std::uint8_t> data;

  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return events.size() >= count; });
  }
  bool WaitForData(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return data.size() >= count; });
  }
};
Seen* g_seen = nullptr;

int OnEvent(BtrfEvent* event) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->events.push_back(*event);
  if (event->type == RFCOMM_EVT_DATA_IND) {
    auto* bytes = static_cast<std::uint8_t*>(event->data);
    g_seen->data.insert(g_seen->data.end(), bytes, bytes + event->length);
  }
  g_seen->changed.notify_all();
  return 0;
}

class Dunmere : public platform::radio::winradio::testing::RadioMachines {
 protected:
  void SetUp() override {
    RadioMachines::SetUp();
    g_seen = &seen_;
  }
  Seen seen_;
};

// A server of service 16 (headset audio gateway, no authentication) is found by class on B; the peer's address comes with
// events 1 and 2; data flows both ways; a close by B gives event 3 and the server stays; its
// deregistration withdraws the record.
TEST_F(Dunmere, AServerChannelServesAPeerThatFoundItByClass) {
  std::uint8_t user = 0xFF;
  ASSERT_EQ(BTRF_RegisterUser(&OnEvent, &user), RF_SUCCESS);
  std::uint32_t service = 0;
  std::uint8_t channel = 0xFF;
  ASSERT_EQ(BTRF_RegisterServerChannel(user, 4096, 0, 77, &service, &channel, 16), RF_SUCCESS);
  EXPECT_EQ(service, 16u);
  const std::uint16_t port = BTRF_GetRfcommPort(channel);
  ASSERT_GE(port, 1);
  ASSERT_LE(port, 30);

  platform::radio::service::LocalDevice alpha;
  ASSERT_EQ(platform::radio::winradio::Radio()->LocalInfo(&alpha), ERROR_SUCCESS);
  std::uint8_t found = 0;
  ASSERT_EQ(platform::radio::winradio::FindServiceChannel(*bravo_, alpha.address,
                                                          GUID{0x1112, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
                                                          &found),
            0);
  EXPECT_EQ(found, port);

  std::uint32_t handle = 0;
  ASSERT_EQ(bravo_->PortConnect(alpha.address, found, &handle), ERROR_SUCCESS);
  ASSERT_TRUE(seen_.WaitFor(1));
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    EXPECT_EQ(seen_.events[0].type, RFCOMM_EVT_OPEN_IND);
    EXPECT_EQ(seen_.events[0].userValue, 77u);
  }
  ASSERT_EQ(BTRF_AcceptChannel(channel), RF_SUCCESS);
  ASSERT_TRUE(seen_.WaitFor(2));
  std::uint8_t bravoBytes[6];
  for (int i = 0; i < 6; ++i) bravoBytes[i] = static_cast<std::uint8_t>(bravoAddr_.Value() >> (8 * (5 - i)));
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    EXPECT_EQ(seen_.events[1].type, RFCOMM_EVT_OPEN);
    EXPECT_EQ(std::memcmp(seen_.events[1].peerAddress, bravoBytes, 6), 0);
  }
  const std::uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(handle, platform::radio::ByteSpan(hello, sizeof hello), &written), ERROR_SUCCESS);
  ASSERT_TRUE(seen_.WaitForData(sizeof hello));
  const std::uint8_t reply[] = {'o', 'k'};
  ASSERT_EQ(BTRF_SendData(channel, reply, sizeof reply, 1234), RF_PENDING);
  platform::radio::Bytes got;
  for (int i = 0; i < 200 && got.size() < 2; ++i) {
    platform::radio::Bytes part;
    ASSERT_EQ(bravo_->PortRead(handle, 64, &part), ERROR_SUCCESS);
    got.insert(got.end(), part.begin(), part.end());
    if (part.empty()) {
      platform::radio::service::PortEvent event;
      bravo_->PortWait(handle, platform::radio::rfcomm::kEventRxChar, 500, &event);
    }
  }
  EXPECT_EQ(got, (platform::radio::Bytes{'o', 'k'}));
  bravo_->Close(handle);
  ASSERT_TRUE(seen_.WaitFor(5));
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    std::vector<int> types;
    for (auto& event : seen_.events) types.push_back(event.type);
    EXPECT_EQ(types, (std::vector<int>{1, 2, 5, 6, 3}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen_.events[3].data), 1234u);
  }
  EXPECT_EQ(BTRF_DeregisterService(user, 16), RF_SUCCESS);
  EXPECT_EQ(platform::radio::winradio::FindServiceChannel(*bravo_, alpha.address,
                                                          GUID{0x1112, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
                                                          &found),
            WSAEADDRNOTAVAIL);
}

}  // namespace
}  // namespace dunmere
