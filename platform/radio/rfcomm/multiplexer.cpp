// The multiplexer's life: opening and accepting its L2CAP channel, DLC bookkeeping, timers, and
// the end of the session.
#include "platform/radio/rfcomm/multiplexer.h"

#include <algorithm>

#include "platform/radio/rfcomm/port.h"

namespace platform::radio::rfcomm {

Multiplexer::Multiplexer(air::EventLoop& loop, MuxOwner& owner, const Options& options, const BdAddr& peer,
                         bool initiator)
    : loop_(loop),
      owner_(&owner),
      options_(options),
      peer_(peer),
      initiator_(initiator),
      state_(initiator ? State::kOpening : State::kAwaitingSabm) {}

Multiplexer::~Multiplexer() {
  loop_.Cancel(controlTimer_);
  loop_.Cancel(idleTimer_);
  for (auto& [key, timer] : commandTimers_) loop_.Cancel(timer);
  for (auto& [dlci, dlc] : dlcs_) loop_.Cancel(dlc.timer);
}

void Multiplexer::Start(L2capProtocols& l2cap) {
  std::weak_ptr<Multiplexer> weak = weak_from_this();
  l2cap.Open(peer_, kPsmRfcomm, options_.l2capMtu,
             [weak](std::shared_ptr<L2capChannel> channel, L2capResult result) {
               auto self = weak.lock();
               if (!self || self->state_ != State::kOpening) {
                 if (channel) channel->Disconnect();
                 return;
               }
               if (!channel || result != L2capResult::kSuccess) return self->Fail(PortCode::kNoLink);
               self->Opened(std::move(channel));
               self->state_ = State::kConnecting;
               self->SendFrame(kControlDlci, FrameType::kSabm, true, true);
               self->controlTimer_ = self->After(self->options_.answerMs, &Multiplexer::Fail);
             });
}

void Multiplexer::Accept(std::shared_ptr<L2capChannel> channel) {
  Opened(std::move(channel));
  // A peer that opens the channel but never the session does not hold it for ever.
  controlTimer_ = After(options_.answerMs, &Multiplexer::Fail);
}

void Multiplexer::Opened(std::shared_ptr<L2capChannel> channel) {
  channel_ = std::move(channel);
  std::weak_ptr<Multiplexer> weak = weak_from_this();
  channel_->SetEvents({
      .received =
          [weak](ByteSpan sdu) {
            if (auto self = weak.lock()) self->OnReceived(sdu);
          },
      .drained =
          [weak] {
            if (auto self = weak.lock()) self->OnDrained();
          },
      .closed =
          [weak](std::uint8_t reason) {
            if (auto self = weak.lock()) self->OnClosed(reason);
          },
  });
}

std::uint16_t Multiplexer::AclHandle() const { return channel_ ? channel_->AclHandle() : 0; }

std::size_t Multiplexer::Pending() const { return channel_ ? channel_->Pending() : 0; }

std::uint16_t Multiplexer::MaxFrameSize() const {
  if (!channel_) return 0;
  const std::size_t mtu = std::min(channel_->LocalMtu(), channel_->PeerMtu());
  const std::size_t size = mtu > kMaxFrameOverhead ? mtu - kMaxFrameOverhead : 1;
  return static_cast<std::uint16_t>(std::min(size, kMaxInfoLength));
}

void Multiplexer::OnDrained() {
  std::vector<std::shared_ptr<Port>> ports;
  for (auto& [dlci, dlc] : dlcs_) {
    if (dlc.port && dlc.state == DlcState::kOpen) ports.push_back(dlc.port);
  }
  for (auto& port : ports) port->OnTransmitRoom(true);
}

void Multiplexer::OnClosed(std::uint8_t) {
  if (state_ == State::kClosed) return;
  channel_.reset();
  Fail(PortCode::kLinkLost);
}

// --- DLCs ---

Multiplexer::Dlc* Multiplexer::Find(std::uint8_t dlci) {
  auto found = dlcs_.find(dlci);
  return found == dlcs_.end() ? nullptr : &found->second;
}

std::uint8_t Multiplexer::OutgoingDlci(const Port& port) const {
  return DlciOf(port.Channel(), ServerDirectionBit() == 0);
}

void Multiplexer::Connect(const std::shared_ptr<Port>& port) {
  if (!TakesNewDlcs()) {
    waiting_.push_back(port);
    return;
  }
  const std::uint8_t dlci = OutgoingDlci(*port);
  if (const Dlc* dlc = Find(dlci)) {
    // The DLC of a port its user closed still winds down: the first port that asks for it again
    // starts when it has ended.
    const bool queued = std::any_of(waiting_.begin(), waiting_.end(), [&](auto& p) {
      return OutgoingDlci(*p) == dlci && p->GetState() == Port::State::kConnecting;
    });
    if (dlc->port || queued) {
      port->Ended(PortCode::kInUse);
    } else {
      waiting_.push_back(port);
    }
    return;
  }
  loop_.Cancel(idleTimer_);
  idleTimer_ = 0;
  port->Attach(shared_from_this(), dlci, peer_);
  dlcs_[dlci] = Dlc{port, DlcState::kWaitingForMux, false, 0};
  if (state_ == State::kOpen) StartDlc(dlci);
}

void Multiplexer::StartDlc(std::uint8_t dlci) {
  Dlc* dlc = Find(dlci);
  if (!dlc || !dlc->port) return;
  dlc->state = DlcState::kNegotiating;
  const std::uint16_t maxSize = MaxFrameSize();
  const std::uint16_t asked = dlc->port->RequestedFrameSize();
  ParameterNegotiation pn;
  pn.dlci = dlci;
  pn.convergence = kConvergenceCreditRequest;
  pn.priority = 7;
  pn.maxFrameSize = asked != 0 && asked < maxSize ? asked : maxSize;
  pn.initialCredits = dlc->port->InitialCredits();
  SendCommand(MuxType::kPn, dlci, pn.Encode());
}

void Multiplexer::Release(Port& port) {
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [&](auto& p) { return p.get() == &port; }),
                 waiting_.end());
  Dlc* dlc = Find(port.Dlci());
  if (!dlc || dlc->port.get() != &port) return;
  const std::uint8_t dlci = port.Dlci();
  switch (dlc->state) {
    case DlcState::kOpen:
      dlc->port = nullptr;
      dlc->state = DlcState::kClosing;
      SendFrame(dlci, FrameType::kDisc, true, true);
      ArmDlcTimer(dlci, options_.answerMs);
      return;
    case DlcState::kConnecting:
    case DlcState::kClosing:
      // The answer to SABM (or DISC) is still to come; the DLC ends with it.
      dlc->port = nullptr;
      return;
    case DlcState::kSecuring:
      if (dlc->incoming) SendFrame(dlci, FrameType::kDm, false, true);
      break;
    case DlcState::kWaitingForMux:
    case DlcState::kNegotiating:
      break;
  }
  EndDlc(dlci, std::nullopt);
}

void Multiplexer::EndDlc(std::uint8_t dlci, std::optional<PortCode> code) {
  auto found = dlcs_.find(dlci);
  if (found == dlcs_.end()) return;
  loop_.Cancel(found->second.timer);
  auto port = std::move(found->second.port);
  dlcs_.erase(found);
  for (auto timer = commandTimers_.begin(); timer != commandTimers_.end();) {
    if ((timer->first & 0xFF) == dlci) {
      loop_.Cancel(timer->second);
      timer = commandTimers_.erase(timer);
    } else {
      ++timer;
    }
  }
  if (port) {
    if (code) {
      port->Ended(*code);
    } else {
      port->Detach();
    }
  }
  if (TakesNewDlcs()) {
    // The port that waited for this DLC to wind down starts it; those closed meanwhile go.
    std::shared_ptr<Port> next;
    std::erase_if(waiting_, [&](auto& p) {
      if (OutgoingDlci(*p) != dlci) return false;
      if (!next && p->GetState() == Port::State::kConnecting) next = p;
      return true;
    });
    if (next) Connect(next);
  }
  CheckIdle();
}

void Multiplexer::ArmDlcTimer(std::uint8_t dlci, std::uint32_t ms) {
  Dlc* dlc = Find(dlci);
  if (!dlc) return;
  loop_.Cancel(dlc->timer);
  std::weak_ptr<Multiplexer> weak = weak_from_this();
  dlc->timer = loop_.After(ms, [weak, dlci] {
    auto self = weak.lock();
    if (!self) return;
    Dlc* late = self->Find(dlci);
    if (!late) return;
    late->timer = 0;
    // No UA to SABM: the connection failed. No answer to DISC: it is gone all the same.
    self->EndDlc(dlci, late->state == DlcState::kConnecting ? std::optional(PortCode::kTimeout) : std::nullopt);
  });
}

void Multiplexer::CheckIdle() {
  if (state_ != State::kOpen || !dlcs_.empty() || !waiting_.empty() || idleTimer_ != 0) return;
  // A DLC the peer has negotiated may be held up by its security (a PIN typed by a person): the
  // session waits for its SABM as long as an answer to SABM may take.
  const std::uint32_t idleMs = agreed_.empty() ? options_.idleMs : options_.dlcAnswerMs;
  idleTimer_ = After(idleMs, [](Multiplexer& self) {
    self.idleTimer_ = 0;
    if (self.state_ != State::kOpen || !self.dlcs_.empty()) return;
    self.state_ = State::kClosing;
    self.agreed_.clear();
    self.SendFrame(kControlDlci, FrameType::kDisc, true, true);
    self.controlTimer_ = self.After(self.options_.answerMs, &Multiplexer::Fail);
  });
}

void Multiplexer::Fail(PortCode code) { Finish(code, false); }

void Multiplexer::Shutdown(PortCode code, bool silent) { Finish(code, silent); }

void Multiplexer::Finish(PortCode code, bool silent) {
  if (state_ == State::kClosed) return;
  auto self = shared_from_this();
  state_ = State::kClosed;
  loop_.Cancel(controlTimer_);
  loop_.Cancel(idleTimer_);
  controlTimer_ = idleTimer_ = 0;
  for (auto& [key, timer] : commandTimers_) loop_.Cancel(timer);
  commandTimers_.clear();
  agreed_.clear();
  auto dlcs = std::move(dlcs_);
  dlcs_.clear();
  if (auto channel = std::move(channel_)) channel->Disconnect();
  for (auto& [dlci, dlc] : dlcs) {
    loop_.Cancel(dlc.timer);
    if (!dlc.port) continue;
    if (silent) {
      dlc.port->Detach();
    } else {
      dlc.port->Ended(code);
    }
  }
  auto waiting = std::move(waiting_);
  waiting_.clear();
  if (auto* owner = std::exchange(owner_, nullptr)) owner->MuxGone(*this, std::move(waiting));
}

air::EventLoop::TimerId Multiplexer::After(std::uint32_t ms, std::function<void(Multiplexer&)> handler) {
  std::weak_ptr<Multiplexer> weak = weak_from_this();
  return loop_.After(ms, [weak, handler = std::move(handler)] {
    if (auto self = weak.lock()) handler(*self);
  });
}

air::EventLoop::TimerId Multiplexer::After(std::uint32_t ms, void (Multiplexer::*handler)(PortCode)) {
  return After(ms, [handler](Multiplexer& self) {
    // A time-out of DLCI 0: a session that opens no further, or a peer that will not close.
    self.controlTimer_ = 0;
    (self.*handler)(self.state_ == State::kClosing ? PortCode::kLinkLost : PortCode::kTimeout);
  });
}

}  // namespace platform::radio::rfcomm
