// What one side learns of and asks of the other on an ACL link: remote information, packet
// types, hold, sniff and park, roles, link policy, and the link's settings. A request that needs
// the other side's consent is refused when the other side's link policy does not allow it; a
// request to a side that cannot hear (gone or jammed) gets no answer, as over a lost radio link.
#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

namespace {

constexpr std::uint16_t kAclPacketTypes = kPacketDm1 | kPacketDh1 | kPacketDm3 | kPacketDh3 | kPacketDm5 | kPacketDh5;
constexpr std::int8_t kTransmitPower = 4;
constexpr std::uint8_t kLinkQuality = 0xFF;

}  // namespace

// Gives the link only once it is up, so the commands below treat a link still being set up like an
// unknown handle. Through end the caller learns which side it is, 0 or 1; the other side is then 1
// - end.
AclLink* Medium::UpLink(const Controller& c, std::uint16_t handle, int* end) {
  AclLink* link = LinkByHandle(c, handle, end);
  return link && link->up ? link : nullptr;
}

// Shows the pattern of the remote queries: an unknown handle is refused in the status, a good one
// is accepted first and its result follows as an event. If the peer cannot be reached, the host
// sees the accepted status and no completion event.
void Medium::CmdReadRemoteFeatures(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ReadRemoteSupportedFeatures>(c, cmd);
  if (!p) return;
  AclLink* link = UpLink(c, p->handle, nullptr);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  if (Reachable(*link))
    Emit(c, evt::ReadRemoteSupportedFeaturesComplete{status::kSuccess, p->handle, local::Features()});
}

void Medium::CmdReadRemoteExtendedFeatures(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ReadRemoteExtendedFeatures>(c, cmd);
  if (!p) return;
  int end = 0;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  if (!Reachable(*link)) return;
  // Page 0 is the sole page, so the highest page number is given as 0. A higher page is refused in
  // the completion event, not in the status, because it is the peer that would answer.
  if (p->value > 0) {
    return Emit(c, evt::ReadRemoteExtendedFeaturesComplete{status::kInvalidParameters, p->handle, p->value, 0, {}});
  }
  Emit(c, evt::ReadRemoteExtendedFeaturesComplete{status::kSuccess, p->handle, 0, 0, local::Features()});
}

void Medium::CmdReadRemoteVersion(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ReadRemoteVersionInformation>(c, cmd);
  if (!p) return;
  int end = 0;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  if (!Reachable(*link)) return;
  // The peer's radio answers with what its machine said it is.
  const Controller* peer = EndController(*link, 1 - end);
  if (!peer) return;
  Emit(c, evt::ReadRemoteVersionInformationComplete{status::kSuccess, p->handle, local::kLmpVersion,
                                                    peer->identity.manufacturer, peer->identity.lmpSubversion});
}

void Medium::CmdReadClockOffset(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ReadClockOffset>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  Status(c, cmd.opcode, status::kSuccess);
  if (!Reachable(*link)) return;
  // The value is the peer's own clockOffset, the same one an inquiry reports for it, so both ways
  // of learning it agree.
  Emit(c, evt::ReadClockOffsetComplete{status::kSuccess, p->handle, EndController(*link, 1 - end)->clockOffset});
}

void Medium::CmdChangePacketType(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ChangeConnectionPacketType>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  // At least one ACL packet type must remain, or the link could carry no data. Other bits do not
  // cause a refusal and are stored along with the rest.
  if ((p->value & kAclPacketTypes) == 0) return Status(c, cmd.opcode, status::kInvalidParameters);
  Status(c, cmd.opcode, status::kSuccess);
  // Packet types belong to one end: the peer's own choice stays as it was, and only the requester
  // gets the event.
  link->ends[end].packetTypes = p->value;
  Emit(c, evt::ConnectionPacketTypeChanged{status::kSuccess, p->handle, p->value});
}

// The one place where a link's mode changes. It stores the mode and interval, tells both ends,
// each under its own handle, and on a return to active mode pumps the link so that queued data can
// move again.
void Medium::SetMode(AclLink& link, std::uint8_t mode, std::uint16_t interval) {
  // A hold timer still pending must go first; left running, it would later force the link to
  // active from whatever mode it had by then.
  loop_.Cancel(link.modeTimer);
  link.modeTimer = 0;
  link.mode = mode;
  // Active mode has no interval, so 0 is stored and reported whatever the caller passed.
  link.interval = mode == kModeActive ? 0 : interval;
  for (const AclEnd& end : link.ends)
    EmitTo(end.controller, evt::ModeChange{status::kSuccess, end.handle, mode, link.interval});
  if (mode == kModeActive) Pump(link);
}

// Common path for hold, sniff and park; the callers have already checked the parameters. The mode
// can only be entered from active, so going from sniff to park means leaving sniff first. After
// the accepted status come three outcomes: silence if the peer is unreachable, a refusal event to
// the requester alone, or SetMode telling both ends.
void Medium::ChangeMode(AclLink& link, int end, std::uint16_t opcode, std::uint8_t mode, std::uint16_t interval,
                        std::uint16_t policyBit) {
  Controller* c = EndController(link, end);
  if (link.mode != kModeActive) return Status(*c, opcode, status::kCommandDisallowed);
  Status(*c, opcode, status::kSuccess);
  if (!Reachable(link)) return;
  // The bit is looked up in the peer's policy, not the requester's: what a side writes with
  // CmdWriteLinkPolicy decides what the other side may ask of it.
  if ((link.ends[1 - end].policy & policyBit) == 0) {
    // The link stays as it was, so the refusal reports the current mode, active, with interval 0.
    return Emit(*c, evt::ModeChange{status::kCommandDisallowed, link.ends[end].handle, link.mode, 0});
  }
  SetMode(link, mode, interval);
  // Only hold ends by itself; sniff and park last until an exit command or another change of the
  // link. The timer is armed after SetMode because SetMode clears modeTimer.
  if (mode == kModeHold) {
    // The link may be gone when the hold runs out, so the timer keeps its id and looks it up
    // again.
    const std::uint32_t id = link.id;
    link.modeTimer = loop_.After(SlotsToMs(interval), [this, id] {
      if (AclLink* l = LinkById(id)) {
        // The timer is already firing, so its id is cleared and SetMode has nothing of it to
        // cancel.
        l->modeTimer = 0;
        SetMode(*l, kModeActive, 0);
      }
    });
  }
}

void Medium::CmdHoldMode(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::HoldMode>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  // With the minimum not above the maximum, these two outer bounds hold both values within 0x0002
  // to 0xFFFE.
  if (p->minInterval > p->maxInterval || p->minInterval < 0x0002 || p->maxInterval > 0xFFFE)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  // The longest interval the host allows is taken: a request for 0x0010 to 0x0020 holds the link
  // for 0x0020 slots.
  ChangeMode(*link, end, cmd.opcode, kModeHold, p->maxInterval, kPolicyHold);
}

void Medium::CmdSniffMode(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::SniffMode>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  // The attempt must be at least 1, while a timeout of 0 is allowed. Both are checked but go no
  // further; only the maximum interval reaches the link.
  const bool valid = p->minInterval <= p->maxInterval && p->minInterval >= 0x0002 && p->maxInterval <= 0xFFFE &&
                     p->attempt >= 0x0001 && p->attempt <= 0x7FFF && p->timeout <= 0x7FFF;
  if (!valid) return Status(c, cmd.opcode, status::kInvalidParameters);
  ChangeMode(*link, end, cmd.opcode, kModeSniff, p->maxInterval, kPolicySniff);
}

void Medium::CmdParkState(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ParkState>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  // Beacon intervals start at 0x000E, higher than the 0x0002 that hold and sniff accept.
  if (p->beaconMinInterval > p->beaconMaxInterval || p->beaconMinInterval < 0x000E || p->beaconMaxInterval > 0xFFFE)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  // A parked device keeps no synchronous links.
  for (const auto& [id, sync] : syncs_)
    if (sync->acl == link->id) return Status(c, cmd.opcode, status::kCommandDisallowed);
  ChangeMode(*link, end, cmd.opcode, kModePark, p->beaconMaxInterval, kPolicyPark);
}

void Medium::CmdExitSniffMode(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ExitSniffMode>(c, cmd);
  if (!p) return;
  AclLink* link = UpLink(c, p->handle, nullptr);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  // Tells sniff from park: this command cannot wake a parked link, which needs CmdExitParkState.
  if (link->mode != kModeSniff) return Status(c, cmd.opcode, status::kCommandDisallowed);
  Status(c, cmd.opcode, status::kSuccess);
  // Leaving sniff needs no consent from the peer's policy, only that the peer can hear. If it
  // cannot, the command has been accepted but the link stays in sniff and no event is sent.
  if (Reachable(*link)) SetMode(*link, kModeActive, 0);
}

void Medium::CmdExitParkState(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ExitParkState>(c, cmd);
  if (!p) return;
  AclLink* link = UpLink(c, p->handle, nullptr);
  if (!link) return Status(c, cmd.opcode, status::kUnknownConnection);
  if (link->mode != kModePark) return Status(c, cmd.opcode, status::kCommandDisallowed);
  Status(c, cmd.opcode, status::kSuccess);
  // As with sniff, the peer's policy is not asked; an unreachable peer leaves the link parked.
  if (Reachable(*link)) SetMode(*link, kModeActive, 0);
}

void Medium::CmdRoleDiscovery(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::RoleDiscovery>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link)
    return Complete(c, cmd.opcode, ret::StatusHandleValue<std::uint8_t>{status::kUnknownConnection, p->handle, 0});
  // The role is kept per end, so the answer needs nothing from the peer and comes even when the
  // peer is unreachable.
  Complete(c, cmd.opcode, ret::StatusHandleValue<std::uint8_t>{status::kSuccess, p->handle, link->ends[end].role});
}

void Medium::CmdSwitchRole(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::SwitchRole>(c, cmd);
  if (!p) return;
  if (p->role > kRoleSlave) return Status(c, cmd.opcode, status::kInvalidParameters);
  int end;
  AclLink* link = LinkByPeer(c, p->addr, &end);
  // The link is found by address here, not through UpLink, so the check that it is up has to be
  // made separately.
  if (!link || !link->up) return Status(c, cmd.opcode, status::kUnknownConnection);
  // Asking for the role already held is refused, as is a switch while the link is in hold, sniff
  // or park.
  if (link->ends[end].role == p->role || link->mode != kModeActive)
    return Status(c, cmd.opcode, status::kCommandDisallowed);
  Status(c, cmd.opcode, status::kSuccess);
  if (!Reachable(*link)) return;
  // The peer's policy decides. On refusal neither role changes, and the requester alone is told,
  // with the role it still has.
  if ((link->ends[1 - end].policy & kPolicyRoleSwitch) == 0)
    return Emit(c, evt::RoleChange{status::kRoleChangeNotAllowed, p->addr, link->ends[end].role});
  // Both ends are updated before either is told, so the two roles are opposite whenever an event
  // goes out: if the requester becomes master, the peer becomes slave.
  link->ends[end].role = p->role;
  link->ends[1 - end].role = p->role == kRoleMaster ? kRoleSlave : kRoleMaster;
  // Each end is told the address of the other and its own new role.
  for (int e = 0; e < 2; ++e)
    EmitTo(link->ends[e].controller, evt::RoleChange{status::kSuccess, link->ends[1 - e].addr, link->ends[e].role});
}

void Medium::CmdReadLinkPolicy(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::ReadLinkPolicySettings>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link)
    return Complete(c, cmd.opcode, ret::StatusHandleValue<std::uint16_t>{status::kUnknownConnection, p->handle, 0});
  Complete(c, cmd.opcode, ret::StatusHandleValue<std::uint16_t>{status::kSuccess, p->handle, link->ends[end].policy});
}

void Medium::CmdWriteLinkPolicy(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::WriteLinkPolicySettings>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Complete(c, cmd.opcode, ret::StatusHandle{status::kUnknownConnection, p->handle});
  // The policy has four bits: role switch, hold, sniff and park. A value such as 0x0010 is refused
  // and the old policy stays.
  if (p->value > 0x000F) return Complete(c, cmd.opcode, ret::StatusHandle{status::kInvalidParameters, p->handle});
  // Takes effect from the peer's next request, which reads this value; a mode already entered is
  // not undone by taking its bit away.
  link->ends[end].policy = p->value;
  Complete(c, cmd.opcode, ret::StatusHandle{status::kSuccess, p->handle});
}

// The per-link values read by handle alone.
void Medium::CmdLinkValue(Controller& c, const CommandView& cmd) {
  // The opcodes handled here share one form, a two-byte handle, save the transmit power read,
  // which adds a type byte. The parameters are therefore decoded by hand from the opcode.
  const bool withType = cmd.opcode == op::kReadTransmitPowerLevel;
  if (cmd.params.size() != (withType ? 3u : 2u)) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  // The handle comes low byte first: bytes 0x2A 0x01 give 0x012A.
  const std::uint16_t handle = static_cast<std::uint16_t>(cmd.params[0] | cmd.params[1] << 8);
  int end;
  AclLink* link = UpLink(c, handle, &end);
  // Worked out once for all cases below. With no such link, link is null and end must not be used,
  // hence the checks on link before the per-link values are read.
  const std::uint8_t st = link ? status::kSuccess : status::kUnknownConnection;
  switch (cmd.opcode) {
    case op::kReadAutomaticFlushTimeout:
      return Complete(
          c, cmd.opcode,
          ret::StatusHandleValue<std::uint16_t>{st, handle, link ? link->ends[end].flushTimeout : std::uint16_t{0}});
    case op::kReadLinkSupervisionTimeout:
      return Complete(
          c, cmd.opcode,
          ret::StatusHandleValue<std::uint16_t>{st, handle, link ? link->supervisionTimeout : std::uint16_t{0}});
    case op::kReadTransmitPowerLevel:
      // Type 0 asks for the current level and 1 for the maximum; both get the same fixed value,
      // and anything above 1 is refused.
      if (cmd.params[2] > 1)
        return Complete(c, cmd.opcode, ret::StatusHandleValue<std::int8_t>{status::kInvalidParameters, handle, 0});
      return Complete(c, cmd.opcode, ret::StatusHandleValue<std::int8_t>{st, handle, kTransmitPower});
    case op::kReadFailedContactCounter:
      // No failed contacts are counted on this medium, so the counter reads 0 and resetting it
      // below changes nothing.
      return Complete(c, cmd.opcode, ret::StatusHandleValue<std::uint16_t>{st, handle, 0});
    case op::kResetFailedContactCounter:
      return Complete(c, cmd.opcode, ret::StatusHandle{st, handle});
    case op::kReadLinkQuality:
      return Complete(c, cmd.opcode,
                      ret::StatusHandleValue<std::uint8_t>{st, handle, link ? kLinkQuality : std::uint8_t{0}});
    case op::kReadRssi:
      // The signal strength is held by the controller, not the link, so all of a controller's
      // links read the same.
      return Complete(c, cmd.opcode, ret::StatusHandleValue<std::int8_t>{st, handle, c.linkRssi});
    default:
      return CompleteStatus(c, cmd.opcode, status::kUnknownCommand);
  }
}

void Medium::CmdWriteLinkSupervisionTimeout(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::WriteLinkSupervisionTimeout>(c, cmd);
  if (!p) return;
  AclLink* link = UpLink(c, p->handle, nullptr);
  if (!link) return Complete(c, cmd.opcode, ret::StatusHandle{status::kUnknownConnection, p->handle});
  // Held once for the whole link, unlike policy and flush timeout, so CmdLinkValue gives both ends
  // the same value.
  link->supervisionTimeout = p->value;  // the other side learns it with the link
  Complete(c, cmd.opcode, ret::StatusHandle{status::kSuccess, p->handle});
}

void Medium::CmdWriteAutomaticFlushTimeout(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::WriteAutomaticFlushTimeout>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Complete(c, cmd.opcode, ret::StatusHandle{status::kUnknownConnection, p->handle});
  // The range ends at 0x07FF and 0 is accepted. The value is kept for the caller's end only; the
  // peer has its own.
  if (p->value > 0x07FF) return Complete(c, cmd.opcode, ret::StatusHandle{status::kInvalidParameters, p->handle});
  link->ends[end].flushTimeout = p->value;
  Complete(c, cmd.opcode, ret::StatusHandle{status::kSuccess, p->handle});
}

// Drops only what the caller's end has queued; data coming from the peer is untouched.
void Medium::CmdFlush(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::Flush>(c, cmd);
  if (!p) return;
  int end;
  AclLink* link = UpLink(c, p->handle, &end);
  if (!link) return Complete(c, cmd.opcode, ret::StatusHandle{status::kUnknownConnection, p->handle});
  // What has not crossed yet is thrown away; its buffers count as completed.
  const int flushed = static_cast<int>(link->ends[end].out.size());
  link->ends[end].out.clear();
  c.aclBuffersUsed -= flushed;
  Complete(c, cmd.opcode, ret::StatusHandle{status::kSuccess, p->handle});
  // The host hears about the freed buffers after the answer to its command. An empty queue gives
  // no event.
  if (flushed > 0) PacketCompleted(c, p->handle, flushed, false);
}

}  // namespace platform::air
