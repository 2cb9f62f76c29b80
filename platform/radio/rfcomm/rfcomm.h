// One stack's RFCOMM: sessions with peers over L2CAP PSM 3 (one multiplexer per peer, opened on
// first use and closed when its last DLC has gone), server channels 1 to 30 on which server
// ports listen, and client ports that connect to a peer's channel. Every DLC asks the security
// gate first (incoming ones before UA, outgoing ones before SABM).
//
//   Rfcomm rfcomm(loop, l2cap, gate);
//   rfcomm.Start();
//   auto server = rfcomm.Listen(rfcomm.AllocateChannel(), 0, {...});
//   auto client = rfcomm.Connect(peer, channel, 0, {...});
//
// Every call is made on the stack's event loop; every callback comes on it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/radio/air/event_loop.h"
#include "platform/radio/l2cap_channel.h"
#include "platform/radio/rfcomm/options.h"
#include "platform/radio/rfcomm/port.h"
#include "platform/radio/security_gate.h"

namespace platform::radio::rfcomm {

class Layer;

// The address a server port gives to take connections from any peer.
inline const BdAddr kAnyPeer = BdAddr::FromValue(0xFFFFFFFFFFFF);

class Rfcomm {
 public:
  Rfcomm(air::EventLoop& loop, L2capProtocols& l2cap, SecurityGate& gate, const Options& options = {});
  // Ends every session without callbacks.
  ~Rfcomm();
  Rfcomm(const Rfcomm&) = delete;
  Rfcomm& operator=(const Rfcomm&) = delete;

  // Takes incoming sessions (listens on PSM 3); false when the PSM is taken.
  bool Start();
  // Ends every session (connected ports hear kEventConnectionLost and PortCode::kStopped) and
  // takes no more. Server ports stay and listen again after a new Start.
  void Stop();

  // The lowest server channel that is neither allocated nor listened on, now allocated; 0 when
  // all 30 are taken.
  std::uint8_t AllocateChannel();
  void FreeChannel(std::uint8_t channel);

  // A server port on a channel (1 to 30; null otherwise). Several may listen on one channel: each
  // incoming connection goes to one that is listening. `peer` limits it to one peer (kAnyPeer:
  // any). `frameSize` caps the frame size (0: as large as the link allows).
  std::shared_ptr<Port> Listen(std::uint8_t channel, std::uint16_t frameSize, Port::Callbacks callbacks,
                               const BdAddr& peer = kAnyPeer);
  // A client port connecting to a peer's channel (1 to 30; null otherwise). The outcome comes as
  // its management callback.
  std::shared_ptr<Port> Connect(const BdAddr& peer, std::uint8_t channel, std::uint16_t frameSize,
                                Port::Callbacks callbacks);

  // Sessions (multiplexers) that exist now.
  std::size_t Sessions() const;
  // Frames from peers that were malformed or unexpected, and dropped.
  std::size_t DroppedFrames() const;

 private:
  std::shared_ptr<Layer> layer_;
};

}  // namespace platform::radio::rfcomm
