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

}  // namespace dunmere::testing
