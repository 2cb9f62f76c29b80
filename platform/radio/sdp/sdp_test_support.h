// Test support: records to publish, and a slot that the test's thread waits on until a callback on
// the stack's loop fills it (a platform wait, so a virtual clock jumps over time-outs meanwhile).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/clock.h"
#include "platform/radio/sdp/data_element.h"

namespace platform::radio::sdp::testing {

// A serial-port-like record: service class, L2CAP + RFCOMM channel, a name.
inline Bytes SerialRecord(std::uint16_t serviceClass, std::uint8_t channel, const std::string& name) {
  using E = DataElement;
  return Encode(E::Sequence({
      E::Uint16(0x0001), E::Sequence({E::Uuid16(serviceClass)}),
      E::Uint16(0x0004), E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(channel)})}),
      E::Uint16(0x0100), E::Text(name),
  }));
}

template <class T>
class Awaited {
 public:
  Awaited() : parker_(clock::CurrentParker()) {}

  // Loop side.
  void Set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    parker_->Unpark();
  }
  auto Setter() {
    return [this](T value) { Set(std::move(value)); };
  }

  // Test side: waits for the value (no limit: a virtual clock moves on while everyone waits).
  T Get() {
    std::unique_lock lock(mutex_);
    while (!value_) {
      parker_->Prepare();
      lock.unlock();
      parker_->Park(clock::kNoDeadline);
      lock.lock();
    }
    return *value_;
  }
  bool Ready() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  std::shared_ptr<clock::Parker> parker_;
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace platform::radio::sdp::testing
