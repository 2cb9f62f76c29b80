#include "platform/radio/testing/loopback_l2cap.h"

#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace platform::radio::testing {

namespace {
constexpr std::uint8_t kReasonLinkLost = 0x08;
}

class LoopbackL2cap::Channel final : public L2capChannel, public std::enable_shared_from_this<Channel> {
 public:
  Channel(air::EventLoop& loop, BdAddr self, BdAddr peer, std::uint16_t psm, std::uint16_t localMtu,
          std::uint16_t peerMtu, std::uint16_t aclHandle, std::shared_ptr<bool> carrying)
      : loop_(loop),
        self_(self),
        peer_(peer),
        psm_(psm),
        localMtu_(localMtu),
        peerMtu_(peerMtu),
        aclHandle_(aclHandle),
        carrying_(std::move(carrying)) {}

  void Join(const std::shared_ptr<Channel>& other) { other_ = other; }
  const BdAddr& Self() const { return self_; }
  bool Open() const { return open_; }

  void SetEvents(Events events) override {
    events_ = std::move(events);
    // What came before the user was ready, in order; a close that came too.
    std::deque<Bytes> early;
    early.swap(early_);
    for (auto& sdu : early) {
      if (events_.received) events_.received(sdu);
    }
    if (closedEarly_) Close(closeReason_);
  }

  bool Send(ByteSpan sdu) override {
    if (!open_ || sdu.size() > peerMtu_) return false;
    pending_ += sdu.size();
    auto self = shared_from_this();
    loop_.Post([self, data = Bytes(sdu.begin(), sdu.end())]() mutable {
      self->pending_ -= data.size();
      if (!self->open_) return;
      auto other = self->other_.lock();
      if (other && *self->carrying_) other->Deliver(std::move(data));
      if (self->pending_ == 0 && self->open_ && self->events_.drained) self->events_.drained();
    });
    return true;
  }

  std::size_t Pending() const override { return pending_; }
  std::uint16_t LocalMtu() const override { return localMtu_; }
  std::uint16_t PeerMtu() const override { return peerMtu_; }
  BdAddr Peer() const override { return peer_; }
  std::uint16_t Psm() const override { return psm_; }
  std::uint16_t AclHandle() const override { return aclHandle_; }

  void Disconnect() override {
    if (!open_) return;
    auto other = other_.lock();
    auto self = shared_from_this();
    loop_.Post([self, other] {
      if (other) other->Close(0);
      self->Close(0);
    });
  }

  void Deliver(Bytes&& sdu) {
    if (!open_ || sdu.size() > localMtu_) return;  // over our MTU: dropped, as L2CAP does
    if (!events_.received) {
      early_.push_back(std::move(sdu));
      return;
    }
    events_.received(sdu);
  }

  void Close(std::uint8_t reason) {
    if (!open_) return;
    if (!events_.closed) {
      closedEarly_ = true;
      closeReason_ = reason;
      return;
    }
    open_ = false;
    auto closed = std::move(events_.closed);
    events_ = {};
    closed(reason);
  }

 private:
  air::EventLoop& loop_;
  BdAddr self_;
  BdAddr peer_;
  std::uint16_t psm_;
  std::uint16_t localMtu_;
  std::uint16_t peerMtu_;
  std::uint16_t aclHandle_;
  std::shared_ptr<bool> carrying_;
  std::weak_ptr<Channel> other_;
  Events events_;
  std::deque<Bytes> early_;
  std::size_t pending_ = 0;
  bool open_ = true;
  bool closedEarly_ = false;
  std::uint8_t closeReason_ = 0;
};

class LoopbackL2cap::Machine final : public L2capProtocols {
 public:
  Machine(LoopbackL2cap& air, BdAddr addr) : air_(air), addr_(addr) {}

  bool Listen(std::uint16_t psm, std::uint16_t localMtu, Accepted accepted) override {
    return listeners_.emplace(psm, Listener{localMtu, std::move(accepted)}).second;
  }
  void StopListening(std::uint16_t psm) override { listeners_.erase(psm); }

  void Open(const BdAddr& peer, std::uint16_t psm, std::uint16_t localMtu, Opened opened) override {
    air_.loop_.Post([this, peer, psm, localMtu, opened = std::move(opened)] {
      auto found = air_.machines_.find(peer);
      if (found == air_.machines_.end() || peer == addr_) return opened(nullptr, L2capResult::kLinkFailed);
      Machine& remote = *found->second;
      auto listener = remote.listeners_.find(psm);
      if (listener == remote.listeners_.end()) return opened(nullptr, L2capResult::kPsmNotSupported);
      const std::uint16_t handle = air_.HandleFor(addr_, peer);
      auto carrying = air_.CarryingFor(addr_, peer);
      auto local = std::make_shared<Channel>(air_.loop_, addr_, peer, psm, localMtu, listener->second.mtu, handle,
                                             carrying);
      auto far = std::make_shared<Channel>(air_.loop_, peer, addr_, psm, listener->second.mtu, localMtu, handle,
                                           carrying);
      local->Join(far);
      far->Join(local);
      channels_.push_back(local);
      remote.channels_.push_back(far);
      listener->second.accepted(far);
      opened(local, L2capResult::kSuccess);
    });
  }

  void DropLinkTo(const BdAddr& peer) {
    auto channels = channels_;
    for (auto& weak : channels) {
      auto channel = weak.lock();
      if (channel && channel->Peer() == peer) channel->Close(kReasonLinkLost);
    }
  }

  std::size_t OpenChannels() {
    std::size_t open = 0;
    std::vector<std::weak_ptr<Channel>> kept;
    for (auto& weak : channels_) {
      auto channel = weak.lock();
      if (channel && channel->Open()) {
        ++open;
        kept.push_back(weak);
      }
    }
    channels_.swap(kept);
    return open;
  }

 private:
  struct Listener {
    std::uint16_t mtu;
    Accepted accepted;
  };
  LoopbackL2cap& air_;
  BdAddr addr_;
  std::map<std::uint16_t, Listener> listeners_;
  std::vector<std::weak_ptr<Channel>> channels_;
};

LoopbackL2cap::LoopbackL2cap(air::EventLoop& loop) : loop_(loop) {}

LoopbackL2cap::~LoopbackL2cap() = default;

L2capProtocols& LoopbackL2cap::Add(const BdAddr& addr) {
  auto& slot = machines_[addr];
  if (!slot) slot = std::make_unique<Machine>(*this, addr);
  return *slot;
}

void LoopbackL2cap::DropLink(const BdAddr& a, const BdAddr& b) {
  if (auto found = machines_.find(a); found != machines_.end()) found->second->DropLinkTo(b);
  if (auto found = machines_.find(b); found != machines_.end()) found->second->DropLinkTo(a);
}

void LoopbackL2cap::SetCarrying(const BdAddr& a, const BdAddr& b, bool carrying) {
  *LinkBetween(a, b).carrying = carrying;
}

LoopbackL2cap::Link& LoopbackL2cap::LinkBetween(const BdAddr& a, const BdAddr& b) {
  auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  auto found = links_.find(key);
  if (found == links_.end()) {
    const auto handle = static_cast<std::uint16_t>(0x0001 + links_.size());
    found = links_.emplace(key, Link{handle, std::make_shared<bool>(true)}).first;
  }
  return found->second;
}

std::size_t LoopbackL2cap::OpenChannels() const {
  std::size_t open = 0;
  for (auto& [addr, machine] : machines_) open += machine->OpenChannels();
  return open;
}

}  // namespace platform::radio::testing
