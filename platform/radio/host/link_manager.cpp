/*
 * Keeps the table of live ACL and voice links in step with the controller's events and answers the
 * callers who asked for a change. A request that ends in an event parks its callback in a map of
 * waiters, keyed by handle or by peer address, and sends its command. If the command itself fails,
 * the waiters are settled with that status; otherwise they stay until the matching event arrives.
 * Event handlers update the tables first, then tell observers or the delegate, then settle the
 * waiters, so a callback that looks up a link sees the new state. A lost link or a closed radio
 * settles waiters too.
 */
#include "platform/radio/host/link_manager.h"

namespace platform::radio {

using namespace hci;

// The handlers subscribed here capture this, so hci must not deliver events once this object is
// gone.
LinkManager::LinkManager(HciHost& hci) : hci_(hci) {
  SubscribeDiscovery();
  SubscribeLinks();
}

AclLinkInfo* LinkManager::MutableLink(std::uint16_t handle) {
  auto found = links_.find(handle);
  return found == links_.end() ? nullptr : &found->second;
}

// The pointer goes straight into links_: it stays good while other links come and go, but not past
// this link's own disconnection. Copy what a later callback needs.
const AclLinkInfo* LinkManager::Link(std::uint16_t handle) const {
  auto found = links_.find(handle);
  return found == links_.end() ? nullptr : &found->second;
}

// links_ is keyed by handle, so a search by address walks it; nullptr when no ACL link to the peer
// is up.
const AclLinkInfo* LinkManager::LinkTo(const BdAddr& peer) const {
  for (const auto& [handle, link] : links_)
    if (link.peer == peer) return &link;
  return nullptr;
}

std::vector<AclLinkInfo> LinkManager::Links() const {
  std::vector<AclLinkInfo> out;
  for (const auto& [handle, link] : links_) out.push_back(link);
  return out;
}

std::uint32_t LinkManager::ClassOf(const BdAddr& peer) const {
  auto found = classes_.find(peer);
  return found == classes_.end() ? 0 : found->second;
}

// The callback never runs inside this call when the link already exists: it is posted to the loop,
// so callers see the same asynchronous order either way.
void LinkManager::Connect(const BdAddr& peer, LinkDone done) {
  if (const AclLinkInfo* link = LinkTo(peer)) {
    const std::uint16_t handle = link->handle;
    hci_.loop().Post([done = std::move(done), handle] { done(status::kSuccess, handle); });
    return;
  }
  auto& waiters = connecting_[peer];
  waiters.push_back(std::move(done));
  // A second waiter means a Create Connection to this peer is already under way. Two calls in a
  // row send one command, and the one Connection Complete answers both.
  if (waiters.size() > 1) return;
  cmd::CreateConnection create;
  create.addr = peer;
  hci_.Command(create, [this, peer](const CommandResult& r) {
    // Success here only says that the command was taken; the handle comes later with Connection
    // Complete, so only a failure may settle the waiters now.
    if (r.status != status::kSuccess) ResolveConnect(peer, r.status, 0);
  });
}

void LinkManager::ResolveConnect(const BdAddr& peer, std::uint8_t st, std::uint16_t handle) {
  Settle(connecting_, peer, st, handle);
}

// The link stays in links_ until Disconnection Complete arrives; that event, not this call,
// removes it and tells the observers.
void LinkManager::Disconnect(std::uint16_t handle, std::uint8_t reason) { hci_.Command(cmd::Disconnect{handle, reason}); }

void LinkManager::OnConnectionRequest(const evt::ConnectionRequest& ev) {
  // Recorded before the decision and for voice requests too, because Connection Complete carries
  // no class and OnConnectionComplete reads it back through ClassOf.
  classes_[ev.addr] = ev.classOfDevice.value;
  if (ev.linkType == kLinkAcl) {
    // Without a filter every ACL request is accepted. A verdict other than success goes to the
    // peer unchanged as the reject reason.
    const std::uint8_t verdict = filter_ ? filter_(ev.addr, ev.classOfDevice.value) : status::kSuccess;
    if (verdict == status::kSuccess)
      hci_.Command(cmd::AcceptConnectionRequest{ev.addr, kRoleSlave});
    else
      hci_.Command(cmd::RejectConnectionRequest{ev.addr, verdict});
    return;
  }
  // Voice: accepted while someone wants it and an ACL link to the peer is there.
  if (scoRequestHandler_ && LinkTo(ev.addr)) {
    const BdAddr peer = ev.addr;
    // The handler takes precedence over scoAcceptor_ and may answer later, after the event is
    // gone, so the answer holds its own copy of the peer. With a null offer, syncParameters_ is
    // read when the answer comes, not when the request did.
    scoRequestHandler_(peer, ev.classOfDevice.value, ev.linkType,
                       [this, peer](std::uint8_t reason, const cmd::SetupSynchronousConnection* offer) {
                         if (reason != status::kSuccess)
                           return hci_.Command(cmd::RejectSynchronousConnectionRequest{peer, reason});
                         AcceptSync(peer, offer ? *offer : syncParameters_);
                       });
  } else if (scoAcceptor_ && LinkTo(ev.addr) && scoAcceptor_(ev.addr)) {
    AcceptSync(ev.addr, syncParameters_);
  } else {
    hci_.Command(cmd::RejectSynchronousConnectionRequest{ev.addr, status::kRejectedLimitedResources});
  }
}

void LinkManager::OnConnectionComplete(const evt::ConnectionComplete& ev) {
  // A voice link can also be reported by this event; it takes the same path as Synchronous
  // Connection Complete.
  if (ev.linkType != kLinkAcl) return OnSyncComplete(ev.status, ev.handle, ev.addr);
  // Someone waiting in connecting_ is what marks the link as ours. It has to be read before
  // ResolveConnect, which removes that entry.
  const bool outgoing = connecting_.count(ev.addr) != 0;
  if (ev.status != status::kSuccess) {
    // Forget a key made during the failed set-up, or the next link to this peer would start out as
    // authenticated.
    pairedDuringSetup_.erase(ev.addr);
    return ResolveConnect(ev.addr, ev.status, 0);
  }
  AclLinkInfo link;
  link.handle = ev.handle;
  link.peer = ev.addr;
  link.outgoing = outgoing;
  link.role = outgoing ? kRoleMaster : kRoleSlave;
  link.encrypted = ev.encryption != 0;
  // Authenticated during set-up (link-level security): the new key came before the link.
  link.authenticated = pairedDuringSetup_.erase(ev.addr) != 0 || link.encrypted;
  link.classOfDevice = ClassOf(ev.addr);
  // Stored before LinkOpened and the observers, so that Link(handle) already finds it when they
  // run.
  links_[ev.handle] = link;
  hci_.LinkOpened(ev.handle);
  // Observers first, so that the links' users are ready when the waiters go on.
  for (auto& observer : observers_)
    if (observer.up) observer.up(link);
  ResolveConnect(ev.addr, status::kSuccess, ev.handle);
}

void LinkManager::OnDisconnectionComplete(const evt::DisconnectionComplete& ev) {
  // A failed disconnect leaves the link up, so nothing is removed or settled.
  if (ev.status != status::kSuccess) return;
  if (auto sco = sco_.find(ev.handle); sco != sco_.end()) {
    sco_.erase(sco);
    for (auto& observer : scoObservers_)
      if (observer.down) observer.down(ev.handle, ev.reason);
    return;
  }
  auto found = links_.find(ev.handle);
  if (found == links_.end()) return;
  // Copied because the erase below destroys the record, while the role switch waiters and the
  // observers still need the address.
  const BdAddr peer = found->second.peer;
  links_.erase(found);
  hci_.LinkClosed(ev.handle);
  // Waiters read 0 as success, so a loss reported with reason 0 reaches them as a connection
  // timeout. The observers below get the reason as it came.
  const std::uint8_t reason = ev.reason ? ev.reason : status::kConnectionTimeout;
  Settle(authenticating_, ev.handle, reason);
  Settle(encrypting_, ev.handle, reason);
  Settle(modeChanging_, ev.handle, reason);
  Settle(packetTypesChanging_, ev.handle, reason);
  // Role switches wait under the peer's address, since both the command and its Role Change event
  // name the peer and not a handle.
  Settle(roleSwitching_, peer, reason);
  for (auto& observer : observers_)
    if (observer.down) observer.down(ev.handle, peer, ev.reason);
}

// For commands whose real result is a later event: only a failure is passed on, and success stays
// silent so that the waiters are not answered before the event.
void LinkManager::AnswerAsync(std::uint16_t opcode, Bytes params, StatusDone onFailure) {
  hci_.Command(opcode, std::move(params), [onFailure = std::move(onFailure)](const CommandResult& r) {
    if (r.status != status::kSuccess && onFailure) onFailure(r.status);
  });
}

void LinkManager::Authenticate(std::uint16_t handle, StatusDone done) {
  if (!Link(handle)) {
    hci_.loop().Post([done = std::move(done)] { done(status::kUnknownConnection); });
    return;
  }
  auto& waiters = authenticating_[handle];
  waiters.push_back(std::move(done));
  if (waiters.size() > 1) return;
  AnswerAsync(cmd::AuthenticationRequested::kOpcode, EncodeFields(cmd::AuthenticationRequested{handle}),
              [this, handle](std::uint8_t st) { Settle(authenticating_, handle, st); });
}

void LinkManager::SetEncryption(std::uint16_t handle, bool on, StatusDone done) {
  const AclLinkInfo* link = Link(handle);
  // A link already in the wanted state answers success without a command, as no Encryption Change
  // would follow to settle the waiter; an unknown handle answers kUnknownConnection.
  if (!link || link->encrypted == on) {
    const std::uint8_t st = link ? status::kSuccess : status::kUnknownConnection;
    hci_.loop().Post([done = std::move(done), st] { done(st); });
    return;
  }
  auto& waiters = encrypting_[handle];
  waiters.push_back(std::move(done));
  if (waiters.size() > 1) return;
  AnswerAsync(cmd::SetConnectionEncryption::kOpcode,
              EncodeFields(cmd::SetConnectionEncryption{handle, static_cast<std::uint8_t>(on ? 1 : 0)}),
              [this, handle](std::uint8_t st) { Settle(encrypting_, handle, st); });
}

void LinkManager::SwitchRole(const BdAddr& peer, std::uint8_t role, StatusDone done) {
  auto& waiters = roleSwitching_[peer];
  waiters.push_back(std::move(done));
  if (waiters.size() > 1) return;
  AnswerAsync(cmd::SwitchRole::kOpcode, EncodeFields(cmd::SwitchRole{peer, role}), [this, peer](std::uint8_t st) { Settle(roleSwitching_, peer, st); });
}

// No event follows this command, so its own result is the answer and no waiter map is needed.
void LinkManager::WriteLinkPolicy(std::uint16_t handle, std::uint16_t settings, StatusDone done) {
  hci_.Command(cmd::WriteLinkPolicySettings{handle, settings},
               [done = std::move(done)](const CommandResult& r) { done(r.status); });
}

void LinkManager::Sniff(std::uint16_t handle, std::uint16_t maxInterval, std::uint16_t minInterval, StatusDone done,
                        std::uint16_t attempt, std::uint16_t timeout) {
  // Sniff and ExitSniff share this list, and each call sends its own command. The first Mode
  // Change or command failure for the handle answers everyone in it.
  modeChanging_[handle].push_back(std::move(done));
  cmd::SniffMode sniff;
  sniff.handle = handle;
  sniff.maxInterval = maxInterval;
  sniff.minInterval = minInterval;
  sniff.attempt = attempt;
  sniff.timeout = timeout;
  AnswerAsync(cmd::SniffMode::kOpcode, EncodeFields(sniff),
              [this, handle](std::uint8_t st) { Settle(modeChanging_, handle, st); });
}

void LinkManager::ExitSniff(std::uint16_t handle, StatusDone done) {
  modeChanging_[handle].push_back(std::move(done));
  AnswerAsync(cmd::ExitSniffMode::kOpcode, EncodeFields(cmd::ExitSniffMode{handle}),
              [this, handle](std::uint8_t st) { Settle(modeChanging_, handle, st); });
}

void LinkManager::AddSco(std::uint16_t aclHandle, LinkDone done, std::uint16_t packetTypes) {
  const AclLinkInfo* link = Link(aclHandle);
  if (!link) {
    hci_.loop().Post([done = std::move(done)] { done(status::kUnknownConnection, 0); });
    return;
  }
  const BdAddr peer = link->peer;
  // Keyed by peer because the voice link has no handle yet and its completion event names the
  // address. Callers that arrive while one set-up is pending share its result.
  auto& waiters = scoConnecting_[peer];
  waiters.push_back(std::move(done));
  if (waiters.size() > 1) return;
  cmd::SetupSynchronousConnection setup = syncParameters_;
  setup.handle = aclHandle;
  // Overrides the copy only, so syncParameters_ keeps its own packet types for later links; 0
  // leaves them as set.
  if (packetTypes) setup.packetType = packetTypes;
  hci_.Command(setup, [this, peer](const CommandResult& r) {
    if (r.status != status::kSuccess) Settle(scoConnecting_, peer, r.status, std::uint16_t{0});
  });
}

void LinkManager::AcceptSync(const BdAddr& peer, const cmd::SetupSynchronousConnection& p) {
  hci_.Command(cmd::AcceptSynchronousConnectionRequest{peer, p.transmitBandwidth, p.receiveBandwidth, p.maxLatency,
                                                       p.voiceSetting, p.retransmissionEffort, p.packetType});
}

// Serves links asked for with AddSco and incoming ones alike; for an incoming link there is
// usually no waiter and Settle does nothing. The ACL handle is given as 0 when no ACL link to the
// peer is known.
void LinkManager::OnSyncComplete(std::uint8_t st, std::uint16_t handle, const BdAddr& peer) {
  const AclLinkInfo* acl = LinkTo(peer);
  if (st == status::kSuccess) {
    sco_[handle] = ScoLink{peer, acl ? acl->handle : std::uint16_t{0}};
    for (auto& observer : scoObservers_)
      if (observer.up) observer.up(handle, peer, acl ? acl->handle : 0);
  }
  Settle(scoConnecting_, peer, st, st == status::kSuccess ? handle : std::uint16_t{0});
}

bool LinkManager::SendSco(std::uint16_t scoHandle, ByteSpan voice) {
  // Only handles in sco_ may carry voice: an ACL handle, or a voice link already down, gives false
  // and nothing is sent.
  if (!sco_.count(scoHandle)) return false;
  return hci_.SendSco(scoHandle, voice);
}

void LinkManager::SubscribeLinks() {
  hci_.On<evt::ConnectionRequest>([this](const evt::ConnectionRequest& ev) { OnConnectionRequest(ev); });
  hci_.On<evt::ConnectionComplete>([this](const evt::ConnectionComplete& ev) { OnConnectionComplete(ev); });
  hci_.On<evt::SynchronousConnectionComplete>([this](const evt::SynchronousConnectionComplete& ev) {
    OnSyncComplete(ev.status, ev.handle, ev.addr);
  });
  hci_.On<evt::DisconnectionComplete>([this](const evt::DisconnectionComplete& ev) { OnDisconnectionComplete(ev); });
  hci_.On<evt::AuthenticationComplete>([this](const evt::AuthenticationComplete& ev) {
    AclLinkInfo* link = MutableLink(ev.handle);
    if (link && ev.status == status::kSuccess) link->authenticated = true;
    // The delegate hears the outcome, good or bad, before the callers of Authenticate do; an event
    // for an unknown handle does not reach it.
    if (link && delegate_) delegate_->AuthenticationCompleted(link->peer, ev.status);
    Settle(authenticating_, ev.handle, ev.status);
  });
  hci_.On<evt::EncryptionChange>([this](const evt::EncryptionChange& ev) {
    if (AclLinkInfo* link = MutableLink(ev.handle); link && ev.status == status::kSuccess) {
      link->encrypted = ev.value != 0;
      // Encryption stands on an authenticated key.
      if (link->encrypted) link->authenticated = true;
    }
    Settle(encrypting_, ev.handle, ev.status);
  });
  hci_.On<evt::RoleChange>([this](const evt::RoleChange& ev) {
    for (auto& [handle, link] : links_)
      if (link.peer == ev.addr && ev.status == status::kSuccess) link.role = ev.role;
    Settle(roleSwitching_, ev.addr, ev.status);
  });
  hci_.On<evt::ModeChange>([this](const evt::ModeChange& ev) {
    if (AclLinkInfo* link = MutableLink(ev.handle); link && ev.status == status::kSuccess) link->mode = ev.mode;
    Settle(modeChanging_, ev.handle, ev.status);
  });
  hci_.On<evt::ConnectionPacketTypeChanged>(
      [this](const evt::ConnectionPacketTypeChanged& ev) { Settle(packetTypesChanging_, ev.handle, ev.status); });
  hci_.On<evt::LinkKeyRequest>([this](const evt::LinkKeyRequest& ev) {
    const BdAddr peer = ev.addr;
    // The reply may be called after this handler has returned, so it keeps the address by value.
    // No key, or no delegate, turns into a negative reply, so the controller is not left waiting.
    auto reply = [this, peer](std::optional<LinkKey> key) {
      if (key)
        hci_.Command(cmd::LinkKeyRequestReply{peer, *key});
      else
        hci_.Command(cmd::LinkKeyRequestNegativeReply{peer});
    };
    if (delegate_)
      delegate_->LinkKeyRequested(peer, std::move(reply));
    else
      reply(std::nullopt);
  });
  hci_.On<evt::PinCodeRequest>([this](const evt::PinCodeRequest& ev) {
    const BdAddr peer = ev.addr;
    auto reply = [this, peer](std::optional<std::string> pin) {
      // A PIN has 1 to 16 bytes. "0000" is sent with pinLength 4; an empty one or one of 17 bytes
      // is refused, which also keeps the copy below inside the fixed pin field.
      if (!pin || pin->empty() || pin->size() > 16) {
        hci_.Command(cmd::PinCodeRequestNegativeReply{peer});
        return;
      }
      cmd::PinCodeRequestReply answer;
      answer.addr = peer;
      answer.pinLength = static_cast<std::uint8_t>(pin->size());
      std::copy(pin->begin(), pin->end(), answer.pin.begin());
      hci_.Command(answer);
    };
    if (delegate_)
      delegate_->PinRequested(peer, std::move(reply));
    else
      reply(std::nullopt);
  });
  hci_.On<evt::LinkKeyNotification>([this](const evt::LinkKeyNotification& ev) {
    bool linked = false;
    for (auto& [handle, link] : links_)
      if (link.peer == ev.addr) linked = link.authenticated = true;
    // No link yet means the pairing runs during set-up; OnConnectionComplete takes the entry out
    // and marks the new link authenticated.
    if (!linked) pairedDuringSetup_.insert(ev.addr);
    if (delegate_) delegate_->LinkKeyCreated(ev.addr, ev.key, ev.keyType);
  });
  hci_.SetScoReceiver([this](std::uint16_t handle, ByteSpan voice) {
    if (!sco_.count(handle)) return;
    for (auto& observer : scoObservers_)
      if (observer.data) observer.data(handle, voice);
  });
  hci_.AddClosedHandler([this] {
    // The radio is gone: every link with it.
    std::vector<std::uint16_t> handles;
    // Handles are collected first because OnDisconnectionComplete erases from both maps. Voice
    // links go ahead of the ACL links, so their observers hear the end while the ACL records still
    // exist.
    for (auto& [handle, sco] : sco_) handles.push_back(handle);
    for (auto& [handle, link] : links_) handles.push_back(handle);
    for (std::uint16_t handle : handles)
      OnDisconnectionComplete(evt::DisconnectionComplete{status::kSuccess, handle, status::kHardwareFailure});
    // Connects still waiting have no handle, so the loop above misses them. The addresses are
    // copied since ResolveConnect erases from connecting_.
    std::vector<BdAddr> pending;
    for (auto& [peer, waiters] : connecting_) pending.push_back(peer);
    for (const BdAddr& peer : pending) ResolveConnect(peer, status::kHardwareFailure, 0);
    // An inquiry under way and the names being asked for: their events will never come.
    EndInquiry(status::kHardwareFailure);
    std::vector<BdAddr> naming;
    for (auto& [peer, waiters] : naming_) naming.push_back(peer);
    for (const BdAddr& peer : naming) Settle(naming_, peer, status::kHardwareFailure, std::string());
  });
}

}  // namespace platform::radio
