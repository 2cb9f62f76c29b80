// The seam between L2CAP and the protocols above it (RFCOMM, SDP, the drivers' faces): an open
// channel and the calls that open one. Everything here runs on one stack's event loop: every call
// is made on that loop's thread and every callback comes on it, so the protocols above need no
// locks of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/radio/air/bd_addr.h"

namespace platform::radio {

using hci::BdAddr;
using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Well-known protocol/service multiplexers.
inline constexpr std::uint16_t kPsmSdp = 0x0001;
inline constexpr std::uint16_t kPsmRfcomm = 0x0003;

// The L2CAP default MTU, and the least any channel may use.
inline constexpr std::uint16_t kL2capDefaultMtu = 672;
inline constexpr std::uint16_t kL2capMinimumMtu = 48;

// Results of an attempt to open a channel: the L2CAP connection results, and a few of our own for
// what fails before or around the signalling.
enum class L2capResult : std::uint16_t {
  kSuccess = 0x0000,
  kPsmNotSupported = 0x0002,
  kSecurityBlock = 0x0003,
  kNoResources = 0x0004,
  kLinkFailed = 0x0100,       // paging, the ACL link or authentication failed
  kConfigFailed = 0x0101,     // configuration could not be agreed
  kTimeout = 0x0102,          // the peer did not answer in time
  kClosed = 0x0103,           // the local side went away before the channel opened
};

// An open channel in basic mode.
class L2capChannel {
 public:
  struct Events {
    // One whole SDU from the peer, at most LocalMtu() bytes (longer ones are dropped below).
    std::function<void(ByteSpan sdu)> received;
    // What Send queued has all been handed to the controller.
    std::function<void()> drained;
    // The channel is gone (either side closed it, or the link dropped). Called once; nothing is
    // called after it. The reason is the HCI disconnect reason, or 0 for an orderly close.
    std::function<void(std::uint8_t reason)> closed;
  };

  virtual ~L2capChannel() = default;
  // Set by the channel's user right after it gets the channel; data that arrives before is kept.
  virtual void SetEvents(Events events) = 0;
  // Queues one SDU. False when the channel is closed or the SDU is longer than PeerMtu().
  virtual bool Send(ByteSpan sdu) = 0;
  // Bytes queued by Send that the controller has not taken yet.
  virtual std::size_t Pending() const = 0;
  virtual std::uint16_t LocalMtu() const = 0;
  virtual std::uint16_t PeerMtu() const = 0;
  virtual BdAddr Peer() const = 0;
  virtual std::uint16_t Psm() const = 0;
  // The ACL connection handle the channel runs on (for link-level questions: encryption, role).
  virtual std::uint16_t AclHandle() const = 0;
  // Starts an orderly close; `closed` follows.
  virtual void Disconnect() = 0;
};

// What L2CAP offers the protocols above it.
class L2capProtocols {
 public:
  using Accepted = std::function<void(std::shared_ptr<L2capChannel> channel)>;
  // The channel, or null with the reason it could not open.
  using Opened = std::function<void(std::shared_ptr<L2capChannel> channel, L2capResult result)>;

  virtual ~L2capProtocols() = default;
  // Incoming channels for a PSM, opened with the local MTU given; false when the PSM is taken.
  virtual bool Listen(std::uint16_t psm, std::uint16_t localMtu, Accepted accepted) = 0;
  virtual void StopListening(std::uint16_t psm) = 0;
  // Opens a channel to a peer's PSM (paging it first when no link exists). `opened` is called once.
  virtual void Open(const BdAddr& peer, std::uint16_t psm, std::uint16_t localMtu, Opened opened) = 0;
};

}  // namespace platform::radio
