// What the air tells about its controllers: counters and a listing, for tests and the control
// socket.
#pragma once

#include <cstdint>
#include <string>

#include "platform/radio/air/bd_addr.h"

namespace platform::air {

using hci::BdAddr;

inline constexpr std::int64_t kDropAll = -1;

struct AirCounters {
  std::uint64_t commands = 0;     // commands from the host
  std::uint64_t events = 0;       // events to the host
  std::uint64_t aclFromHost = 0;  // ACL packets from the host
  std::uint64_t aclToHost = 0;    // ACL packets to the host
  std::uint64_t aclBytesFromHost = 0;
  std::uint64_t aclBytesToHost = 0;
  std::uint64_t scoFromHost = 0;
  std::uint64_t scoToHost = 0;
  std::uint64_t malformed = 0;  // packets or bytes from the host that made no sense
  std::uint64_t overflows = 0;  // data sent beyond the announced buffers
  std::uint64_t dropped = 0;    // frames dropped on the air by the test control
};

struct ControllerInfo {
  BdAddr addr;
  std::string name;
  std::uint32_t classOfDevice = 0;
  std::uint8_t scanEnable = 0;
  std::size_t links = 0;  // ACL links
  std::uint32_t delayMs = 0;
  std::int64_t drop = 0;  // frames still to drop, kDropAll for all
};

}  // namespace platform::air
