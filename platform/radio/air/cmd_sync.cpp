// SCO and eSCO links on top of an ACL link: set up from either side with the older SCO commands
// or the synchronous ones, accepted or rejected by the other side's host. The two sides' packet
// types, bandwidth, latency and air coding decide the link type, the interval and the packet
// length that voice crosses in.
#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

namespace {

// As a side's bandwidth this means no preference, so Negotiate takes the other side's figure
// instead.
constexpr std::uint32_t kAnyBandwidth = 0xFFFFFFFF;
constexpr std::uint8_t kUnsupportedLmpParameter = 0x20;

// What Negotiate settles on and AcceptSync copies into the SyncLink. Interval and window count
// slots of 625 us, length is the bytes of one packet.
struct SyncChoice {
  std::uint8_t linkType;
  std::uint8_t interval;
  std::uint8_t window;
  std::uint16_t length;
};

struct PacketKind {
  std::uint16_t bit;  // in the synchronous form
  bool esco;
  std::uint16_t maxPayload;
};

// Tried in this order: eSCO with the shortest interval first, then SCO.
constexpr PacketKind kKinds[] = {
    {kSyncEv3, true, 30},  {kSyncEv5, true, 180}, {kSyncEv4, true, 120},
    {kSyncHv3, false, 30}, {kSyncHv2, false, 20}, {kSyncHv1, false, 10},
};

// Here a is the initiator and b the acceptor. The first entry of kKinds that both allow and that
// meets bandwidth and latency wins, so the table's order is the preference. With no such entry the
// result is empty, and AcceptSync fails the request.
std::optional<SyncChoice> Negotiate(const SyncParams& a, const SyncParams& b) {
  const std::uint16_t common = a.packetTypes & b.packetTypes & 0x003F;
  if ((a.voiceSetting & 0x3) != (b.voiceSetting & 0x3)) return std::nullopt;  // air coding must agree
  auto pick = [](std::uint32_t x, std::uint32_t y) { return x == kAnyBandwidth ? y : x; };
  if (a.transmitBandwidth != kAnyBandwidth && b.receiveBandwidth != kAnyBandwidth &&
      a.transmitBandwidth != b.receiveBandwidth)
    return std::nullopt;
  // With no preference on either side this falls back to 8000 bytes per second, the 64 kb/s of
  // voice. Two differing explicit figures have already been turned away above.
  std::uint32_t bandwidth = pick(pick(a.transmitBandwidth, b.receiveBandwidth), 8000);
  // Zero has to stop here because the eSCO interval is divided by the bandwidth.
  if (bandwidth == 0) return std::nullopt;
  // The stricter limit holds. 0xFFFF stands for no limit and is the largest value, so it gives way
  // to a real one.
  const std::uint32_t latency = std::min<std::uint32_t>(a.maxLatency, b.maxLatency);
  // A zero effort from one side is enough to leave both without a retransmission window.
  const bool retransmit = a.retransmissionEffort != 0 && b.retransmissionEffort != 0;
  for (const PacketKind& kind : kKinds) {
    if ((common & kind.bit) == 0) continue;
    SyncChoice choice{};
    if (kind.esco) {
      // The longest even interval whose packet still holds what the bandwidth brings.
      std::uint32_t interval = kind.maxPayload * 1600u / bandwidth;  // slots of 625 us
      // At 8000 bytes per second EV3 gives 30 * 1600 / 8000 = 6 slots and 30-byte packets. At 6400
      // the division gives 7, rounded down to 6 here, and the packet length becomes 6400 * 6 /
      // 1600 = 24.
      interval &= ~1u;
      // 254 is the largest even interval that fits the 8-bit field. Below 2 the packet is too
      // small for the bandwidth: EV3 drops out above 24000 bytes per second, while a later kind
      // with more payload may still do.
      if (interval < 2 || interval > 254) continue;
      choice = {kLinkEsco, static_cast<std::uint8_t>(interval), static_cast<std::uint8_t>(retransmit ? 2 : 0),
                static_cast<std::uint16_t>(bandwidth * interval / 1600)};
    } else {
      if (bandwidth != 8000) continue;  // SCO carries 64 kb/s only
      // 8000 bytes per second bring 5 bytes in each slot, so HV3 with 30 bytes goes every 6 slots,
      // HV2 every 4 and HV1 every 2.
      const std::uint8_t interval = static_cast<std::uint8_t>(kind.maxPayload / 5);
      choice = {kLinkSco, interval, 0, kind.maxPayload};
    }
    // Compared in microseconds. With a limit of 4 ms, EV3 at 6 slots plus a window of 2 needs 5000
    // us and is passed over, while HV3 at 6 slots without a window needs 3750 us and fits.
    if (latency != 0xFFFF && (choice.interval + choice.window) * 625u > latency * 1000u) continue;
    return choice;
  }
  return std::nullopt;
}

std::uint8_t AirMode(std::uint16_t voiceSetting) {
  switch (voiceSetting & 0x3) {
    case 0:
      return kAirModeCvsd;
    case 1:
      return kAirModeULaw;
    case 2:
      return kAirModeALaw;
    default:
      return kAirModeTransparent;
  }
}

// The older SCO packet-type bits in the synchronous form.
std::uint16_t FromScoPacketTypes(std::uint16_t types) {
  std::uint16_t out = 0;
  if (types & kScoHv1) out |= kSyncHv1;
  if (types & kScoHv2) out |= kSyncHv2;
  if (types & kScoHv3) out |= kSyncHv3;
  return out;
}

}  // namespace

void Medium::CmdAddScoConnection(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::AddScoConnection>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  SyncParams params;
  // The older command carries no voice setting, so the controller's own one applies.
  params.voiceSetting = c.settings.voiceSetting;
  params.packetTypes = FromScoPacketTypes(p->value);
  // Other bits are dropped in the conversion, so a request naming none of the three HV types ends
  // up here as zero.
  if (params.packetTypes == 0) return Status(c, cmd.opcode, status::kInvalidParameters);
  RequestSync(c, cmd.opcode, *link, end, params, true);
}

void Medium::CmdSetupSynchronous(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::SetupSynchronousConnection>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  // Negotiate looks at the same six low bits, so a request without one of them could never find a
  // packet type.
  if ((p->packetType & 0x003F) == 0 || p->voiceSetting > 0x03FF)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  RequestSync(c, cmd.opcode, *link, end,
              SyncParams{p->transmitBandwidth, p->receiveBandwidth, p->maxLatency, p->voiceSetting,
                         p->retransmissionEffort, p->packetType},
              false);
}

// Answers the command with its status and records the request in pending_. The outcome follows
// later through AcceptSync or FailSync, as an event whose form depends on legacy.
void Medium::RequestSync(Controller& c, std::uint16_t opcode, AclLink& link, int end, const SyncParams& params,
                         bool legacy) {
  if (SyncCount(c) >= local::kMaxSyncPerController) return Status(c, opcode, status::kSynchronousLimitExceeded);
  if (link.mode == kModePark) return Status(c, opcode, status::kCommandDisallowed);
  Status(c, opcode, status::kSuccess);
  const std::uint32_t id = nextId_++;
  PendingConnect& pending = pending_[id];
  pending.id = id;
  pending.initiator = c.id;
  pending.initiatorAddr = c.addr;
  pending.acceptor = link.ends[1 - end].controller;
  pending.target = link.ends[1 - end].addr;
  // This is the type offered to the acceptor and reported on failure. Negotiate may still settle
  // on SCO when EV types were offered too.
  pending.linkType = (params.packetTypes & (kSyncEv3 | kSyncEv4 | kSyncEv5)) ? kLinkEsco : kLinkSco;
  pending.acl = link.id;
  pending.legacyInitiator = legacy;
  pending.params = params;
  // Unheard, the request waits for the link to drop.
  if (!Reachable(link)) return;
  Controller* acceptor = Find(pending.acceptor);
  // Marks that the acceptor's host has heard of the request. FailSync sends that side a completion
  // only if this is set.
  pending.requested = true;
  pending.timer = loop_.After(SlotsToMs(acceptor->settings.acceptTimeout), [this, id] { AcceptTimedOut(id); });
  Emit(*acceptor, evt::ConnectionRequest{c.addr, Uint24{c.settings.classOfDevice}, pending.linkType});
}

void Medium::CmdAcceptSynchronous(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::AcceptSynchronousConnectionRequest>(c, cmd);
  if (!p) return;
  PendingConnect* pending = PendingFor(c, p->addr, true);
  if (!pending) return Status(c, cmd.opcode, status::kUnknownConnection);
  // A refusal here leaves the request and its timer in place, so the host can still answer it
  // until the timeout.
  if ((p->packetType & 0x003F) == 0 || p->contentFormat > 0x03FF)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  Status(c, cmd.opcode, status::kSuccess);
  AcceptSync(*pending,
             SyncParams{p->transmitBandwidth, p->receiveBandwidth, p->maxLatency, p->contentFormat,
                        p->retransmissionEffort, p->packetType},
             false);
}

void Medium::CmdRejectSynchronous(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::RejectSynchronousConnectionRequest>(c, cmd);
  if (!p) return;
  if (p->reason < status::kRejectedLimitedResources || p->reason > status::kRejectedBdAddr)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  PendingConnect* pending = PendingFor(c, p->addr, true);
  if (!pending) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  FailSync(*pending, p->reason, false);
}

// Takes the request by value because the entry it was copied from is erased at once. From then on
// the request can neither be answered again nor time out.
void Medium::AcceptSync(PendingConnect pending, const SyncParams& acceptorParams, bool legacyAcceptor) {
  pending_.erase(pending.id);
  loop_.Cancel(pending.timer);
  pending.timer = 0;
  AclLink* link = LinkById(pending.acl);
  // The ACL link may have gone or moved out of reach since the request was made.
  if (!link || !Reachable(*link)) return FailSync(pending, status::kConnectionTimeout, legacyAcceptor);
  const auto choice = Negotiate(pending.params, acceptorParams);
  if (!choice) return FailSync(pending, kUnsupportedLmpParameter, legacyAcceptor);
  const int initiatorEnd = link->ends[0].controller == pending.initiator ? 0 : 1;
  const std::uint32_t id = nextId_++;
  // The link lives on the heap, so the reference below stays valid after ownership moves into
  // syncs_.
  auto owned = std::make_unique<SyncLink>();
  SyncLink& sync = *owned;
  syncs_.emplace(id, std::move(owned));
  sync.id = id;
  sync.acl = link->id;
  sync.linkType = choice->linkType;
  sync.interval = choice->interval;
  sync.window = choice->window;
  sync.packetLength = choice->length;
  // Negotiate has checked that both sides' air coding agrees, so the initiator's setting speaks
  // for both.
  sync.airMode = AirMode(pending.params.voiceSetting);
  sync.legacy[initiatorEnd] = pending.legacyInitiator;
  sync.legacy[1 - initiatorEnd] = legacyAcceptor;
  // Both handles are assigned before either host is told, so the first event already finds a
  // complete link.
  for (int e = 0; e < 2; ++e) sync.handles[e] = AllocateHandle(*EndController(*link, e));
  for (int e = 0; e < 2; ++e)
    SyncComplete(link->ends[e].controller, sync.legacy[e], status::kSuccess, sync.handles[e], link->ends[1 - e].addr,
                 &sync, sync.linkType);
}

void Medium::FailSync(const PendingConnect& pending, std::uint8_t st, bool legacyAcceptor) {
  // The argument may refer to the very entry erased on the next line, so the rest works from a
  // copy.
  const PendingConnect p = pending;
  pending_.erase(p.id);
  loop_.Cancel(p.timer);
  SyncComplete(p.initiator, p.legacyInitiator, st, 0, p.target, nullptr, p.linkType);
  if (p.requested) SyncComplete(p.acceptor, legacyAcceptor, st, 0, p.initiatorAddr, nullptr, p.linkType);
}

void Medium::SyncComplete(std::uint32_t controller, bool legacy, std::uint8_t st, std::uint16_t handle,
                          const BdAddr& peer, const SyncLink* sync, std::uint8_t linkType) {
  // The older event has no fields for the negotiated values and reports SCO whatever linkType
  // says.
  if (legacy) return EmitTo(controller, evt::ConnectionComplete{st, handle, peer, kLinkSco, 0});
  evt::SynchronousConnectionComplete event{st, handle, peer, linkType, 0, 0, 0, 0, 0};
  // On failure there is no link, and the timing, length and air mode fields stay zero.
  if (sync) {
    event.transmissionInterval = sync->interval;
    event.retransmissionWindow = sync->window;
    event.rxPacketLength = sync->packetLength;
    event.txPacketLength = sync->packetLength;
    event.airMode = sync->airMode;
  }
  EmitTo(controller, event);
}

// Each end's host gets its own reason. The ACL link must still exist when this runs, since its
// ends tell which controllers to notify and whose handles to free. An unknown id is ignored.
void Medium::DropSync(std::uint32_t syncId, std::uint8_t reason0, std::uint8_t reason1) {
  auto it = syncs_.find(syncId);
  if (it == syncs_.end()) return;
  SyncLink& sync = *it->second;
  if (AclLink* link = LinkById(sync.acl)) {
    const std::uint8_t reasons[2] = {reason0, reason1};
    for (int e = 0; e < 2; ++e) {
      EmitTo(link->ends[e].controller, evt::DisconnectionComplete{status::kSuccess, sync.handles[e], reasons[e]});
      FreeHandle(link->ends[e].controller, sync.handles[e]);
    }
  }
  syncs_.erase(it);
}

}  // namespace platform::air
