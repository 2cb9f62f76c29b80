// One RFCOMM session with a peer over one L2CAP channel on PSM 3: the control channel (DLCI 0,
// SABM/UA/DISC/DM and the multiplexer commands) and the DLCs of the ports that run on it. The
// station that opened the L2CAP channel is the initiator; it sets the C/R bits and the DLCIs'
// direction bits. Internal to the RFCOMM layer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/radio/air/event_loop.h"
#include "platform/radio/l2cap_channel.h"
#include "platform/radio/rfcomm/frame.h"
#include "platform/radio/rfcomm/mux_command.h"
#include "platform/radio/rfcomm/options.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/security_gate.h"

namespace platform::radio::rfcomm {

class Port;
class Multiplexer;

// What a multiplexer needs of the layer that owns it.
class MuxOwner {
 public:
  virtual ~MuxOwner() = default;
  // A listening server port of the channel that takes this peer; null when none.
  virtual std::shared_ptr<Port> Listener(std::uint8_t channel, const BdAddr& peer) = 0;
  virtual SecurityGate& Gate() = 0;
  // The multiplexer has ended. `waiting` are client ports that asked for a DLC while it was
  // closing: they go to a new multiplexer.
  virtual void MuxGone(Multiplexer& mux, std::vector<std::shared_ptr<Port>> waiting) = 0;
};

class Multiplexer : public std::enable_shared_from_this<Multiplexer> {
 public:
  Multiplexer(air::EventLoop& loop, MuxOwner& owner, const Options& options, const BdAddr& peer, bool initiator);
  ~Multiplexer();
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;

  // Initiator: opens the L2CAP channel and the control channel.
  void Start(L2capProtocols& l2cap);
  // Responder: runs on an accepted channel.
  void Accept(std::shared_ptr<L2capChannel> channel);

  const BdAddr& Peer() const { return peer_; }
  bool Initiator() const { return initiator_; }
  // Whether new DLCs may start here (false once it is closing).
  bool TakesNewDlcs() const { return state_ != State::kClosing && state_ != State::kClosed; }
  std::uint16_t AclHandle() const;

  // A client port's connection: PN, the security gate, SABM. The port hears the outcome.
  void Connect(const std::shared_ptr<Port>& port);
  // The port's user closed it: DISC for a DLC that is up or coming up; no callbacks follow.
  void Release(Port& port);
  // Ends every DLC with `code` (callbacks fire unless `silent`) and closes the L2CAP channel.
  void Shutdown(PortCode code, bool silent);

  // The ports' data path.
  void SendData(std::uint8_t dlci, ByteSpan data, std::optional<std::uint8_t> credits);
  void SendModemStatus(std::uint8_t dlci, std::uint8_t signals);
  void SendLineStatus(std::uint8_t dlci, std::uint8_t status);
  // Bytes handed to L2CAP and not yet taken by the controller.
  std::size_t Pending() const;
  // The peer sent FCoff.
  bool FlowOff() const { return flowOff_; }

  // Frames from the peer that were not well-formed or not expected.
  std::size_t DroppedFrames() const { return droppedFrames_; }

 private:
  enum class State : std::uint8_t { kOpening, kConnecting, kAwaitingSabm, kOpen, kClosing, kClosed };
  enum class DlcState : std::uint8_t { kWaitingForMux, kNegotiating, kSecuring, kConnecting, kOpen, kClosing };
  struct Dlc {
    std::shared_ptr<Port> port;  // null once its user closed it while the DLC winds down
    DlcState state = DlcState::kWaitingForMux;
    bool incoming = false;
    air::EventLoop::TimerId timer = 0;
  };
  struct Parameters {
    std::uint16_t frameSize = 0;
    bool creditFlow = false;
    std::uint8_t peerCredits = 0;
  };

  void Opened(std::shared_ptr<L2capChannel> channel);
  void OnReceived(ByteSpan sdu);
  void OnDrained();
  void OnClosed(std::uint8_t reason);

  // Frames (multiplexer_frames.cpp).
  void OnControlFrame(const Frame& frame);
  void OnDlcFrame(const Frame& frame);
  void OnSabm(std::uint8_t dlci, bool pollFinal);
  void OnDisc(std::uint8_t dlci, bool pollFinal);
  void OnUaOrDm(std::uint8_t dlci, bool accepted);
  void SendFrame(std::uint8_t dlci, FrameType type, bool command, bool pollFinal);
  void SendControl(const Bytes& message);
  // Asks the security gate about a DLC in kSecuring; Secured takes the answer.
  void Secure(std::uint8_t dlci, const std::shared_ptr<Port>& port, bool incoming);
  void Secured(std::uint8_t dlci, const std::shared_ptr<Port>& port, bool allowed);

  // Control messages (multiplexer_control.cpp).
  void OnControlMessage(const MuxMessage& message);
  void OnParameterNegotiation(const MuxMessage& message);
  template <typename Status>
  void OnStatusMessage(const MuxMessage& message, MuxType type, void (Port::*deliver)(const Status&));
  void OnPortNegotiation(const MuxMessage& message);
  // The open DLC's port a message is about (null when none).
  std::shared_ptr<Port> OpenPort(std::uint8_t dlci);
  void SendCommand(MuxType type, std::uint8_t dlci, const Bytes& value);
  void Answered(MuxType type, std::uint8_t dlci);
  std::uint16_t MaxFrameSize() const;
  // What this side answers to a PN; `ownLimit` is the server port's frame size (0: any).
  Parameters Agree(const ParameterNegotiation& asked, std::uint16_t ownLimit) const;

  // DLC bookkeeping.
  Dlc* Find(std::uint8_t dlci);
  std::uint8_t ServerDirectionBit() const { return initiator_ ? 1 : 0; }
  // The DLCI a client port of this side asks for.
  std::uint8_t OutgoingDlci(const Port& port) const;
  void StartDlc(std::uint8_t dlci);
  void EndDlc(std::uint8_t dlci, std::optional<PortCode> code);
  void ArmDlcTimer(std::uint8_t dlci, std::uint32_t ms);
  void CheckIdle();
  void Fail(PortCode code);
  // Ends the session: every DLC, the L2CAP channel, the owner told. Once.
  void Finish(PortCode code, bool silent);
  air::EventLoop::TimerId After(std::uint32_t ms, std::function<void(Multiplexer&)> handler);
  // A time-out of DLCI 0.
  air::EventLoop::TimerId After(std::uint32_t ms, void (Multiplexer::*handler)(PortCode));

  air::EventLoop& loop_;
  MuxOwner* owner_;
  Options options_;
  BdAddr peer_;
  bool initiator_;
  State state_;
  std::shared_ptr<L2capChannel> channel_;
  std::map<std::uint8_t, Dlc> dlcs_;
  std::map<std::uint8_t, Parameters> agreed_;  // by PN, before or without a DLC
  // Client ports that came while closing, or whose DLC a closed port still winds down.
  std::vector<std::shared_ptr<Port>> waiting_;
  std::map<std::uint16_t, air::EventLoop::TimerId> commandTimers_;  // (type << 8 | dlci)
  air::EventLoop::TimerId controlTimer_ = 0;  // T1 of DLCI 0, or the wait for the peer to close
  air::EventLoop::TimerId idleTimer_ = 0;
  bool flowOff_ = false;
  std::size_t droppedFrames_ = 0;
};

}  // namespace platform::radio::rfcomm
