// What a client process holds in the radio service: RFCOMM ports, L2CAP listeners and channels,
// SCO links. Each lives in the service's handle table under a 32-bit id, belongs to the process
// that made it, and keeps what the stack reported for it (events, data, the end) under its own
// mailbox until the client asks. The stack-side objects are touched on the loop only.
#pragma once

#include <sys/types.h>

#include <deque>
#include <memory>
#include <optional>

#include "platform/radio/rfcomm/port.h"
#include "platform/radio/service/mailbox.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::service {

struct ServiceHandle {
  virtual ~ServiceHandle() = default;
  pid_t owner = 0;
  Mailbox mailbox;
};

struct PortHandle final : ServiceHandle {
  std::shared_ptr<rfcomm::Port> port;   // loop only
  // Under the mailbox's lock.
  std::uint32_t events = 0;
  std::deque<rfcomm::PortCode> codes;
  PortState state = PortState::kConnecting;
  // A parked kPortWaitRead takes up to `fetchWanted` bytes; the loop reads them for it as they
  // arrive (`fetching` while that read is on its way) into `fetched`. `rxRaised` counts the data
  // events, `rxCovered` the ones whose data a read on the loop has taken since.
  std::size_t fetchWanted = 0;
  bool fetching = false;
  Bytes fetched;
  std::uint64_t rxRaised = 0;
  std::uint64_t rxCovered = 0;
};

struct L2capListenerHandle final : ServiceHandle {
  std::uint16_t psm = 0;
  bool allocated = false;  // the PSM was allocated for it
  std::deque<std::shared_ptr<L2capChannel>> accepted;  // under the lock
};

struct L2capChannelHandle final : ServiceHandle {
  std::shared_ptr<L2capChannel> channel;  // loop only
  // Under the mailbox's lock.
  std::deque<Bytes> received;
  bool closed = false;
  std::uint64_t drains = 0;
};

// A PSM allocated for a service id; closing the handle frees it.
struct L2capPsmHandle final : ServiceHandle {
  std::uint16_t psm = 0;
};

// An application-driven registration of a PSM: the events of its channels, in order.
struct L2capAppHandle final : ServiceHandle {
  std::uint16_t psm = 0;
  // Under the mailbox's lock.
  std::deque<L2capAppEvent> events;
  std::uint64_t uncongested = 0;  // congestion ends seen
};

// A subscription to the radio's device events.
struct DeviceEventsHandle final : ServiceHandle {
  std::deque<DeviceEvent> queue;  // under the lock
};

struct ScoHandle final : ServiceHandle {
  std::uint16_t sco = 0;
  std::deque<Bytes> received;  // under the lock
  bool closed = false;
};

}  // namespace platform::radio::service
