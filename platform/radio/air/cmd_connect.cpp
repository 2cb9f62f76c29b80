// Paging and accepting ACL links, disconnection, and link supervision: a link whose other side
// went quiet (its controller vanished, reset or was jammed) drops after the supervision time-out.
#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

namespace {

constexpr std::uint16_t kAclPacketTypes = kPacketDm1 | kPacketDh1 | kPacketDm3 | kPacketDh3 | kPacketDm5 | kPacketDh5;

bool ValidDisconnectReason(std::uint8_t reason) {
  switch (reason) {
    case status::kAuthenticationFailure:
    case status::kRemoteUserTerminated:
    case status::kRemoteLowResources:
    case status::kRemotePowerOff:
    case status::kUnsupportedRemoteFeature:
    case 0x29:  // pairing with unit key not supported
      return true;
    default:
      return false;
  }
}

}  // namespace

PendingConnect* Medium::PendingFor(const Controller& acceptor, const BdAddr& from, bool sync) {
  for (auto& [id, p] : pending_)
    if (p.acceptor == acceptor.id && p.requested && p.initiatorAddr == from && (p.linkType != kLinkAcl) == sync)
      return &p;
  return nullptr;
}

const EventFilter* Medium::ConnectionFilter(const Controller& acceptor, const Controller& initiator,
                                            bool* rejected) const {
  *rejected = false;
  const auto& filters = acceptor.settings.connectionFilters;
  if (filters.empty()) return nullptr;
  for (const EventFilter& f : filters) {
    const bool match = f.conditionType == cmd::kConditionAll ||
                       (f.conditionType == cmd::kConditionAddr && f.addr == initiator.addr) ||
                       (f.conditionType == cmd::kConditionClass &&
                        (initiator.settings.classOfDevice & f.classMask) == (f.classOfDevice & f.classMask));
    if (match) return &f;
  }
  *rejected = true;
  return nullptr;
}

void Medium::CmdCreateConnection(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::CreateConnection>(c, cmd);
  if (!p) return;
  if (p->allowRoleSwitch > 1 || (p->packetType & kAclPacketTypes) == 0 || p->addr == c.addr)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  bool paging = false;
  for (const auto& [id, pending] : pending_)
    paging = paging || (pending.initiator == c.id && pending.target == p->addr && pending.linkType == kLinkAcl);
  if (LinkByPeer(c, p->addr, nullptr) || paging) return Status(c, cmd.opcode, status::kConnectionAlreadyExists);
  if (AclCount(c) >= local::kMaxAclPerController) return Status(c, cmd.opcode, status::kConnectionLimitExceeded);
  Status(c, cmd.opcode, status::kSuccess);

  const std::uint32_t id = nextId_++;
  PendingConnect& pending = pending_[id];
  pending.id = id;
  pending.initiator = c.id;
  pending.initiatorAddr = c.addr;
  pending.target = p->addr;
  pending.linkType = kLinkAcl;
  pending.packetTypes = p->packetType;
  pending.allowRoleSwitch = p->allowRoleSwitch != 0;
  Controller* target = FindByAddr(p->addr);
  if (!target || !PageScanning(*target) || c.Jammed()) {
    pending.timer = loop_.After(SlotsToMs(c.settings.pageTimeout), [this, id] { PageTimedOut(id); });
    return;
  }
  const bool full = AclCount(*target) >= local::kMaxAclPerController;
  pending.acceptor = target->id;
  if (full) return RejectAcl(pending, status::kRejectedLimitedResources);
  bool rejected;
  const EventFilter* filter = ConnectionFilter(*target, c, &rejected);
  if (rejected) return RejectAcl(pending, status::kRejectedBdAddr);
  if (filter && filter->autoAccept != cmd::kAutoAcceptOff) {
    const std::uint8_t role = filter->autoAccept == cmd::kAutoAcceptWithRoleSwitch ? kRoleMaster : kRoleSlave;
    return AcceptAcl(pending, role);
  }
  pending.requested = true;
  pending.timer = loop_.After(SlotsToMs(target->settings.acceptTimeout), [this, id] { AcceptTimedOut(id); });
  Emit(*target, evt::ConnectionRequest{c.addr, Uint24{c.settings.classOfDevice}, kLinkAcl});
}

void Medium::PageTimedOut(std::uint32_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  PendingConnect p = it->second;
  pending_.erase(it);
  EmitTo(p.initiator, evt::ConnectionComplete{status::kPageTimeout, 0, p.target, kLinkAcl, 0});
}

void Medium::AcceptTimedOut(std::uint32_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  PendingConnect p = it->second;
  pending_.erase(it);
  if (p.linkType != kLinkAcl) return FailSync(p, status::kAcceptTimeoutExceeded, false);
  EmitTo(p.initiator, evt::ConnectionComplete{status::kAcceptTimeoutExceeded, 0, p.target, kLinkAcl, 0});
  EmitTo(p.acceptor, evt::ConnectionComplete{status::kAcceptTimeoutExceeded, 0, p.initiatorAddr, kLinkAcl, 0});
}

void Medium::CmdCreateConnectionCancel(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::CreateConnectionCancel>(c, cmd);
  if (!p) return;
  for (auto& [id, pending] : pending_) {
    if (pending.initiator != c.id || pending.target != p->addr || pending.linkType != kLinkAcl) continue;
    PendingConnect cancelled = pending;
    pending_.erase(id);
    loop_.Cancel(cancelled.timer);
    Complete(c, cmd.opcode, ret::StatusAddr{status::kSuccess, p->addr});
    Emit(c, evt::ConnectionComplete{status::kUnknownConnection, 0, p->addr, kLinkAcl, 0});
    if (cancelled.requested)
      EmitTo(cancelled.acceptor, evt::ConnectionComplete{status::kUnknownConnection, 0, c.addr, kLinkAcl, 0});
    return;
  }
  const std::uint8_t st =
      LinkByPeer(c, p->addr, nullptr) ? status::kConnectionAlreadyExists : status::kUnknownConnection;
  Complete(c, cmd.opcode, ret::StatusAddr{st, p->addr});
}

void Medium::CmdAcceptConnectionRequest(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::AcceptConnectionRequest>(c, cmd);
  if (!p) return;
  if (p->role > kRoleSlave) return Status(c, cmd.opcode, status::kInvalidParameters);
  if (PendingConnect* sync = PendingFor(c, p->addr, true)) {
    // The older form of accepting a synchronous link.
    Status(c, cmd.opcode, status::kSuccess);
    SyncParams params;
    params.voiceSetting = c.settings.voiceSetting;
    params.packetTypes = kSyncHv1 | kSyncHv2 | kSyncHv3;
    return AcceptSync(*sync, params, true);
  }
  PendingConnect* pending = PendingFor(c, p->addr, false);
  if (!pending) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  if (!Find(pending->initiator)) {
    // The pager went away while this host was deciding.
    PendingConnect gone = *pending;
    loop_.Cancel(gone.timer);
    pending_.erase(gone.id);
    return Emit(c, evt::ConnectionComplete{status::kConnectionTimeout, 0, p->addr, kLinkAcl, 0});
  }
  AcceptAcl(*pending, p->role);
}

void Medium::AcceptAcl(PendingConnect pending, std::uint8_t role) {
  pending_.erase(pending.id);
  loop_.Cancel(pending.timer);
  Controller* initiator = Find(pending.initiator);
  Controller* acceptor = Find(pending.acceptor);
  if (!initiator || !acceptor) return;
  const std::uint32_t id = nextId_++;
  auto owned = std::make_unique<AclLink>();
  AclLink& link = *owned;
  links_.emplace(id, std::move(owned));
  link.id = id;
  link.ends[0] = AclEnd{initiator->id,
                        initiator->addr,
                        AllocateHandle(*initiator),
                        kRoleMaster,
                        initiator->settings.defaultLinkPolicy,
                        pending.packetTypes,
                        0,
                        {}};
  link.ends[1] = AclEnd{acceptor->id,
                        acceptor->addr,
                        AllocateHandle(*acceptor),
                        kRoleSlave,
                        acceptor->settings.defaultLinkPolicy,
                        kAclPacketTypes,
                        0,
                        {}};
  if (role == kRoleMaster) {
    if (pending.allowRoleSwitch) {
      link.ends[0].role = kRoleSlave;
      link.ends[1].role = kRoleMaster;
      Emit(*acceptor, evt::RoleChange{status::kSuccess, initiator->addr, kRoleMaster});
      Emit(*initiator, evt::RoleChange{status::kSuccess, acceptor->addr, kRoleSlave});
    } else {
      Emit(*acceptor, evt::RoleChange{status::kRoleChangeNotAllowed, initiator->addr, kRoleSlave});
    }
  }
  if (initiator->settings.authenticationEnable || acceptor->settings.authenticationEnable)
    return StartAuthentication(link, initiator->settings.authenticationEnable ? 0 : 1, AuthSession::Purpose::Setup);
  CompleteAclSetup(id, status::kSuccess);
}

void Medium::CompleteAclSetup(std::uint32_t linkId, std::uint8_t st) {
  AclLink* link = LinkById(linkId);
  if (!link) return;
  if (st == status::kSuccess) {
    bool encrypt = false;
    for (const AclEnd& end : link->ends)
      if (const Controller* c = Find(end.controller)) encrypt = encrypt || c->settings.encryptionMode != 0;
    link->encrypted = link->authenticated && encrypt;
    link->up = true;
  }
  for (int e = 0; e < 2; ++e) {
    const AclEnd& end = link->ends[e];
    const std::uint16_t handle = st == status::kSuccess ? end.handle : 0;
    EmitTo(end.controller, evt::ConnectionComplete{st, handle, link->ends[1 - e].addr, kLinkAcl,
                                                   static_cast<std::uint8_t>(link->encrypted ? 1 : 0)});
  }
  if (st != status::kSuccess) {
    for (const AclEnd& end : link->ends) FreeHandle(end.controller, end.handle);
    links_.erase(linkId);
  }
}

void Medium::RejectAcl(const PendingConnect& pending, std::uint8_t reason) {
  const PendingConnect p = pending;
  pending_.erase(p.id);
  loop_.Cancel(p.timer);
  EmitTo(p.initiator, evt::ConnectionComplete{reason, 0, p.target, kLinkAcl, 0});
  if (p.requested) EmitTo(p.acceptor, evt::ConnectionComplete{reason, 0, p.initiatorAddr, kLinkAcl, 0});
}

void Medium::CmdRejectConnectionRequest(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::RejectConnectionRequest>(c, cmd);
  if (!p) return;
  if (p->reason < status::kRejectedLimitedResources || p->reason > status::kRejectedBdAddr)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  if (PendingConnect* sync = PendingFor(c, p->addr, true)) {
    Status(c, cmd.opcode, status::kSuccess);
    return FailSync(*sync, p->reason, true);
  }
  PendingConnect* pending = PendingFor(c, p->addr, false);
  if (!pending) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  RejectAcl(*pending, p->reason);
}

void Medium::CmdDisconnect(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::Disconnect>(c, cmd);
  if (!p) return;
  if (!ValidDisconnectReason(p->reason)) return Status(c, cmd.opcode, status::kInvalidParameters);
  int end;
  if (SyncLink* sync = SyncByHandle(c, p->handle, &end)) {
    Status(c, cmd.opcode, status::kSuccess);
    const std::uint8_t local = status::kLocalHostTerminated;
    return DropSync(sync->id, end == 0 ? local : p->reason, end == 1 ? local : p->reason);
  }
  AclLink* link = LinkByHandle(c, p->handle, &end);
  if (!link || !link->up) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  // A side that cannot hear the detach learns of it as a lost link.
  const std::uint8_t remote = Reachable(*link) ? p->reason : status::kConnectionTimeout;
  DropLink(link->id, end == 0 ? status::kLocalHostTerminated : remote,
           end == 1 ? status::kLocalHostTerminated : remote);
}

void Medium::DropLink(std::uint32_t linkId, std::uint8_t reason0, std::uint8_t reason1) {
  AclLink* link = LinkById(linkId);
  if (!link) return;
  const std::uint8_t reasons[2] = {reason0, reason1};
  loop_.Cancel(link->supervisionTimer);
  loop_.Cancel(link->modeTimer);
  loop_.Cancel(link->pumpTimer);
  if (auto it = auth_.find(linkId); it != auth_.end()) {
    loop_.Cancel(it->second.timer);
    auth_.erase(it);
  }
  std::vector<PendingConnect> syncRequests;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.acl == linkId && it->second.linkType != kLinkAcl) {
      loop_.Cancel(it->second.timer);
      syncRequests.push_back(it->second);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const PendingConnect& p : syncRequests) FailSync(p, status::kConnectionTimeout, false);
  std::vector<std::uint32_t> syncs;
  for (const auto& [id, sync] : syncs_)
    if (sync->acl == linkId) syncs.push_back(id);
  for (std::uint32_t id : syncs) DropSync(id, reason0, reason1);
  ReleaseQueued(*link);
  for (int e = 0; e < 2; ++e) {
    const AclEnd& end = link->ends[e];
    if (link->up) EmitTo(end.controller, evt::DisconnectionComplete{status::kSuccess, end.handle, reasons[e]});
    FreeHandle(end.controller, end.handle);
  }
  links_.erase(linkId);
}

void Medium::EndGone(AclLink& link, int end) {
  AclEnd& gone = link.ends[end];
  gone.out.clear();  // the controller's buffers go with it
  FreeHandle(gone.controller, gone.handle);
  gone.controller = 0;
  if (auto it = auth_.find(link.id); it != auth_.end()) {
    loop_.Cancel(it->second.timer);
    auth_.erase(it);
  }
  AclEnd& other = link.ends[1 - end];
  if (!link.up || !Find(other.controller)) {
    // Never known to the other host as up, or nobody left to tell: it ends here.
    if (!link.up)
      EmitTo(other.controller, evt::ConnectionComplete{status::kConnectionTimeout, 0, gone.addr, kLinkAcl, 0});
    const std::uint32_t id = link.id;
    link.up = false;
    DropLink(id, status::kConnectionTimeout, status::kConnectionTimeout);
    return;
  }
  StartSupervision(link);
}

void Medium::StartSupervision(AclLink& link) {
  if (link.supervisionTimer != 0 || link.supervisionTimeout == 0) return;
  const std::uint32_t id = link.id;
  link.supervisionTimer = loop_.After(SlotsToMs(link.supervisionTimeout), [this, id] {
    if (AclLink* l = LinkById(id)) {
      l->supervisionTimer = 0;
      DropLink(id, status::kConnectionTimeout, status::kConnectionTimeout);
    }
  });
}

void Medium::StopSupervisionIfHeard(AclLink& link) {
  if (link.supervisionTimer == 0 || !Reachable(link)) return;
  loop_.Cancel(link.supervisionTimer);
  link.supervisionTimer = 0;
}

}  // namespace platform::air
