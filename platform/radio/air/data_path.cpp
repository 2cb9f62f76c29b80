// ACL and SCO data. A host's ACL packet takes one of its controller's buffers until it has
// crossed; sending beyond the announced buffers is an overflow (reported, packet dropped). A
// packet crosses when the link is active and heard, its delay (test control) has passed and the
// receiving host can take it (its stream is not backed up, and it has buffers when it asked for
// flow control towards itself); then the sender's host gets the buffer back in Number of
// Completed Packets. On the way the packet is cut to the largest air packet the sender may use,
// as the receiving host sees it from a real radio. Voice crosses in packets of the negotiated
// length, at once or not at all (voice is never held back).
#include <algorithm>

#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

std::size_t Medium::AirPayload(std::uint16_t types) const {
  struct Kind {
    std::uint16_t bit;
    bool allowedWhenSet;  // the EDR bits forbid when set
    std::size_t payload;
  };
  static constexpr Kind kKinds[] = {
      {kPacketNo3Dh5, false, 1021}, {kPacketNo2Dh5, false, 679}, {kPacketNo3Dh3, false, 552},
      {kPacketNo2Dh3, false, 367},  {kPacketDh5, true, 339},     {kPacketDm5, true, 224},
      {kPacketDh3, true, 183},      {kPacketDm3, true, 121},     {kPacketNo3Dh1, false, 83},
      {kPacketNo2Dh1, false, 54},   {kPacketDh1, true, 27},
  };
  for (const Kind& kind : kKinds)
    if (((types & kind.bit) != 0) == kind.allowedWhenSet) return kind.payload;
  return 17;  // DM1 is always allowed
}

void Medium::OnAcl(Controller& c, ByteSpan packet) {
  auto view = ParseAcl(packet);
  if (!view) return;
  ++c.counters.aclFromHost;
  c.counters.aclBytesFromHost += view->data.size();
  int end;
  AclLink* link = LinkByHandle(c, view->handle, &end);
  // Longer than the buffers, a boundary flag a host may not use, broadcast, or no such link:
  // nothing a controller can carry.
  if (view->data.size() > local::kAclLength || view->boundary > kPbFirstFlushable || view->broadcast != 0 || !link ||
      !link->up) {
    ++c.counters.malformed;
    return;
  }
  if (c.aclBuffersUsed >= local::kAclCount) {
    ++c.counters.overflows;
    Emit(c, evt::DataBufferOverflow{kLinkAcl});
    return;
  }
  ++c.aclBuffersUsed;
  const Controller* peer = Find(link->ends[1 - end].controller);
  const std::uint64_t delay = c.delayMs + (peer ? peer->delayMs : 0);
  link->ends[end].out.push_back(
      OutFrame{Bytes(view->data.begin(), view->data.end()), view->boundary, delay ? clock::NowMs() + delay : 0});
  Pump(*link);
}

bool Medium::Deliverable(const Controller& receiver) const {
  if (receiver.transport->Backlog() > Transport::kBacklogHigh || receiver.out.size() > Transport::kBacklogHigh)
    return false;
  return !receiver.settings.hostFlowAcl || receiver.hostAclInUse < receiver.settings.hostAclCount;
}

bool Medium::DropOnAir(Controller& sender) {
  if (sender.dropRemaining <= 0) return false;
  --sender.dropRemaining;
  ++sender.counters.dropped;
  return true;
}

void Medium::Pump(AclLink& link) {
  if (!link.up || link.mode == kModeHold || link.mode == kModePark || !Reachable(link)) return;
  const std::uint64_t now = clock::NowMs();
  std::uint64_t nextReady = clock::kNoDeadline;
  for (int e = 0; e < 2; ++e) {
    AclEnd& from = link.ends[e];
    const AclEnd& to = link.ends[1 - e];
    Controller* sender = Find(from.controller);
    Controller* receiver = Find(to.controller);
    const std::size_t piece = AirPayload(from.packetTypes);
    int sent = 0;
    bool delivered = false;
    while (!from.out.empty()) {
      OutFrame& frame = from.out.front();
      if (frame.readyAt > now) {
        nextReady = std::min(nextReady, frame.readyAt);
        break;
      }
      if (!DropOnAir(*sender)) {
        if (!Deliverable(*receiver)) {
          receiver->stalled = true;
          break;
        }
        for (std::size_t at = 0; at < frame.data.size() || at == 0; at += piece) {
          const std::size_t n = std::min(piece, frame.data.size() - at);
          const std::uint8_t boundary = at == 0 && frame.boundary != kPbContinuing ? kPbFirstFlushable : kPbContinuing;
          AppendAclPacket(receiver->out, to.handle, boundary, ByteSpan(frame.data).subspan(at, n));
          ++receiver->counters.aclToHost;
          receiver->counters.aclBytesToHost += n;
          if (receiver->settings.hostFlowAcl) ++receiver->hostAclInUse;
          if (frame.data.empty()) break;
        }
        delivered = true;
      }
      from.out.pop_front();
      --sender->aclBuffersUsed;
      ++sent;
    }
    // The sender's buffers come back before the receiver's data goes out: the sender waits for
    // them, the receiver's host has data to work on already.
    if (sent > 0) PacketCompleted(*sender, from.handle, sent, false);
    if (delivered && !receiver->flushPosted) {
      receiver->flushPosted = true;
      loop_.Post([this, id = receiver->id] { Flush(id); });
    }
  }
  if (nextReady != clock::kNoDeadline && (link.pumpTimer == 0 || nextReady < link.pumpAt)) {
    loop_.Cancel(link.pumpTimer);
    const std::uint32_t id = link.id;
    link.pumpAt = nextReady;
    link.pumpTimer = loop_.At(nextReady, [this, id] {
      if (AclLink* l = LinkById(id)) {
        l->pumpTimer = 0;
        Pump(*l);
      }
    });
  }
}

void Medium::PumpAll(const Controller& c) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, link] : links_)
    for (const AclEnd& end : link->ends)
      if (end.controller == c.id) ids.push_back(id);
  for (std::uint32_t id : ids)
    if (AclLink* link = LinkById(id)) Pump(*link);
}

void Medium::PacketCompleted(Controller& c, std::uint16_t handle, int count, bool) {
  c.completed[handle] = static_cast<std::uint16_t>(c.completed[handle] + count);
  if (!c.completedPosted) {
    c.completedPosted = true;
    loop_.Post([this, id = c.id] { ReportCompleted(id); });
  }
}

void Medium::ReportCompleted(std::uint32_t id) {
  Controller* c = Find(id);
  if (!c) return;
  c->completedPosted = false;
  evt::NumberOfCompletedPackets event;
  for (const auto& [handle, count] : c->completed) {
    event.entries.push_back(cmd::HandleCount{handle, count});
    if (event.entries.size() == 255) {
      Emit(*c, event);
      event.entries.clear();
    }
  }
  c->completed.clear();
  if (!event.entries.empty()) Emit(*c, event);
  // Out now, not after what other tasks posted before: the sender's host waits for its buffers.
  Flush(id);
}

void Medium::ReleaseQueued(AclLink& link) {
  for (AclEnd& end : link.ends) {
    if (Controller* c = Find(end.controller)) c->aclBuffersUsed -= static_cast<int>(end.out.size());
    end.out.clear();
  }
}

void Medium::OnSco(Controller& c, ByteSpan packet) {
  auto view = ParseSco(packet);
  if (!view) return;
  ++c.counters.scoFromHost;
  int end;
  SyncLink* sync = SyncByHandle(c, view->handle, &end);
  if (view->data.size() > local::kScoLength || !sync) {
    ++c.counters.malformed;
    return;
  }
  if (c.settings.syncFlowControl) {
    if (c.scoBuffersUsed >= local::kScoCount) {
      ++c.counters.overflows;
      Emit(c, evt::DataBufferOverflow{kLinkSco});
      return;
    }
    ++c.scoBuffersUsed;
  }
  AclLink* link = LinkById(sync->acl);
  Bytes& partial = sync->partial[end];
  partial.insert(partial.end(), view->data.begin(), view->data.end());
  const std::size_t length = sync->packetLength;
  std::size_t at = 0;
  for (; length > 0 && partial.size() - at >= length; at += length) {
    Controller* receiver = EndController(*link, 1 - end);
    if (!receiver || !Reachable(*link) || DropOnAir(c)) continue;  // voice lost on the way
    const bool full = receiver->transport->Backlog() > Transport::kBacklogHigh ||
                      (receiver->settings.hostFlowSco && receiver->hostScoInUse >= receiver->settings.hostScoCount);
    if (full) continue;
    Bytes voice = ScoPacket(sync->handles[1 - end], 0, ByteSpan(partial).subspan(at, length));
    const std::uint32_t delay = c.delayMs + receiver->delayMs;
    const auto deliver = [this, id = receiver->id, voice = std::move(voice)] {
      if (Controller* r = Find(id)) {
        ++r->counters.scoToHost;
        if (r->settings.hostFlowSco) ++r->hostScoInUse;
        Send(*r, voice);
      }
    };
    if (delay)
      loop_.After(delay, deliver);
    else
      deliver();
  }
  partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(at));
  if (c.settings.syncFlowControl) {
    --c.scoBuffersUsed;
    PacketCompleted(c, view->handle, 1, true);
  }
}

}  // namespace platform::air
