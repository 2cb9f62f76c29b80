/*
 * Runs L2CAP channels over the ACL links that the link manager reports. An outgoing channel waits
 * for its link, then the security gate, then connects, is configured in both directions and opens;
 * Remove is where it ends, whatever the cause. Each channel has an internal Chan, owned by the
 * engine and found by its local id, and, unless an app serves it, a Channel object shared with the
 * user. Callbacks may come late or change the tables, so the code looks things up again by id
 * instead of keeping pointers. It all runs on the loop.
 */
#include "platform/radio/host/l2cap.h"

#include "platform/base/bytes.h"
#include "platform/radio/host/l2cap_chan.h"

namespace platform::radio {

using namespace l2cap;

// The managed channel's object.

void L2cap::Channel::SetEvents(Events events) {
  // Data and a close that came before the handlers were set are held back and replayed here, data
  // first.
  events_ = std::move(events);
  eventsSet_ = true;
  std::deque<Bytes> early;
  // Emptied before the replay, so a handler that calls SetEvents again does not get the same data
  // twice.
  early.swap(early_);
  for (auto& sdu : early)
    if (open_ && events_.received) events_.received(sdu);
  // The early close left open_ true, which let the data above through; with eventsSet_ true,
  // Closed now runs to its end.
  if (closedEarly_) Closed(*closedEarly_);
}

bool L2cap::Channel::Send(ByteSpan sdu) {
  if (!open_ || !owner_ || sdu.size() > peerMtu_) return false;
  Chan* chan = owner_->Find(cid_);
  if (!chan) return false;
  // Counted first: the controller may take the data before SendSdu returns.
  pending_ += sdu.size();
  // While this is set, HandedOver only notes that the queue drained, so the drained handler never
  // runs inside the caller's own Send.
  inSend_ = true;
  const bool sent = owner_->SendSdu(*chan, sdu);
  inSend_ = false;
  if (!sent) pending_ -= sdu.size();
  if (drainedInSend_) {
    drainedInSend_ = false;
    // The task must not keep the channel alive. It also checks pending_ again, because another
    // Send may have queued data before it runs.
    std::weak_ptr<Channel> self = shared_from_this();
    owner_->hci_.loop().Post([self] {
      auto channel = self.lock();
      if (channel && channel->open_ && channel->pending_ == 0 && channel->events_.drained) channel->events_.drained();
    });
  }
  return sent;
}

void L2cap::Channel::Disconnect() {
  if (open_ && owner_) owner_->ChannelDisconnect(cid_);
}

void L2cap::Channel::Received(ByteSpan sdu) {
  if (!open_) return;
  if (!eventsSet_) {
    early_.emplace_back(sdu.begin(), sdu.end());
    return;
  }
  if (events_.received) events_.received(sdu);
}

void L2cap::Channel::HandedOver(std::size_t bytes) {
  // Limited to what is pending, so the unsigned count cannot wrap: with 100 pending, a report of
  // 150 leaves 0.
  pending_ -= std::min(pending_, bytes);
  if (pending_ != 0 || !open_ || !events_.drained) return;
  if (inSend_)
    drainedInSend_ = true;
  else
    events_.drained();
}

void L2cap::Channel::Closed(std::uint8_t reason) {
  if (!open_) return;
  if (!eventsSet_) {
    closedEarly_ = reason;
    return;
  }
  open_ = false;
  owner_ = nullptr;
  // The handlers are dropped before the call, which frees whatever they captured, perhaps the
  // channel itself. With open_ already false, a Send or Disconnect from inside the closed handler
  // does nothing.
  auto closed = std::move(events_.closed);
  events_ = {};
  if (closed) closed(reason);
}

// The engine.

L2cap::L2cap(LinkManager& links, SecurityGate& gate) : links_(links), hci_(links.hci()), gate_(gate) {
  // Callbacks given to the link manager can outlive this engine; they hold this token weakly and
  // do nothing once it has expired.
  std::weak_ptr<bool> alive = alive_;
  links_.AddObserver(LinkManager::Observer{
      [this, alive](const AclLinkInfo& link) {
        if (!alive.expired()) OnLinkUp(link);
      },
      [this, alive](std::uint16_t handle, const BdAddr&, std::uint8_t reason) {
        if (!alive.expired()) OnLinkDown(handle, reason);
      }});
  hci_.SetAclReceiver([this](std::uint16_t handle, ByteSpan packet) { OnAclPacket(handle, packet); });
  // Links that came up before the observer was added would otherwise stay unknown.
  for (const AclLinkInfo& link : links_.Links()) OnLinkUp(link);
}

L2cap::~L2cap() {
  // Goes first, so callbacks that arrive from here on find the token expired.
  alive_.reset();
  hci_.SetAclReceiver({});
  for (auto& [cid, chan] : chans_) {
    if (chan->user) chan->user->Orphan();
    hci_.loop().Cancel(chan->configTimer);
  }
  for (auto& [handle, link] : linkStates_)
    for (auto& [id, request] : link.requests) hci_.loop().Cancel(request.timer);
}

bool L2cap::Listen(std::uint16_t psm, std::uint16_t localMtu, Accepted accepted) {
  // Listeners and apps share one PSM space, so a PSM taken by either is refused.
  if (listeners_.count(psm) || apps_.count(psm)) return false;
  listeners_[psm] = Listener{std::max(localMtu, kL2capMinimumMtu), std::move(accepted)};
  return true;
}

void L2cap::StopListening(std::uint16_t psm) { listeners_.erase(psm); }

void L2cap::WithLink(const BdAddr& peer, std::function<void(std::uint8_t status, std::uint16_t handle)> then) {
  std::weak_ptr<bool> alive = alive_;
  links_.Connect(peer, [alive, then = std::move(then)](std::uint8_t status, std::uint16_t handle) {
    if (!alive.expired()) then(status, handle);
  });
}

void L2cap::Open(const BdAddr& peer, std::uint16_t psm, std::uint16_t localMtu, Opened opened) {
  localMtu = std::max(localMtu, kL2capMinimumMtu);
  WithLink(peer, [this, psm, localMtu, opened = std::move(opened)](std::uint8_t status, std::uint16_t handle) {
    // Success alone is not enough: the link must still be in the table when the answer arrives.
    LinkState* link = status == hci::status::kSuccess ? LinkFor(handle) : nullptr;
    if (!link) return opened(nullptr, L2capResult::kLinkFailed);
    Chan& chan = NewChan(*link, psm, true, false, localMtu);
    chan.opened = opened;
    ConnectOutgoing(chan);
  });
}

// The gate may answer after the channel has gone, so the callback keeps the id and finds the
// channel and its link again.
void L2cap::ConnectOutgoing(Chan& chan) {
  const std::uint16_t cid = chan.localCid;
  std::weak_ptr<bool> alive = alive_;
  gate_.Check(chan.peer, chan.handle, SecuredBy::kPsm, chan.psm, false, [this, alive, cid](bool allowed) {
    if (alive.expired()) return;
    Chan* c = Find(cid);
    if (!c) return;
    if (!allowed) return Remove(cid, 0, L2capResult::kSecurityBlock);
    LinkState* l = LinkFor(c->handle);
    if (!l) return Remove(cid, 0, L2capResult::kLinkFailed);
    c->state = Chan::State::kConnecting;
    SendRequest(*l, code::kConnectionRequest, ConnectionRequestData(c->psm, cid), cid, timeouts_.rtxMs);
  });
}

void L2cap::OnLinkUp(const AclLinkInfo& link) {
  // A handle already known keeps its state and outstanding requests; only the peer is written
  // again.
  LinkState& state = linkStates_[link.handle];
  state.handle = link.handle;
  state.peer = link.peer;
}

void L2cap::OnLinkDown(std::uint16_t handle, std::uint8_t reason) {
  auto found = linkStates_.find(handle);
  if (found == linkStates_.end()) return;
  // The requests are moved out and the link erased before any callback runs, so a callback that
  // asks for this handle finds no link.
  std::vector<Request> requests;
  for (auto& [id, request] : found->second.requests) {
    hci_.loop().Cancel(request.timer);
    requests.push_back(std::move(request));
  }
  linkStates_.erase(found);
  // Ids are gathered first because Remove erases from chans_, which would break a loop over it.
  std::vector<std::uint16_t> cids;
  for (auto& [cid, chan] : chans_)
    if (chan->handle == handle) cids.push_back(cid);
  // A reason of 0 would read as success, so it becomes a connection timeout.
  for (std::uint16_t cid : cids) Remove(cid, reason ? reason : hci::status::kConnectionTimeout, L2capResult::kLinkFailed);
  for (auto& request : requests)
    if (request.answered) request.answered(std::nullopt);
}

L2cap::LinkState* L2cap::LinkFor(std::uint16_t handle) {
  auto found = linkStates_.find(handle);
  return found == linkStates_.end() ? nullptr : &found->second;
}

void L2cap::OnAclPacket(std::uint16_t handle, ByteSpan packet) {
  LinkState* link = LinkFor(handle);
  if (!link || packet.size() < kL2capHeader) return;
  bytes::ByteReader r(packet);
  // The header is a length and then a channel id, two bytes each, low byte first: 04 00 40 00
  // means 4 bytes for channel 0x0040.
  r.Skip(2);
  const std::uint16_t cid = r.U16Le();
  const ByteSpan payload = packet.subspan(kL2capHeader);
  if (cid == kSignallingCid) return OnSignalling(*link, payload);
  if (cid < kFirstDynamicCid) return;  // connectionless and other fixed channels: not served
  Chan* chan = Find(cid);
  // The handle must match too, so data on one link cannot reach a channel of another. Data before
  // the channel opens is dropped.
  if (!chan || chan->handle != handle || chan->state != Chan::State::kOpen) return;
  DeliverSdu(*chan, payload);
}

std::uint16_t L2cap::NewCid() {
  for (;;) {
    const std::uint16_t cid = nextCid_;
    // After 0xFFFF the count returns to the first dynamic id. Going round, instead of taking the
    // lowest free id, keeps a freed id from being reused at once, while late callbacks may still
    // name it.
    nextCid_ = static_cast<std::uint16_t>(nextCid_ == 0xFFFF ? kFirstDynamicCid : nextCid_ + 1);
    if (!chans_.count(cid)) return cid;
  }
}

L2cap::Chan* L2cap::Find(std::uint16_t cid) {
  auto found = chans_.find(cid);
  return found == chans_.end() ? nullptr : found->second.get();
}

const L2cap::Chan* L2cap::Find(std::uint16_t cid) const {
  auto found = chans_.find(cid);
  return found == chans_.end() ? nullptr : found->second.get();
}

L2cap::Chan& L2cap::NewChan(LinkState& link, std::uint16_t psm, bool outgoing, bool app, std::uint16_t localMtu) {
  auto chan = std::make_unique<Chan>();
  chan->localCid = NewCid();
  chan->handle = link.handle;
  chan->peer = link.peer;
  chan->psm = psm;
  chan->outgoing = outgoing;
  chan->app = app;
  chan->localMtu = localMtu;
  // The map holds pointers, so this reference stays good when other channels come and go, until
  // this one is removed.
  Chan& ref = *chan;
  chans_[ref.localCid] = std::move(chan);
  return ref;
}

void L2cap::TellObservers(const Chan& chan, bool connected) {
  const auto observers = channelObservers_;  // an observer may add another
  for (const auto& observer : observers) observer(chan.peer, chan.psm, connected, chan.outgoing);
}

void L2cap::Connected(Chan& chan) {
  chan.state = Chan::State::kConfig;
  TellObservers(chan, true);
  const std::uint16_t cid = chan.localCid;
  // Bounds the whole configuration, however many requests it takes; a channel still in kConfig at
  // the end is disconnected.
  chan.configTimer = hci_.loop().After(timeouts_.configMs, [this, cid] {
    if (Chan* c = Find(cid)) {
      c->configTimer = 0;
      if (c->state == Chan::State::kConfig) StartDisconnect(*c);
    }
  });
  if (chan.app) {
    if (chan.outgoing) {
      auto it = apps_.find(chan.psm);
      if (it != apps_.end() && it->second.connectCfm) it->second.connectCfm(cid, connect::kSuccess);
    }
    return;
  }
  ConfigOptions options;
  // A peer that gets no MTU option assumes the default, so only another value is sent.
  if (chan.localMtu != kL2capDefaultMtu) options.mtu = chan.localMtu;
  SendConfigRequest(chan, options);
}

void L2cap::SendConfigRequest(Chan& chan, const ConfigOptions& options) {
  LinkState* link = LinkFor(chan.handle);
  if (!link) return;
  ++chan.configAttempts;
  SendRequest(*link, code::kConfigureRequest, ConfigureRequestData(chan.remoteCid, 0, options), chan.localCid,
              timeouts_.rtxMs);
}

void L2cap::AnswerPeerConfig(Chan& chan, std::uint16_t result, const ConfigOptions& options) {
  LinkState* link = LinkFor(chan.handle);
  if (!link) return;
  SendSignal(*link, code::kConfigureResponse, chan.peerConfigIdentifier,
             ConfigureResponseData(chan.remoteCid, 0, result, options));
  // With another result the channel stays in kConfig and the peer's side stays undone.
  if (result == config::kSuccess) {
    chan.peerConfigDone = true;
    CheckOpen(chan);
  }
}

void L2cap::CheckOpen(Chan& chan) {
  // Both directions must be agreed, in either order; the one that finishes last opens the channel.
  if (chan.state != Chan::State::kConfig || !chan.ourConfigDone || !chan.peerConfigDone) return;
  chan.state = Chan::State::kOpen;
  chan.openedAt = clock::NowMs();
  hci_.loop().Cancel(chan.configTimer);
  chan.configTimer = 0;
  if (chan.app) return;
  chan.user = std::make_shared<Channel>(*this, chan);
  auto user = chan.user;
  if (chan.outgoing) {
    // Moved out before the call, since the callback may close the channel and free chan.
    auto opened = std::move(chan.opened);
    chan.opened = {};
    if (opened) opened(user, L2capResult::kSuccess);
  } else {
    auto accepted = std::move(chan.accepted);
    chan.accepted = {};
    if (accepted) accepted(user);
  }
}

void L2cap::StartDisconnect(Chan& chan) {
  if (chan.state == Chan::State::kDisconnecting) return;
  LinkState* link = LinkFor(chan.handle);
  // Only these two states have a connection to take down with the peer; earlier ones are removed
  // locally without a request.
  const bool wasOpen = chan.state == Chan::State::kOpen || chan.state == Chan::State::kConfig;
  if (!link || !wasOpen) return Remove(chan.localCid, 0, L2capResult::kClosed);
  chan.state = Chan::State::kDisconnecting;
  SendRequest(*link, code::kDisconnectionRequest, DisconnectionData(chan.remoteCid, chan.localCid), chan.localCid,
              timeouts_.rtxMs);
}

void L2cap::ChannelDisconnect(std::uint16_t cid) {
  if (Chan* chan = Find(cid)) StartDisconnect(*chan);
}

void L2cap::Remove(std::uint16_t cid, std::uint8_t reason, L2capResult failure) {
  auto found = chans_.find(cid);
  if (found == chans_.end()) return;
  // Taken out of the map before anyone is told, so a callback that looks up the id finds nothing
  // and a nested Remove returns at once.
  std::unique_ptr<Chan> chan = std::move(found->second);
  chans_.erase(found);
  hci_.loop().Cancel(chan->configTimer);
  // These are the states from Connected onwards, so observers hear of an end only for channels
  // whose start they were told of.
  if (chan->state == Chan::State::kConfig || chan->state == Chan::State::kOpen ||
      chan->state == Chan::State::kDisconnecting)
    TellObservers(*chan, false);
  if (chan->app) {
    auto it = apps_.find(chan->psm);
    if (it == apps_.end()) return;
    // An app still waiting for its connection gets the failure as the answer to its request, not
    // as a disconnect.
    if (chan->outgoing && chan->state == Chan::State::kConnecting) {
      if (it->second.connectCfm) it->second.connectCfm(cid, static_cast<std::uint16_t>(failure));
    } else if (it->second.disconnectInd) {
      it->second.disconnectInd(cid, false);
    }
    return;
  }
  // Once a user object exists it hears of the close; before that, the opener gets the failure with
  // a null channel.
  if (chan->user) return chan->user->Closed(reason);
  if (chan->opened) chan->opened(nullptr, failure);
}

bool L2cap::SendSdu(Chan& chan, ByteSpan sdu) {
  if (chan.state != Chan::State::kOpen || sdu.size() > chan.peerMtu) return false;
  const std::uint16_t cid = chan.localCid;
  const std::size_t size = sdu.size();
  std::weak_ptr<bool> alive = alive_;
  chan.queued += size;  // before: the controller may take the data at once
  // The callback runs as the controller takes the data, perhaps before SendAcl returns, and lowers
  // both this count and the user's pending bytes.
  const bool queued = hci_.SendAcl(chan.handle, BasicFrame(chan.remoteCid, sdu), [this, alive, cid, size] {
    if (alive.expired()) return;
    Chan* c = Find(cid);
    if (!c) return;
    c->queued -= std::min(c->queued, size);
    if (c->user) c->user->HandedOver(size);
    if (c->app && c->congested && c->queued <= kUncongestedAt) {
      // Cleared before the app is told, so it hears once for each congested spell and may send
      // again from inside the call.
      c->congested = false;
      auto it = apps_.find(c->psm);
      if (it != apps_.end() && it->second.congestion) it->second.congestion(cid, false);
    }
  });
  if (!queued) {
    // Takes back the count added above, since a refused frame gets no callback to do it.
    chan.queued -= size;
    return false;
  }
  chan.stats.bytesSent += size;
  return true;
}

void L2cap::DeliverSdu(Chan& chan, ByteSpan sdu) {
  if (sdu.size() > chan.localMtu) {
    ++droppedSdus_;  // longer than this side said it takes
    return;
  }
  chan.stats.bytesReceived += sdu.size();
  if (chan.user) return chan.user->Received(sdu);
  if (!chan.app) return;
  auto it = apps_.find(chan.psm);
  if (it != apps_.end() && it->second.dataInd) it->second.dataInd(chan.localCid, sdu);
}

std::size_t L2cap::OpenChannels() const {
  std::size_t open = 0;
  // Channels still being configured or already disconnecting are not counted.
  for (const auto& [cid, chan] : chans_)
    if (chan->state == Chan::State::kOpen) ++open;
  return open;
}

}  // namespace platform::radio
