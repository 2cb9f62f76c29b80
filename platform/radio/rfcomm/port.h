// A port: one end of an RFCOMM data link connection (DLC), as its user sees it. A client port
// connects to a peer's server channel; a server port listens on a channel of this machine, takes
// one connection at a time, and returns to listening when its peer leaves.
//
// Every call is made on the stack's event loop, and every callback comes on it. A callback may
// call back into the port (read, write, close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>

#include "platform/radio/l2cap_channel.h"
#include "platform/radio/rfcomm/frame.h"
#include "platform/radio/rfcomm/mux_command.h"
#include "platform/radio/rfcomm/options.h"
#include "platform/radio/rfcomm/port_events.h"

namespace platform::radio::rfcomm {

class Layer;
class Multiplexer;

class Port : public std::enable_shared_from_this<Port> {
 public:
  struct Callbacks {
    // kConnected when the port connects; any other code when the connection ends or fails.
    std::function<void(PortCode code)> management;
    // Event bits (kEvent...), those of the event mask only.
    std::function<void(std::uint32_t events)> events;
  };
  enum class State : std::uint8_t { kListening, kConnecting, kOpen, kClosing, kClosed };

  Port(std::weak_ptr<Layer> layer, const Options& options, bool server, std::uint8_t channel, const BdAddr& peer,
       std::uint16_t frameSize, Callbacks callbacks);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  State GetState() const { return state_; }
  bool IsServer() const { return server_; }
  std::uint8_t Channel() const { return channel_; }
  // The connected peer; for a listening server port, the peer it waits for (all ones: any).
  const BdAddr& Peer() const { return peer_; }
  // The agreed largest frame (N1), once connected.
  std::uint16_t FrameSize() const { return frameSize_; }
  bool CreditFlow() const { return creditFlow_; }
  // The ACL link the connection runs on (0 when not connected).
  std::uint16_t AclHandle() const;

  void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
  // What the port's connections demand of the security gate beyond the channel's own level
  // (kDemand... bits of security_gate.h); asked of each connection made or taken afterwards.
  void SetDemandedSecurity(std::uint8_t demanded) { demandedSecurity_ = demanded; }
  std::uint8_t DemandedSecurity() const { return demandedSecurity_; }
  // A server port that takes one connection only: when it ends the port is closed instead of
  // listening again (a connection handed out on its own, as by accept, must not take the next
  // peer while its user still holds it).
  void SetOneConnection(bool one) { oneConnection_ = one; }
  void SetEventMask(std::uint32_t mask) { eventMask_ = mask; }
  std::uint32_t EventMask() const { return eventMask_; }

  // Received bytes not read yet, and reading them (the peer gets credits back as they go).
  std::size_t Available() const { return rxBytes_; }
  std::size_t Read(std::span<std::uint8_t> out);
  // Drops everything received and not read.
  void DiscardReceived();
  // Sends as much of `data` as the peer's credits and the link's queue allow now; `written` says
  // how much. The rest may be written after kEventTxEmpty or kEventFlowChanged|kEventFlowOn.
  // False (nothing written) when the port is not connected.
  bool Write(ByteSpan data, std::size_t& written);

  // The modem signals this side drives (kSignal... bits), sent to the peer when connected.
  void SetSignals(std::uint8_t signals);
  std::uint8_t Signals() const { return localSignals_; }
  // The peer's signals as seen here (kStatus... bits).
  std::uint8_t ModemStatusBits() const;
  // Tells the peer of a line error (kLine... bits); false when not connected.
  bool SendLineStatus(std::uint8_t status);
  // Line errors the peer reported since the last call (kLine... bits), cleared.
  std::uint8_t TakeLineErrors();
  // The peer's port settings from its last RPN.
  const PortSettings& Settings() const { return settings_; }

  ConnectionStats Stats() const;
  // Frames from the peer that were dropped (over the frame size, beyond the credits granted).
  std::size_t DroppedFrames() const { return droppedFrames_; }

  // Ends the port: a connection is closed (DISC), a server port stops listening. No callback
  // follows.
  void Close();

 private:
  friend class Multiplexer;
  friend class Layer;

  // The multiplexer's side.
  void Attach(const std::shared_ptr<Multiplexer>& mux, std::uint8_t dlci, const BdAddr& peer);
  void Negotiated(std::uint16_t frameSize, bool creditFlow, std::uint8_t peerCredits);
  std::uint8_t InitialCredits() const;
  std::uint16_t RequestedFrameSize() const { return requestedFrameSize_; }
  void Opened();
  // The connection ended or failed without this side asking (callbacks fire).
  void Ended(PortCode code);
  // The multiplexer lets go of the port without callbacks (local close, layer destroyed).
  void Detach();
  void OnData(const Frame& frame);
  void OnModemStatus(const ModemStatus& status);
  void OnLineStatus(const LineStatus& status);
  void OnPortSettings(const PortSettings& settings) { settings_ = settings; }
  // The link took what was queued, or aggregate flow changed: writes may go on.
  void OnTransmitRoom(bool drained);
  bool Accepts(const BdAddr& peer) const;
  // The connection has ended: a server port listens again, unless it takes one connection only.
  void AfterConnection();
  std::uint8_t Dlci() const { return dlci_; }

  bool CanSend() const;
  std::optional<std::uint8_t> TakeGrant(bool anyAmount);
  void ReturnCredits();
  void SendModemStatus();
  void Fire(std::uint32_t events);
  void Manage(PortCode code);

  std::weak_ptr<Layer> layer_;
  Options options_;
  bool server_;
  std::uint8_t channel_;
  BdAddr listenFor_;
  BdAddr peer_;
  std::uint16_t requestedFrameSize_;
  Callbacks callbacks_;
  std::uint32_t eventMask_ = kEventAll;
  State state_;

  std::shared_ptr<Multiplexer> mux_;
  std::uint8_t dlci_ = 0;
  std::uint16_t frameSize_ = 0;
  std::uint8_t demandedSecurity_ = 0;
  bool oneConnection_ = false;
  bool creditFlow_ = false;
  std::uint32_t txCredits_ = 0;  // frames the peer lets us send
  std::uint32_t rxCredits_ = 0;  // frames we let the peer send, not used yet
  bool writeInFlight_ = false;
  bool blocked_ = false;

  struct Received {
    Bytes data;
    std::size_t offset = 0;
  };
  std::deque<Received> rxQueue_;
  std::size_t rxBytes_ = 0;
  bool askedToStop_ = false;  // without credits: we sent MSC with FC

  std::uint8_t localSignals_ = kSignalDtr | kSignalRts | kSignalDcd;
  std::uint8_t peerV24_ = 0;
  bool peerStopped_ = false;  // without credits: the peer's MSC FC
  std::uint8_t lineErrors_ = 0;
  PortSettings settings_;

  std::uint64_t connectedAtMs_ = 0;
  std::uint32_t bytesSent_ = 0;
  std::uint32_t bytesReceived_ = 0;
  std::size_t droppedFrames_ = 0;
};

}  // namespace platform::radio::rfcomm
