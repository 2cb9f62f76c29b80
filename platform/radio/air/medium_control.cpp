// The test controls of the medium: listing, vanishing, delaying and dropping, signal strength,
// counters.
#include "platform/radio/air/medium.h"

namespace platform::air {

std::vector<ControllerInfo> Medium::List() const {
  std::vector<ControllerInfo> out;
  for (const auto& [id, c] : controllers_) {
    ControllerInfo info;
    info.addr = c->addr;
    info.name = c->settings.name;
    info.classOfDevice = c->settings.classOfDevice;
    info.scanEnable = c->settings.scanEnable;
    // Counts ends in the whole link table, so the cost grows with controllers times links.
    for (const auto& [linkId, link] : links_)
      for (const AclEnd& end : link->ends)
        if (end.controller == id) ++info.links;
    info.delayMs = c->delayMs;
    info.drop = c->dropRemaining;
    out.push_back(info);
  }
  return out;
}

bool Medium::Vanish(const BdAddr& addr) {
  Controller* c = FindByAddr(addr);
  if (!c) return false;
  // The controller is destroyed here, so c must not be used afterwards.
  Remove(*c, true);
  return true;
}

bool Medium::SetDelay(const BdAddr& addr, std::uint32_t ms) {
  Controller* c = FindByAddr(addr);
  if (!c) return false;
  c->delayMs = ms;
  return true;
}

bool Medium::SetDrop(const BdAddr& addr, std::int64_t frames) {
  Controller* c = FindByAddr(addr);
  if (!c || frames < kDropAll) return false;
  const bool wasJammed = c->Jammed();
  c->dropRemaining = frames;
  // Links care only whether the radio is silent: going from 5 frames to drop to 3 changes the
  // count alone, as long as neither value jams it.
  if (wasJammed == c->Jammed()) return true;
  // The ids are gathered first and each link is looked up again, so a link that goes away during
  // the second loop does no harm.
  std::vector<std::uint32_t> ids;
  for (const auto& [id, link] : links_)
    for (const AclEnd& end : link->ends)
      if (end.controller == c->id) ids.push_back(id);
  for (std::uint32_t id : ids) {
    AclLink* link = LinkById(id);
    if (!link) continue;
    // A silent radio: its links start to time out; heard again in time, they carry on.
    if (c->Jammed()) {
      StartSupervision(*link);
    } else {
      // Supervision is settled before the pump, which then gives data that waited during the
      // silence a chance to move.
      StopSupervisionIfHeard(*link);
      Pump(*link);
    }
  }
  return true;
}

bool Medium::SetRssi(const BdAddr& addr, std::int8_t rssi) {
  Controller* c = FindByAddr(addr);
  if (!c) return false;
  c->linkRssi = rssi;
  return true;
}

std::optional<AirCounters> Medium::Counters(const BdAddr& addr) const {
  const Controller* c = FindByAddr(addr);
  if (!c) return std::nullopt;
  return c->counters;
}

}  // namespace platform::air
