// The multiplexer's frames: SABM, UA, DM, DISC and UIH on DLCI 0 and on the DLCs.
#include "platform/radio/rfcomm/multiplexer.h"

#include "platform/radio/rfcomm/port.h"

namespace platform::radio::rfcomm {

namespace {
// Bounds of the server channels that OnSabm accepts; a SABM for a channel outside them is refused
// with DM.
constexpr std::uint8_t kFirstChannel = 1;
constexpr std::uint8_t kLastChannel = 30;
}  // namespace

void Multiplexer::OnReceived(ByteSpan sdu) {
  if (state_ == State::kClosed) return;
  // A handler may end the session, so this reference keeps the object alive until the frame is
  // dealt with.
  auto self = shared_from_this();
  auto frame = ParseFrame(sdu);
  if (!frame || frame->dlci > kLastDataDlci) {
    ++droppedFrames_;
    return;
  }
  if (frame->dlci == kControlDlci) {
    OnControlFrame(*frame);
  } else {
    OnDlcFrame(*frame);
  }
}

// Without a channel the frame is silently discarded, so callers need not check for one first.
void Multiplexer::SendFrame(std::uint8_t dlci, FrameType type, bool command, bool pollFinal) {
  if (!channel_) return;
  Frame frame;
  frame.dlci = dlci;
  // Commands from the initiator carry C/R set, its responses C/R clear; the responder the other
  // way round.
  frame.commandResponse = command == initiator_;
  frame.type = type;
  frame.pollFinal = pollFinal;
  channel_->Send(EncodeFrame(frame));
}

void Multiplexer::SendData(std::uint8_t dlci, ByteSpan data, std::optional<std::uint8_t> credits) {
  if (!channel_) return;
  Frame frame;
  frame.dlci = dlci;
  // Data counts as a command from this side, so the rule in SendFrame comes down to the initiator
  // flag.
  frame.commandResponse = initiator_;
  frame.credits = credits;
  frame.info = data;
  channel_->Send(EncodeFrame(frame));
}

void Multiplexer::SendControl(const Bytes& message) {
  if (!channel_) return;
  Frame frame;
  // This bit belongs to the frame and is the same for mux commands and mux responses; which of the
  // two a message is stands in its own type byte.
  frame.commandResponse = initiator_;
  frame.info = message;
  channel_->Send(EncodeFrame(frame));
}

void Multiplexer::OnControlFrame(const Frame& frame) {
  switch (frame.type) {
    case FrameType::kSabm:
      // The responder answers a SABM on an open session with UA again, since the peer may have
      // missed the first one. The initiator refuses it with DM.
      if (state_ == State::kAwaitingSabm || (state_ == State::kOpen && !initiator_)) {
        loop_.Cancel(controlTimer_);
        controlTimer_ = 0;
        SendFrame(kControlDlci, FrameType::kUa, false, frame.pollFinal);
        if (state_ == State::kAwaitingSabm) {
          state_ = State::kOpen;
          CheckIdle();
        }
      } else {
        SendFrame(kControlDlci, FrameType::kDm, false, frame.pollFinal);
      }
      return;
    case FrameType::kUa:
      if (state_ == State::kConnecting) {
        loop_.Cancel(controlTimer_);
        controlTimer_ = 0;
        state_ = State::kOpen;
        // The DLCIs are collected first, so StartDlc may add or remove entries without upsetting a
        // running iteration over the map.
        std::vector<std::uint8_t> waiting;
        for (auto& [dlci, dlc] : dlcs_) {
          if (dlc.state == DlcState::kWaitingForMux) waiting.push_back(dlci);
        }
        for (std::uint8_t dlci : waiting) StartDlc(dlci);
        CheckIdle();
      } else if (state_ == State::kClosing) {
        Fail(PortCode::kLinkLost);
      }
      return;
    case FrameType::kDm:
      if (state_ == State::kConnecting) {
        Fail(PortCode::kRefused);
      } else if (state_ == State::kClosing) {
        Fail(PortCode::kLinkLost);
      }
      return;
    case FrameType::kDisc: {
      SendFrame(kControlDlci, FrameType::kUa, false, frame.pollFinal);
      // The peer closes the session: every DLC is gone; the peer closes the L2CAP channel.
      std::vector<std::uint8_t> dlcis;
      for (auto& [dlci, dlc] : dlcs_) dlcis.push_back(dlci);
      // Leaving kOpen before the DLCs end means that a SABM or a security result arriving from
      // here on cannot open a DLC.
      state_ = State::kClosing;
      for (std::uint8_t dlci : dlcis) EndDlc(dlci, PortCode::kPeerClosed);
      loop_.Cancel(idleTimer_);
      loop_.Cancel(controlTimer_);
      idleTimer_ = 0;
      // EndDlc has run in between and may have changed the state, so it is read again before the
      // timer is armed.
      if (state_ == State::kClosing) controlTimer_ = After(options_.answerMs, &Multiplexer::Fail);
      return;
    }
    case FrameType::kUih: {
      if (state_ != State::kOpen) {
        ++droppedFrames_;
        return;
      }
      // The field is parsed as a whole before anything is handled: one malformed message drops the
      // good ones in the same frame too.
      auto messages = ParseMuxMessages(frame.info);
      if (!messages) {
        ++droppedFrames_;
        return;
      }
      auto self = shared_from_this();
      for (const MuxMessage& message : *messages) {
        // An earlier message of the same frame may have ended the session, and the rest must then
        // be left alone.
        if (state_ != State::kOpen) return;
        OnControlMessage(message);
      }
      return;
    }
  }
}

void Multiplexer::OnDlcFrame(const Frame& frame) {
  const std::uint8_t dlci = frame.dlci;
  switch (frame.type) {
    case FrameType::kSabm:
      OnSabm(dlci, frame.pollFinal);
      return;
    case FrameType::kDisc:
      OnDisc(dlci, frame.pollFinal);
      return;
    case FrameType::kUa:
    case FrameType::kDm:
      OnUaOrDm(dlci, frame.type == FrameType::kUa);
      return;
    case FrameType::kUih: {
      Dlc* dlc = Find(dlci);
      if (!dlc || dlc->state != DlcState::kOpen || !dlc->port) {
        ++droppedFrames_;
        return;
      }
      // The copy keeps the port alive during OnData, even if the DLC is ended from within that
      // call.
      auto port = dlc->port;
      port->OnData(frame);
      return;
    }
  }
}

void Multiplexer::OnSabm(std::uint8_t dlci, bool pollFinal) {
  auto refuse = [&] { SendFrame(dlci, FrameType::kDm, false, pollFinal); };
  if (state_ != State::kOpen) return refuse();
  // A DLC that exists is not set up a second time. While an incoming one waits for its security
  // check, a repeated SABM gets no reply here, because Secured sends the UA or DM later.
  if (Dlc* dlc = Find(dlci)) {
    // A repeated SABM of an open DLC is answered again; anything else collides with ours.
    if (dlc->state == DlcState::kOpen && dlc->incoming) {
      SendFrame(dlci, FrameType::kUa, false, pollFinal);
    } else if (!(dlc->incoming && dlc->state == DlcState::kSecuring)) {
      refuse();
    }
    return;
  }
  const std::uint8_t channel = ChannelOf(dlci);
  // The lowest DLCI bit tells which side the server is on, so a DLCI of the other direction is
  // refused even if the channel number has a listener.
  if ((dlci & 1) != ServerDirectionBit() || channel < kFirstChannel || channel > kLastChannel) return refuse();
  auto port = owner_ ? owner_->Listener(channel, peer_) : nullptr;
  if (!port) return refuse();

  Parameters parameters;
  if (auto agreed = agreed_.find(dlci); agreed != agreed_.end()) {
    parameters = agreed->second;
    // The outcome of a PN serves one SABM. If the DLC is closed and opened again without a new PN,
    // the defaults apply.
    agreed_.erase(agreed);
  } else {
    // No PN: the default frame size, no credits.
    parameters.frameSize = std::min<std::uint16_t>(127, MaxFrameSize());
  }
  loop_.Cancel(idleTimer_);
  idleTimer_ = 0;
  port->Attach(shared_from_this(), dlci, peer_);
  port->Negotiated(parameters.frameSize, parameters.creditFlow, parameters.peerCredits);
  // The entry must be in place before Secure is called: Secured looks the DLC up again and wants
  // this port in state kSecuring.
  dlcs_[dlci] = Dlc{port, DlcState::kSecuring, true, 0};
  Secure(dlci, port, true);
}

void Multiplexer::Secure(std::uint8_t dlci, const std::shared_ptr<Port>& port, bool incoming) {
  if (!owner_) return;
  // The gate's answer may come after the session or the port has gone. Weak pointers let both be
  // freed meanwhile, and the answer is then ignored.
  std::weak_ptr<Multiplexer> weak = weak_from_this();
  std::weak_ptr<Port> weakPort = port;
  owner_->Gate().CheckDemanding(peer_, AclHandle(), SecuredBy::kRfcommChannel, port->Channel(), incoming,
                                port->DemandedSecurity(), [weak, weakPort, dlci](bool allowed) {
                                  auto self = weak.lock();
                                  auto asked = weakPort.lock();
                                  if (self && asked) self->Secured(dlci, asked, allowed);
                                });
}

void Multiplexer::Secured(std::uint8_t dlci, const std::shared_ptr<Port>& port, bool allowed) {
  Dlc* dlc = Find(dlci);
  // Much may have happened during the check: the session closed, the DLC ended, or its DLCI taken
  // by another port. An outdated answer must not touch the new DLC.
  if (state_ != State::kOpen || !dlc || dlc->port != port || dlc->state != DlcState::kSecuring) return;
  auto self = shared_from_this();
  if (dlc->incoming) {
    if (!allowed) {
      SendFrame(dlci, FrameType::kDm, false, true);
      return EndDlc(dlci, std::nullopt);  // the server port listens on
    }
    dlc->state = DlcState::kOpen;
    // The UA goes out before Opened is called, so data that the port's user sends from there
    // follows it on the channel.
    SendFrame(dlci, FrameType::kUa, false, true);
    port->Opened();
    return;
  }
  if (!allowed) return EndDlc(dlci, PortCode::kSecurityRefused);
  // The security check comes before the SABM, so a refused connection never reaches the peer as a
  // SABM. OnUaOrDm carries on from this state.
  dlc->state = DlcState::kConnecting;
  SendFrame(dlci, FrameType::kSabm, true, true);
  ArmDlcTimer(dlci, options_.dlcAnswerMs);
}

void Multiplexer::OnUaOrDm(std::uint8_t dlci, bool accepted) {
  Dlc* dlc = Find(dlci);
  if (!dlc) return;
  switch (dlc->state) {
    case DlcState::kConnecting:
      loop_.Cancel(dlc->timer);
      dlc->timer = 0;
      if (!accepted) return EndDlc(dlci, PortCode::kRefused);
      if (!dlc->port) {
        // Closed by its user while the answer was on its way.
        dlc->state = DlcState::kClosing;
        SendFrame(dlci, FrameType::kDisc, true, true);
        ArmDlcTimer(dlci, options_.answerMs);
        return;
      }
      dlc->state = DlcState::kOpen;
      {
        auto port = dlc->port;
        port->Opened();
      }
      return;
    case DlcState::kClosing:
      return EndDlc(dlci, std::nullopt);
    case DlcState::kOpen:
      // A DM on an open DLC means that the peer no longer knows it; a stray UA is ignored.
      if (!accepted) EndDlc(dlci, PortCode::kPeerClosed);
      return;
    case DlcState::kNegotiating:
      // DM in answer to PN: no server there.
      if (!accepted) {
        // The DM stands in for the PN response, so the PN timer must stop here. Left running, it
        // would fail the whole session because of one refused DLC.
        Answered(MuxType::kPn, dlci);
        EndDlc(dlci, PortCode::kRefused);
      }
      return;
    default:
      return;
  }
}

// Each case sends its reply before EndDlc. A DLC that the peer has no open connection to, or that
// does not exist, gets DM; an open or closing one gets UA.
void Multiplexer::OnDisc(std::uint8_t dlci, bool pollFinal) {
  Dlc* dlc = Find(dlci);
  if (!dlc) return SendFrame(dlci, FrameType::kDm, false, pollFinal);
  switch (dlc->state) {
    case DlcState::kOpen:
      SendFrame(dlci, FrameType::kUa, false, pollFinal);
      return EndDlc(dlci, PortCode::kPeerClosed);
    // Both sides sent DISC at once. The peer's own DISC is proof enough, so the DLC ends without
    // waiting for the UA to ours.
    case DlcState::kClosing:
      SendFrame(dlci, FrameType::kUa, false, pollFinal);
      return EndDlc(dlci, std::nullopt);
    case DlcState::kConnecting:
      SendFrame(dlci, FrameType::kDm, false, pollFinal);
      return EndDlc(dlci, PortCode::kRefused);
    default:
      // Not established: the peer gave up on it (an incoming DLC waiting for security).
      SendFrame(dlci, FrameType::kDm, false, pollFinal);
      if (dlc->incoming) EndDlc(dlci, std::nullopt);
      return;
  }
}

}  // namespace platform::radio::rfcomm
