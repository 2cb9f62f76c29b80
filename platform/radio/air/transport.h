// The two ends of the byte stream between a controller of the air and its host.
//
// Transport is the controller's end, used by the air: what the host sends arrives through the
// callbacks (on whatever thread the transport reads on, the air's loop for a socket; the air posts
// it to its loop), and the air
// says when it has handled it: past kInFlightLimit unhandled bytes the transport stops taking
// more from the host, as a full UART would. What the controller sends is written without ever
// blocking (the transport keeps what the host has not taken yet, and says how much: the air stops
// carrying data to a host that does not read, and gives up on one that never reads).
//
// HostLink is the host's end: a host stack, a test or a benchmark talks HCI over it. Every wait
// in it goes through the platform clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/radio/air/hci_packets.h"

namespace platform::air {

class EventLoop;

class Transport {
 public:
  struct Callbacks {
    std::function<void(hci::Bytes&&)> received;
    std::function<void()> closed;   // the host went away (once)
    std::function<void()> drained;  // the backlog fell below kBacklogLow after passing kBacklogHigh
  };
  static constexpr std::size_t kBacklogHigh = 512 * 1024;
  static constexpr std::size_t kBacklogLow = 128 * 1024;
  static constexpr std::size_t kBacklogLimit = 16 * 1024 * 1024;
  static constexpr std::size_t kInFlightLimit = 1024 * 1024;

  virtual ~Transport() = default;
  virtual void Start(Callbacks callbacks) = 0;
  virtual void Write(hci::Bytes&& bytes) = 0;
  // The air has handled that many of the bytes it received.
  virtual void Consumed(std::size_t bytes) = 0;
  virtual std::size_t Backlog() const = 0;
  // The controller goes: the host sees the end of the stream. No callback runs after Close.
  virtual void Close() = 0;
};

class HostLink {
 public:
  virtual ~HostLink() = default;
  // False once the controller is gone.
  virtual bool Send(hci::ByteSpan bytes) = 0;
  // Waits until bytes arrive or the deadline (platform clock, NowMs scale) passes. Returns the
  // number of bytes read, 0 at the deadline, -1 once the controller is gone.
  virtual long Receive(std::span<std::uint8_t> out, std::uint64_t deadline) = 0;
  // The host goes away: the controller sees the end of the stream.
  virtual void Close() = 0;
  // For a host that reads on its own loop instead of a thread waiting in Receive: `ready` runs
  // (on the controller's thread, outside the link's locks) whenever bytes arrive or the
  // controller goes, and a Receive whose deadline has passed then takes them without waiting. An
  // empty function ends the calls; one may still be running. False when the link cannot tell
  // (a socket): the host then reads on a thread of its own, so that a peer that blocks its
  // writes while the host's loop is writing (BlueZ's btvirt) can never stall both ways at once.
  virtual bool SetReadyHandler(std::function<void()> ready) {
    (void)ready;
    return false;
  }
};

// A controller end and a host end joined in this process (the air hosted by a test).
struct InProcessLink {
  std::unique_ptr<Transport> controllerEnd;
  std::unique_ptr<HostLink> hostEnd;
};
InProcessLink MakeInProcessLink();

// The controller end on a connected stream socket (the served air); takes the descriptor. It
// lives on `loop`, the air's loop: made anywhere, every other call on the loop thread, which
// reads the socket itself. Bytes in a socket are invisible to a virtual clock's idle detection
// (time may jump while they are on their way), so a test on a virtual clock hosts its radios with
// in-process links.
std::unique_ptr<Transport> MakeSocketTransport(int fd, EventLoop& loop);
// The host end on a connected stream socket; takes the descriptor.
std::unique_ptr<HostLink> MakeSocketHostLink(int fd);

}  // namespace platform::air
