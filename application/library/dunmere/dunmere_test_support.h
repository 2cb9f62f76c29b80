// Test support: the events a BTRF user or an RFA channel saw, waited for through the platform (so
// that a virtual clock moves on while the test waits), and machine B's side of a channel.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "application/library/dunmere/dunmere_api.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/winradio/winradio_test_support.h"

namespace dunmere::testing {

inline constexpr DWORD kWaitMs = 60000;

struct SeenEvent {
  std::uint8_t type = 0;
  std::uint16_t status = 0;
  std::uint32_t userValue = 0;
  std::uint16_t length = 0;
  std::uintptr_t data = 0;  // the data pointer (the cookie of event 6)
  std::uint8_t peer[6] = {};
  DWORD thread = 0;
};

class EventLog {
 public:
  EventLog() : changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~EventLog() { CloseHandle(changed_); }

  void Add(const SeenEvent& event, const std::uint8_t* bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(event);
    if (event.type == RFCOMM_EVT_DATA_IND) {
      checksum_ = platform::radio::winradio::testing::Fnv(bytes, event.length, checksum_);
      received_ += event.length;
    }
    SetEvent(changed_);
  }

  // Waits until `count` events came (or the bytes received reach `bytes`).
  bool WaitForEvents(std::size_t count, DWORD waitMs = kWaitMs) {
    return WaitUntil([&] { return events_.size() >= count; }, waitMs);
  }
  bool WaitForBytes(std::size_t bytes, DWORD waitMs = kWaitMs) {
    return WaitUntil([&] { return received_ >= bytes; }, waitMs);
  }
  bool WaitForType(std::uint8_t type, DWORD waitMs = kWaitMs) {
    return WaitUntil([&] {
      for (auto& e : events_)
        if (e.type == type) return true;
      return false;
    }, waitMs);
  }

  std::vector<SeenEvent> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // The types in order, data events left out.
  std::vector<int> Types() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int> types;
    for (auto& e : events_)
      if (e.type != RFCOMM_EVT_DATA_IND) types.push_back(e.type);
    return types;
  }
  std::uint64_t Checksum() {
    std::lock_guard<std::mutex> guard(lock_);
    return checksum_;
  }

 private:
  template <class Done>
  bool WaitUntil(Done done, DWORD waitMs) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (done()) return true;
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      WaitForSingleObject(changed_, static_cast<DWORD>(deadline - now));
    }
  }

  std::mutex lock_;
  HANDLE changed_;
  std::vector<SeenEvent> events_;
  std::uint64_t checksum_ = 0xcbf29ce484222325ull;
  std::size_t received_ = 0;
};

// The log BTRF users and RFA channels of the running test write to.
inline EventLog*& CurrentLog() {
  static EventLog* log = nullptr;
  return log;
}

inline int RecordUserEvent(BtrfEvent* event) {
  SeenEvent seen;
  seen.type = event->type;
  seen.status = event->status;
  seen.userValue = event->userValue;
  seen.length = event->length;
  if (event->type == RFCOMM_EVT_OPEN_IND || event->type == RFCOMM_EVT_OPEN)
    std::memcpy(seen.peer, event->peerAddress, 6);
  else
    seen.data = reinterpret_cast<std::uintptr_t>(event->data);
  seen.thread = GetCurrentThreadId();
  if (CurrentLog()) CurrentLog()->Add(seen, static_cast<const std::uint8_t*>(event->type == 5 ? event->data : nullptr));
  return 0;
}

inline void RecordChannelEvent(RfaChannel*, RfEvent* event) {
  SeenEvent seen;
  seen.type = event->type;
  seen.status = event->status;
  seen.length = event->length;
  seen.data = reinterpret_cast<std::uintptr_t>(event->data);
  if ((event->type == RFCOMM_EVT_OPEN_IND || event->type == RFCOMM_EVT_OPEN) && event->data)
    std::memcpy(seen.peer, static_cast<RfConnInfo*>(event->data)->address, 6);
  seen.thread = GetCurrentThreadId();
  if (CurrentLog()) CurrentLog()->Add(seen, static_cast<const std::uint8_t*>(event->type == 5 ? event->data : nullptr));
}

inline void AddressBytesOf(const platform::radio::BdAddr& address, std::uint8_t* out) {
  for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(address.Value() >> (8 * (5 - i)));
}

inline GUID ClassId(std::uint16_t value) {
  return GUID{value, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

// A record of the class whose protocol list names L2CAP only: no channel to find.
inline platform::radio::Bytes RecordWithoutRfcomm(std::uint16_t serviceClass) {
  using E = platform::radio::sdp::DataElement;
  return platform::radio::sdp::Encode(E::Sequence({E::Uint16(0x0001), E::Sequence({E::Uuid16(serviceClass)}),
                                                   E::Uint16(0x0004),
                                                   E::Sequence({E::Sequence({E::Uuid16(0x0100)})})}));
}

// Sends larger than one transfer of the radio socket, so that the socket takes them in parts.
inline constexpr std::size_t kSendSize = 60000;

class DunmereMachines : public platform::radio::winradio::testing::RadioMachines {
 protected:
  void SetUp() override {
    RadioMachines::SetUp();
    if (HasFatalFailure()) return;
    CurrentLog() = &log_;
    platform::radio::service::LocalDevice alpha;
    ASSERT_EQ(platform::radio::winradio::Radio()->LocalInfo(&alpha), ERROR_SUCCESS);
    alphaAddr_ = alpha.address;
    AddressBytesOf(bravoAddr_, bravoBytes_);
  }
  void TearDown() override {
    CurrentLog() = nullptr;
    RadioMachines::TearDown();
  }

  // The code a port of B reports next (kConnected, or how it ended).
  std::uint32_t NextCode(std::uint32_t port) {
    platform::radio::service::PortEvent event;
    for (int i = 0; i < 120; ++i) {
      if (bravo_->PortWait(port, 0, 500, &event) != ERROR_SUCCESS) return ~0u;
      if (event.code) return *event.code;
    }
    return ~0u;
  }
  static constexpr std::uint32_t Code(platform::radio::rfcomm::PortCode code) { return static_cast<std::uint32_t>(code); }

  // A server port on B at a fresh channel, with a record of the class naming it.
  std::uint32_t BravoServes(std::uint16_t serviceClass, bool withRfcomm = true) {
    std::uint8_t channel = 0;
    EXPECT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
    std::uint32_t port = 0;
    EXPECT_EQ(bravo_->PortListen(channel, &port), ERROR_SUCCESS);
    const platform::radio::Bytes record = withRfcomm
                                              ? platform::radio::sdp::testing::SerialRecord(serviceClass, channel, "B")
                                              : RecordWithoutRfcomm(serviceClass);
    std::uint32_t handle = 0;
    EXPECT_EQ(bravo_->SdpAddRecord(record, &handle), ERROR_SUCCESS);
    return port;
  }

  // A BTRF user recording to the log, with a server channel on service 16 (no authentication).
  static void RegisterServer16(std::uint32_t userValue, std::uint8_t* user, std::uint8_t* channel) {
    ASSERT_EQ(BTRF_RegisterUser(&RecordUserEvent, user), RF_SUCCESS);
    std::uint32_t service = 0;
    ASSERT_EQ(BTRF_RegisterServerChannel(*user, 4096, 0, userValue, &service, channel, 16), RF_SUCCESS);
    EXPECT_EQ(service, 16u);
  }

  // A channel of the test's own whose events go to the log.
  static RfaChannel Recording(RfChannelCallback callback = &RecordChannelEvent) {
    RfaChannel channel{};
    channel.callback = callback;
    channel.frameSize = 100;
    return channel;
  }
  RfConnInfo BravoDevice() const {
    RfConnInfo device{};
    std::memcpy(device.address, bravoBytes_, 6);
    return device;
  }

  // Sends `data` from A on the BTRF channel in blocks, each with its number as its cookie.
  static void AlphaSends(std::uint8_t channel, const platform::radio::Bytes& data) {
    for (std::size_t offset = 0, n = 0; offset < data.size(); offset += kSendSize, ++n)
      ASSERT_EQ(BTRF_SendData(channel, data.data() + offset, static_cast<std::uint16_t>(kSendSize),
                              static_cast<std::uint32_t>(n)),
                RF_PENDING);
  }

  // The cookies of the events 6 seen, in order.
  std::vector<std::uintptr_t> Handled() {
    std::vector<std::uintptr_t> cookies;
    for (auto& e : log_.Events())
      if (e.type == RFCOMM_EVT_PACKET_HANDLED) cookies.push_back(e.data);
    return cookies;
  }

  EventLog log_;
  platform::radio::BdAddr alphaAddr_;
  std::uint8_t bravoBytes_[6] = {};
};

}  // namespace dunmere::testing
