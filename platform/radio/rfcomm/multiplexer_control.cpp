// The multiplexer's control messages on DLCI 0: PN, MSC, RLS, RPN, Test, FCon/FCoff, and NSC for
// what this side does not support.
#include "platform/radio/rfcomm/multiplexer.h"

#include "platform/radio/rfcomm/port.h"

namespace platform::radio::rfcomm {

namespace {
// Puts the message type in the high byte and the DLCI in the low byte, so each pair has a timer
// slot of its own: PN (0x20) for DLCI 2 gives 0x2002. The NSC branch of OnControlMessage relies on
// this layout when it shifts a key right by eight to get the type back.
constexpr std::uint16_t TimerKey(MuxType type, std::uint8_t dlci) {
  return static_cast<std::uint16_t>((static_cast<std::uint16_t>(type) << 8) | dlci);
}
}  // namespace

// There is one timer for each type and DLCI. Sending the same kind of command again for a DLCI
// cancels the earlier wait, and a single answer then settles both.
void Multiplexer::SendCommand(MuxType type, std::uint8_t dlci, const Bytes& value) {
  SendControl(EncodeMuxMessage(type, true, value));
  const std::uint16_t key = TimerKey(type, dlci);
  if (auto old = commandTimers_.find(key); old != commandTimers_.end()) loop_.Cancel(old->second);
  // A peer that leaves a command unanswered is not working: the session ends.
  commandTimers_[key] = After(options_.commandAnswerMs, [key](Multiplexer& self) {
    // The timer has fired, so its entry is removed before Fail runs and no used-up id stays in the
    // map.
    self.commandTimers_.erase(key);
    self.Fail(PortCode::kTimeout);
  });
}

// Ends the wait begun by SendCommand. A late or repeated answer finds no timer and changes
// nothing.
void Multiplexer::Answered(MuxType type, std::uint8_t dlci) {
  auto found = commandTimers_.find(TimerKey(type, dlci));
  if (found == commandTimers_.end()) return;
  loop_.Cancel(found->second);
  commandTimers_.erase(found);
}

void Multiplexer::SendModemStatus(std::uint8_t dlci, std::uint8_t signals) {
  SendCommand(MuxType::kMsc, dlci, ModemStatus{dlci, signals, std::nullopt}.Encode());
}

void Multiplexer::SendLineStatus(std::uint8_t dlci, std::uint8_t status) {
  SendCommand(MuxType::kRls, dlci, LineStatus{dlci, status}.Encode());
}

// Gives an empty pointer for a DLCI without a DLC, for a DLC that is not open, and for an open DLC
// that has lost its port, so callers need just one test.
std::shared_ptr<Port> Multiplexer::OpenPort(std::uint8_t dlci) {
  Dlc* dlc = Find(dlci);
  return dlc && dlc->state == DlcState::kOpen ? dlc->port : nullptr;
}

// MuxType has a fixed underlying type, so the cast is valid for whatever type bits a peer sends; a
// value without a case of its own reaches default.
void Multiplexer::OnControlMessage(const MuxMessage& message) {
  switch (static_cast<MuxType>(message.type)) {
    case MuxType::kPn:
      return OnParameterNegotiation(message);
    case MuxType::kMsc:
      return OnStatusMessage(message, MuxType::kMsc, &Port::OnModemStatus);
    case MuxType::kRls:
      return OnStatusMessage(message, MuxType::kRls, &Port::OnLineStatus);
    case MuxType::kRpn:
      return OnPortNegotiation(message);
    case MuxType::kTest:
      if (message.command) {
        SendControl(EncodeMuxMessage(MuxType::kTest, false, message.value));
      } else {
        Answered(MuxType::kTest, kControlDlci);
      }
      return;
    case MuxType::kFcOn:
    case MuxType::kFcOff:
      if (!message.command) return;
      // The flag changes and the response goes out before OnDrained runs, so whatever OnDrained
      // sends follows the response on the channel.
      flowOff_ = static_cast<MuxType>(message.type) == MuxType::kFcOff;
      SendControl(EncodeMuxMessage(static_cast<MuxType>(message.type), false, {}));
      if (!flowOff_) OnDrained();
      return;
    case MuxType::kNsc:
      // The peer does not know a command of ours: stop waiting for its answer.
      if (message.value.size() == 1) {
        // The value is the rejected type byte: 0x83 >> 2 gives 0x20, PN. It names no DLCI, so the
        // waits for that type end on every DLCI.
        const auto type = static_cast<std::uint8_t>(message.value[0] >> 2);
        for (auto timer = commandTimers_.begin(); timer != commandTimers_.end();) {
          if ((timer->first >> 8) == type) {
            loop_.Cancel(timer->second);
            timer = commandTimers_.erase(timer);
          } else {
            ++timer;
          }
        }
      }
      return;
    default:
      // An unknown response gets no reply, so two sides cannot keep rejecting each other's
      // messages.
      if (message.command) SendControl(EncodeNonSupported(message));
      return;
  }
}

// Takes the smallest of the session's limit, the listener's limit and the peer's wish, where 0 in
// either of the last two means no wish. With a session limit of 600 and a listener limit of 500, a
// peer asking for 1013 gets 500 and one asking for 127 gets 127.
Multiplexer::Parameters Multiplexer::Agree(const ParameterNegotiation& asked, std::uint16_t ownLimit) const {
  Parameters agreed;
  std::uint16_t limit = MaxFrameSize();
  if (ownLimit != 0 && ownLimit < limit) limit = ownLimit;
  agreed.frameSize = asked.maxFrameSize != 0 && asked.maxFrameSize < limit ? asked.maxFrameSize : limit;
  agreed.creditFlow = asked.convergence == kConvergenceCreditRequest;
  agreed.peerCredits = agreed.creditFlow ? asked.initialCredits : 0;
  return agreed;
}

void Multiplexer::OnParameterNegotiation(const MuxMessage& message) {
  auto pn = ParameterNegotiation::Parse(message.value);
  if (!pn || pn->dlci < kFirstDataDlci || pn->dlci > kLastDataDlci) {
    ++droppedFrames_;
    return;
  }
  const std::uint8_t dlci = pn->dlci;
  Dlc* dlc = Find(dlci);

  if (!message.command) {
    // The wait ends even if the DLC has gone in the meantime; otherwise its timer would later fail
    // the whole session.
    Answered(MuxType::kPn, dlci);
    if (!dlc || dlc->state != DlcState::kNegotiating || !dlc->port) return;
    auto port = dlc->port;
    // The answer may lower the frame size, never raise it.
    const std::uint16_t asked = port->RequestedFrameSize() != 0 && port->RequestedFrameSize() < MaxFrameSize()
                                    ? port->RequestedFrameSize()
                                    : MaxFrameSize();
    // If 500 was asked for, an answer of 300 gives 300, while 0 or 700 leaves 500.
    const std::uint16_t frameSize = pn->maxFrameSize != 0 && pn->maxFrameSize < asked ? pn->maxFrameSize : asked;
    const bool creditFlow = pn->convergence == kConvergenceCreditAccept;
    port->Negotiated(frameSize, creditFlow, creditFlow ? pn->initialCredits : 0);
    // The state must change before Secure is called, because Secured ignores a DLC that is not in
    // kSecuring.
    dlc->state = DlcState::kSecuring;
    Secure(dlci, port, false);
    return;
  }

  // Starts from the peer's values, so the DLCI and the priority go back unchanged.
  ParameterNegotiation answer = *pn;
  answer.frameType = 0;
  answer.ackTimer = 0;
  answer.maxRetransmissions = 0;
  if (dlc) {
    // Negotiation of a DLC that exists: our parameters stand.
    if (!dlc->port || dlc->state != DlcState::kOpen) return;
    answer.maxFrameSize = dlc->port->FrameSize();
    answer.convergence = dlc->port->CreditFlow() ? kConvergenceCreditAccept : kConvergencePlain;
    answer.initialCredits = 0;
  } else {
    const std::uint8_t channel = ChannelOf(dlci);
    auto listener = (dlci & 1) == ServerDirectionBit() && owner_ ? owner_->Listener(channel, peer_) : nullptr;
    // With no listener, or with the direction bit of the wrong side, the PN is refused by a DM on
    // the DLC itself, not by a PN response.
    if (!listener) return SendFrame(dlci, FrameType::kDm, false, false);
    const Parameters agreed = Agree(*pn, listener->RequestedFrameSize());
    // No DLC exists yet. The result waits here until OnSabm takes it, and a repeated PN before the
    // SABM overwrites it.
    agreed_[dlci] = agreed;
    loop_.Cancel(idleTimer_);
    idleTimer_ = 0;
    CheckIdle();
    answer.maxFrameSize = agreed.frameSize;
    answer.convergence = agreed.creditFlow ? kConvergenceCreditAccept : kConvergencePlain;
    answer.initialCredits = agreed.creditFlow ? listener->InitialCredits() : 0;
  }
  SendControl(EncodeMuxMessage(MuxType::kPn, false, answer.Encode()));
}

// MSC and RLS: a command is answered with its own value and handed to the DLC's port; a response
// ends the wait for it.
template <typename Status>
void Multiplexer::OnStatusMessage(const MuxMessage& message, MuxType type, void (Port::*deliver)(const Status&)) {
  // Status is deduced from the port method passed in, which also selects the matching Parse.
  auto status = Status::Parse(message.value);
  if (!status) {
    ++droppedFrames_;
    return;
  }
  if (!message.command) return Answered(type, status->dlci);
  SendControl(EncodeMuxMessage(type, false, message.value));
  // The command has been answered by now, even when the DLC is not open; just the delivery depends
  // on an open port.
  if (auto port = OpenPort(status->dlci)) ((*port).*deliver)(*status);
}

void Multiplexer::OnPortNegotiation(const MuxMessage& message) {
  auto rpn = PortNegotiation::Parse(message.value);
  if (!rpn) {
    ++droppedFrames_;
    return;
  }
  if (!message.command) return;
  auto port = OpenPort(rpn->dlci);
  PortNegotiation answer{rpn->dlci, std::nullopt};
  if (rpn->settings) {
    // Every setting asked for is taken: the port is virtual.
    answer.settings = rpn->settings;
    if (port) port->OnPortSettings(*rpn->settings);
  } else {
    // Without an open port the peer is told the default settings.
    answer.settings = port ? port->Settings() : PortSettings{};
  }
  SendControl(EncodeMuxMessage(MuxType::kRpn, false, answer.Encode()));
}

}  // namespace platform::radio::rfcomm
