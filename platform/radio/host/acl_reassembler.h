// Reassembly of L2CAP packets from the ACL fragments a controller delivers: a start fragment
// carries the basic header (length, channel id) and as much of the payload as fits; continuing
// fragments bring the rest. A packet is handed on only when exactly whole. A continuing fragment
// without a start, a new start before the last packet was whole, and a packet that runs past its
// announced length are dropped (and counted), never handed on in part.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/radio/l2cap_channel.h"

namespace platform::radio {

inline constexpr std::size_t kL2capHeader = 4;

class AclReassembler {
 public:
  // One whole L2CAP packet (basic header included) from the link with that handle.
  using Deliver = std::function<void(std::uint16_t handle, ByteSpan packet)>;

  explicit AclReassembler(Deliver deliver) : deliver_(std::move(deliver)) {}

  // boundary: the ACL packet-boundary flag (0x00 or 0x02 start, 0x01 continuing).
  void Feed(std::uint16_t handle, std::uint8_t boundary, ByteSpan fragment);
  // The link went away: its partial packet goes with it.
  void Forget(std::uint16_t handle) { partial_.erase(handle); }
  std::uint64_t dropped() const { return dropped_; }

 private:
  void TryDeliver(std::uint16_t handle, Bytes& buffer);

  Deliver deliver_;
  std::map<std::uint16_t, Bytes> partial_;
  std::uint64_t dropped_ = 0;
};

}  // namespace platform::radio
