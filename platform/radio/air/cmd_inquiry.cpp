// Inquiry and remote names. An inquiry lasts its full length on the platform clock; every
// controller that scans for inquiries on one of the searched access codes answers once, found in
// sweeps through the air while the inquiry runs (so one that starts scanning late is still found).
#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

namespace {

// An inquiry of length 1 lasts 1280 ms, so it sweeps at 10 ms and 650 ms; the sweep due at 1290 ms
// is cancelled when the inquiry ends.
constexpr std::uint64_t kFirstSweepMs = 10;
constexpr std::uint64_t kSweepEveryMs = 640;
constexpr std::int8_t kInquiryRssi = -50;

// How often the found controller scans for pages, as the inquirer learns it.
std::uint8_t PageScanRepetitionMode(const ControllerSettings& s) {
  // A window as long as the interval means scanning without a gap, mode 0. Otherwise an interval
  // up to 0x0800 slots (1.28 s) gives mode 1 and a longer one mode 2.
  if (s.pageScanWindow >= s.pageScanInterval) return 0x00;
  return s.pageScanInterval <= 0x0800 ? 0x01 : 0x02;
}

bool ClassMatches(const EventFilter& f, std::uint32_t cls) {
  // Only bits set in the mask count: mask 0x001F00 with class 0x000200 accepts 0x5A020C, as both
  // leave 0x000200. A zero mask accepts every class.
  return (cls & f.classMask) == (f.classOfDevice & f.classMask);
}

}  // namespace

bool Medium::PageScanning(const Controller& c) const { return (c.settings.scanEnable & kScanPage) != 0 && !c.Jammed(); }

// Filters widen each other: one match is enough, and an empty list lets everything through.
bool Medium::InquiryFilterPasses(const Controller& c, const Controller& found) const {
  const auto& filters = c.settings.inquiryFilters;
  if (filters.empty()) return true;
  for (const EventFilter& f : filters) {
    if (f.conditionType == cmd::kConditionAll) return true;
    if (f.conditionType == cmd::kConditionClass && ClassMatches(f, found.settings.classOfDevice)) return true;
    if (f.conditionType == cmd::kConditionAddr && f.addr == found.addr) return true;
  }
  return false;
}

void Medium::CmdInquiry(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::Inquiry>(c, cmd);
  if (!p) return;
  // The access code must be one of the 64 LAPs reserved for inquiry, the same range
  // CmdWriteCurrentIacLap accepts.
  if (p->length < 0x01 || p->length > 0x30 || p->lap.value < 0x9E8B00 || p->lap.value > 0x9E8B3F)
    return Status(c, cmd.opcode, status::kInvalidParameters);
  if (c.inquiry.active) return Status(c, cmd.opcode, status::kCommandDisallowed);
  Status(c, cmd.opcode, status::kSuccess);
  InquiryState& inq = c.inquiry;
  inq = InquiryState{};
  inq.active = true;
  inq.lap = p->lap.value;
  inq.limit = p->numResponses;
  // The timers keep the id and look the controller up again when they fire, since a pointer could
  // outlive the controller.
  const std::uint32_t id = c.id;
  // The length counts units of 1280 ms, so the longest, 0x30, runs 61440 ms.
  inq.endTimer = loop_.After(std::uint64_t{p->length} * 1280, [this, id] {
    Controller* self = Find(id);
    if (self && self->inquiry.active) {
      // This timer is the one now firing, so its id is cleared before EndInquiry cancels what is
      // left.
      self->inquiry.endTimer = 0;
      EndInquiry(*self, status::kSuccess, true);
    }
  });
  inq.sweepTimer = loop_.After(kFirstSweepMs, [this, id] { InquirySweep(id); });
}

void Medium::InquirySweep(std::uint32_t id) {
  Controller* c = Find(id);
  if (!c || !c->inquiry.active) return;
  InquiryState& inq = c->inquiry;
  inq.sweepTimer = 0;
  // A jammed inquirer hears nothing in this sweep, but the next sweep is still armed, so it can
  // find others once the jamming stops.
  if (!c->Jammed()) {
    for (auto& [otherId, other] : controllers_) {
      const Controller& o = *other;
      if (&o == c || (o.settings.scanEnable & kScanInquiry) == 0 || o.Jammed() || inq.reported.count(o.addr)) continue;
      bool listens = false;
      for (std::uint32_t iac : o.settings.iacs) listens = listens || iac == inq.lap;
      if (!listens || !InquiryFilterPasses(*c, o)) continue;
      // Marked only after the scan, access code and filter checks, so a controller that fails one
      // now is tried again next sweep, and the response limit counts reported controllers alone.
      inq.reported.insert(o.addr);
      const std::uint8_t psrm = PageScanRepetitionMode(o.settings);
      if (c->settings.inquiryMode == 1) {
        Emit(*c, evt::InquiryResultWithRssi{{evt::InquiryResponseWithRssi{
                     o.addr, psrm, 0, Uint24{o.settings.classOfDevice}, o.clockOffset, kInquiryRssi}}});
      } else {
        Emit(*c, evt::InquiryResult{
                     {evt::InquiryResponse{o.addr, psrm, 0, 0, Uint24{o.settings.classOfDevice}, o.clockOffset}}});
      }
      // A limit of 0 means no limit. EndInquiry resets the state that inq refers to, so the sweep
      // has to leave at once and must not arm another timer.
      if (inq.limit != 0 && inq.reported.size() >= inq.limit) return EndInquiry(*c, status::kSuccess, true);
    }
  }
  inq.sweepTimer = loop_.After(kSweepEveryMs, [this, id] { InquirySweep(id); });
}

// Cancels both timers before the state holding their ids is wiped. With event false the host gets
// no InquiryComplete, which is how a cancelled inquiry ends.
void Medium::EndInquiry(Controller& c, std::uint8_t st, bool event) {
  loop_.Cancel(c.inquiry.endTimer);
  loop_.Cancel(c.inquiry.sweepTimer);
  c.inquiry = InquiryState{};
  if (event) Emit(c, evt::InquiryComplete{st});
}

void Medium::CmdInquiryCancel(Controller& c, const CommandView& cmd) {
  if (!Params<cmd::InquiryCancel>(c, cmd)) return;
  if (!c.inquiry.active) return CompleteStatus(c, cmd.opcode, status::kCommandDisallowed);
  EndInquiry(c, status::kSuccess, false);
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdRemoteNameRequest(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::RemoteNameRequest>(c, cmd);
  if (!p) return;
  Status(c, cmd.opcode, status::kSuccess);
  const Controller* target = FindByAddr(p->addr);
  AclLink* link = LinkByPeer(c, p->addr, nullptr);
  // An existing link that is up and reachable is enough, even when the target does not scan for
  // pages; without one, the target must be page scanning.
  const bool reached =
      !c.Jammed() && target && target != &c && ((link && link->up && Reachable(*link)) || PageScanning(*target));
  if (reached) {
    Emit(c, evt::RemoteNameRequestComplete{status::kSuccess, p->addr, LocalName{target->settings.name}});
    return;
  }
  // Nobody answers the page: the request ends when the page time-out does.
  const std::uint32_t request = nextId_++;
  NameRequest& name = names_[request];
  name.controller = c.id;
  name.target = p->addr;
  name.timer = loop_.After(SlotsToMs(c.settings.pageTimeout),
                           [this, request] { FinishNameRequest(request, status::kPageTimeout); });
}

void Medium::FinishNameRequest(std::uint32_t request, std::uint8_t st) {
  auto it = names_.find(request);
  if (it == names_.end()) return;
  // Copied out because erasing the entry destroys it, while its timer, controller and address are
  // still needed below.
  NameRequest name = it->second;
  names_.erase(it);
  loop_.Cancel(name.timer);
  EmitTo(name.controller, evt::RemoteNameRequestComplete{st, name.target, LocalName{}});
}

void Medium::CmdRemoteNameRequestCancel(Controller& c, const CommandView& cmd) {
  auto p = Params<cmd::RemoteNameRequestCancel>(c, cmd);
  if (!p) return;
  for (auto& [request, name] : names_) {
    if (name.controller == c.id && name.target == p->addr) {
      Complete(c, cmd.opcode, ret::StatusAddr{status::kSuccess, p->addr});
      // This erases the entry the loop stands on, so the return must follow directly. The cancel
      // is answered first, then the request itself completes with kUnknownConnection.
      FinishNameRequest(request, status::kUnknownConnection);
      return;
    }
  }
  Complete(c, cmd.opcode, ret::StatusAddr{status::kUnknownConnection, p->addr});
}

}  // namespace platform::air
