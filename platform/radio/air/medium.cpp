/*
 * Moves bytes between each host's transport and its controller, and holds the table of controllers
 * and the lookups of links. The transports' threads post through the Inlet into the loop, where
 * OnReceived feeds the deframer, PacketSink sorts the packets and OnCommand finds a handler by
 * opcode. Answers gather in the controller's out buffer through Send and leave in a posted Flush.
 * Tasks carry a controller's id and not a pointer, so work that runs after Remove finds nothing.
 * Closing the inlet stops later callbacks from reaching the medium.
 */
#include "platform/radio/air/medium.h"

#include <algorithm>
#include <unordered_map>

namespace platform::air {

using namespace hci;

// Posts from the transports' threads into the loop, until the medium shuts down.
class Medium::Inlet {
 public:
  explicit Inlet(EventLoop& loop) : loop_(&loop) {}
  void Post(EventLoop::Task task) {
    std::lock_guard<std::mutex> guard(lock_);
    // The lock is held through the post, so once Close has returned no thread is still using the
    // loop; a task that comes later is dropped.
    if (loop_) loop_->Post(std::move(task));
  }
  void Close() {
    std::lock_guard<std::mutex> guard(lock_);
    loop_ = nullptr;
  }

 private:
  std::mutex lock_;
  EventLoop* loop_;
};

// Hands each packet a host sent to its handler.
class Medium::PacketSink final : public H4Deframer::Sink {
 public:
  PacketSink(Medium& medium, Controller& c) : medium_(medium), c_(c) {}
  void OnPacket(PacketType type, ByteSpan packet) override {
    // A whole packet ends a run of bad bytes, so the next bad byte after it is reported to the
    // host again.
    c_.inGarbage = false;
    switch (type) {
      case PacketType::Command:
        medium_.OnCommand(c_, packet);
        break;
      case PacketType::Acl:
        medium_.OnAcl(c_, packet);
        break;
      case PacketType::Sco:
        medium_.OnSco(c_, packet);
        break;
      case PacketType::Event:
        break;  // the deframer never passes these from a host
    }
  }
  void OnBadType(std::uint8_t) override {
    // Counted on each call, while the event goes out once per run: three calls in a row add 3 here
    // and send one Hardware Error.
    ++c_.counters.malformed;
    // The stream is out of step: say so once, then skip to the next byte that starts a packet.
    if (!c_.inGarbage) {
      c_.inGarbage = true;
      medium_.Emit(c_, evt::HardwareError{0x01});
    }
  }

 private:
  Medium& medium_;
  Controller& c_;
};

Medium::Medium(EventLoop& loop, std::uint64_t seed)
    : loop_(loop), inlet_(std::make_shared<Inlet>(loop)), random_(seed) {}

Medium::~Medium() { inlet_->Close(); }

std::uint32_t Medium::Attach(std::unique_ptr<Transport> transport) {
  auto owned = std::make_unique<Controller>();
  Controller& c = *owned;
  c.id = nextId_++;
  c.addr = NewAddress();
  c.clockOffset = static_cast<std::uint16_t>(random_() & 0x7FFF);
  c.transport = std::move(transport);
  // The controller is in the map before Start, because from then on the transport may call back
  // and the posted tasks look the id up.
  controllers_.emplace(c.id, std::move(owned));

  Transport::Callbacks callbacks;
  const std::uint32_t id = c.id;
  auto inlet = inlet_;
  callbacks.received = [this, inlet, id](Bytes&& bytes) {
    inlet->Post([this, id, bytes = std::move(bytes)]() mutable { OnReceived(id, std::move(bytes)); });
  };
  callbacks.closed = [this, inlet, id] { inlet->Post([this, id] { OnClosed(id); }); };
  callbacks.drained = [this, inlet, id] { inlet->Post([this, id] { OnDrained(id); }); };
  c.transport->Start(std::move(callbacks));
  return id;
}

void Medium::Shutdown() {
  // Closed before the transports, so that callbacks they make while closing queue no more tasks
  // for controllers that are about to be destroyed.
  inlet_->Close();
  for (auto& [id, c] : controllers_) c->transport->Close();
  auth_.clear();
  names_.clear();
  pending_.clear();
  syncs_.clear();
  links_.clear();
  controllers_.clear();
}

Controller* Medium::Find(std::uint32_t id) {
  auto it = controllers_.find(id);
  return it == controllers_.end() ? nullptr : it->second.get();
}

const Controller* Medium::Find(std::uint32_t id) const {
  auto it = controllers_.find(id);
  return it == controllers_.end() ? nullptr : it->second.get();
}

Controller* Medium::FindByAddr(const BdAddr& addr) {
  for (auto& [id, c] : controllers_)
    if (c->addr == addr) return c.get();
  return nullptr;
}

const Controller* Medium::FindByAddr(const BdAddr& addr) const {
  for (const auto& [id, c] : controllers_)
    if (c->addr == addr) return c.get();
  return nullptr;
}

void Medium::OnReceived(std::uint32_t id, Bytes bytes) {
  Controller* c = Find(id);
  if (!c) return;
  PacketSink sink(*this, *c);
  c->deframer.Feed(bytes, sink);
  // Looked up again instead of reusing the pointer, so that a controller removed while its packets
  // were handled is not touched. The transport hears of the bytes only after they have been
  // handled.
  if ((c = Find(id))) c->transport->Consumed(bytes.size());
}

void Medium::OnClosed(std::uint32_t id) {
  if (Controller* c = Find(id)) Remove(*c, false);
}

void Medium::OnDrained(std::uint32_t id) {
  if (Controller* c = Find(id)) PumpAll(*c);
}

void Medium::OnCommand(Controller& c, ByteSpan packet) {
  auto view = ParseCommand(packet);
  if (!view) return;  // the deframer passes whole packets only
  ++c.counters.commands;
  // Built at the first command and never destroyed, so the order in which statics go at exit does
  // not matter to it.
  static const auto* byOpcode = [] {
    auto* map = new std::unordered_map<std::uint16_t, const CommandEntry*>;
    for (const auto& entry : CommandTable()) map->emplace(entry.opcode, &entry);
    return map;
  }();
  auto it = byOpcode->find(view->opcode);
  if (it == byOpcode->end()) {
    CompleteStatus(c, view->opcode, status::kUnknownCommand);
    return;
  }
  (this->*(it->second->handler))(c, *view);
}

void Medium::Remove(Controller& c, bool closeTransport) {
  // Detach runs while the controller is still in the map, so steps that look it up by id still
  // find it.
  Detach(c);
  // Keeps the object alive past the erase, so that its id can be read and its transport closed; it
  // is destroyed when the function ends.
  auto owned = std::move(controllers_[c.id]);
  controllers_.erase(owned->id);
  if (closeTransport) owned->transport->Close();
}

// Ends everything the controller takes part in, as when its radio stops: its own host hears
// nothing more of it; the other side of each link notices only when supervision times out.
void Medium::Detach(Controller& c) {
  const std::uint32_t id = c.id;
  if (c.inquiry.active) EndInquiry(c, status::kSuccess, false);
  for (auto it = names_.begin(); it != names_.end();) {
    if (it->second.controller == id) {
      loop_.Cancel(it->second.timer);
      it = names_.erase(it);
    } else {
      ++it;
    }
  }
  // Attempts that waited for this controller to accept are copied out and reported after the walk,
  // so nothing FailSync does to pending_ can upset the iterator.
  std::vector<PendingConnect> broken;
  for (auto it = pending_.begin(); it != pending_.end();) {
    PendingConnect& p = it->second;
    if (p.initiator == id && p.requested && p.linkType == kLinkAcl) {
      // The acceptor's host is deciding: its answer will find nobody (see the accept).
      p.initiator = 0;
      ++it;
    } else if (p.initiator == id) {
      loop_.Cancel(p.timer);
      it = pending_.erase(it);
    } else if (p.acceptor == id) {
      loop_.Cancel(p.timer);
      broken.push_back(p);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const PendingConnect& p : broken) {
    if (p.linkType == kLinkAcl) {
      EmitTo(p.initiator, evt::ConnectionComplete{status::kConnectionTimeout, 0, p.target, kLinkAcl, 0});
    } else {
      FailSync(p, status::kConnectionTimeout, false);
    }
  }
  // The ends are noted first and each link is looked up again before use, so a link that EndGone
  // takes away breaks neither the walk nor a later turn.
  std::vector<std::pair<std::uint32_t, int>> touched;
  for (auto& [linkId, link] : links_)
    for (int end = 0; end < 2; ++end)
      if (link->ends[end].controller == id) touched.emplace_back(linkId, end);
  for (auto [linkId, end] : touched)
    if (AclLink* link = LinkById(linkId)) EndGone(*link, end);
  // Cleared after the links have ended, so whatever that did to these counts, the controller is
  // left with none in use.
  c.handles.clear();
  c.completed.clear();
  c.aclBuffersUsed = 0;
  c.scoBuffersUsed = 0;
  c.hostAclInUse = 0;
  c.hostScoInUse = 0;
}

void Medium::Send(Controller& c, const Bytes& packet) {
  c.out.insert(c.out.end(), packet.begin(), packet.end());
  // One flush serves a whole batch: three events sent within one task leave in one Write, in the
  // order they were sent.
  if (!c.flushPosted) {
    c.flushPosted = true;
    loop_.Post([this, id = c.id] { Flush(id); });
  }
}

void Medium::Flush(std::uint32_t id) {
  Controller* c = Find(id);
  if (!c) return;
  // Cleared before the early return, so the next Send posts a new flush even when this one finds
  // nothing to write.
  c->flushPosted = false;
  if (c->out.empty()) return;
  Bytes out;
  out.swap(c->out);
  c->transport->Write(std::move(out));
  if (c->transport->Backlog() > Transport::kBacklogLimit) {
    // A host that takes nothing from its stream while it goes on asking is gone.
    return Remove(*c, true);
  }
  if (c->stalled) {
    // Cleared before pumping, so that a new stall met by PumpAll is not wiped out.
    c->stalled = false;
    PumpAll(*c);
  }
}

bool Medium::EventEnabled(const Controller& c, std::uint8_t code) const {
  // The host paces its commands and data by these three, so the mask cannot hold them back; a host
  // left without them could wait without end.
  if (code == ev::kCommandComplete || code == ev::kCommandStatus || code == ev::kNumberOfCompletedPackets) return true;
  if (code == 0 || code > 64) return true;
  // Bit n stands for event code n + 1: code 0x05 tests bit 4. Code 0 and codes above 64 have no
  // bit, and the test above keeps them from giving a shift out of range.
  return (c.settings.eventMask >> (code - 1) & 1) != 0;
}

void Medium::CompleteStatus(Controller& c, std::uint16_t opcode, std::uint8_t st) {
  Complete(c, opcode, ret::Status{st});
}

void Medium::Status(Controller& c, std::uint16_t opcode, std::uint8_t st) {
  ++c.counters.events;
  // The 1 is the number of command packets the host may send next; with 0 it would have to hold
  // its commands back.
  Send(c, EventPacket(evt::CommandStatus{st, 1, opcode}));
}

void Medium::Fail(Controller& c, std::uint16_t opcode, std::uint8_t st) {
  for (const auto& entry : CommandTable()) {
    if (entry.opcode == opcode) {
      if (entry.answersWithStatus)
        Status(c, opcode, st);
      else
        CompleteStatus(c, opcode, st);
      return;
    }
  }
  // An opcode without a table entry is refused with Command Complete.
  CompleteStatus(c, opcode, st);
}

BdAddr Medium::NewAddress() {
  for (;;) {
    // The shift binds tighter than the OR, so the constant is 0xA10000000000 and sets three bits
    // of the top octet: a random 0x02 there becomes 0xA3.
    const std::uint64_t value = (random_() & 0x0000FFFFFFFFFFFFULL) | 0x00A1'0000'0000ULL << 8;
    const std::uint32_t lap = static_cast<std::uint32_t>(value & 0xFFFFFF);
    // Bluetooth reserves these 64 LAPs for inquiry access codes, so no device address may use
    // them; another value is drawn.
    if (lap >= 0x9E8B00 && lap <= 0x9E8B3F) continue;
    BdAddr addr = BdAddr::FromValue(value & 0x0000FFFFFFFFFFFFULL);
    if (!FindByAddr(addr)) return addr;
  }
}

std::uint16_t Medium::AllocateHandle(Controller& c) {
  for (;;) {
    const std::uint16_t handle = c.nextHandle;
    // Handles run from 0x0001 to 0x0EFF, the highest HCI allows, then start over. The insert below
    // passes over numbers still in use, so the loop needs at least one free handle to end.
    c.nextHandle = c.nextHandle >= 0x0EFF ? 0x0001 : static_cast<std::uint16_t>(c.nextHandle + 1);
    if (c.handles.insert(handle).second) return handle;
  }
}

void Medium::FreeHandle(std::uint32_t controller, std::uint16_t handle) {
  if (Controller* c = Find(controller)) {
    c->handles.erase(handle);
    c->completed.erase(handle);
  }
}

Random128 Medium::NewRandom() {
  Random128 out{};
  for (std::size_t i = 0; i < out.size(); i += 8) {
    const std::uint64_t r = random_();
    // Each draw fills eight octets, lowest first, so the size of Random128 must be a multiple of
    // eight.
    for (std::size_t j = 0; j < 8; ++j) out[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  return out;
}

AclLink* Medium::LinkByHandle(const Controller& c, std::uint16_t handle, int* end) {
  for (auto& [id, link] : links_) {
    for (int e = 0; e < 2; ++e) {
      if (link->ends[e].controller == c.id && link->ends[e].handle == handle) {
        if (end) *end = e;
        return link.get();
      }
    }
  }
  return nullptr;
}

AclLink* Medium::LinkByPeer(const Controller& c, const BdAddr& peer, int* end) {
  for (auto& [id, link] : links_) {
    for (int e = 0; e < 2; ++e) {
      if (link->ends[e].controller == c.id && link->ends[1 - e].addr == peer) {
        if (end) *end = e;
        return link.get();
      }
    }
  }
  return nullptr;
}

AclLink* Medium::LinkById(std::uint32_t id) {
  auto it = links_.find(id);
  return it == links_.end() ? nullptr : it->second.get();
}

SyncLink* Medium::SyncByHandle(const Controller& c, std::uint16_t handle, int* end) {
  for (auto& [id, sync] : syncs_) {
    const AclLink* link = LinkById(sync->acl);
    if (!link) continue;
    for (int e = 0; e < 2; ++e) {
      // A sync link keeps its handles in the same order as the ends of its ACL link, so one index
      // serves both.
      if (link->ends[e].controller == c.id && sync->handles[e] == handle) {
        if (end) *end = e;
        return sync.get();
      }
    }
  }
  return nullptr;
}

std::size_t Medium::SyncCount(const Controller& c) const {
  std::size_t count = 0;
  for (const auto& [id, sync] : syncs_) {
    auto it = links_.find(sync->acl);
    if (it == links_.end()) continue;
    for (const AclEnd& end : it->second->ends)
      if (end.controller == c.id) ++count;
  }
  return count;
}

std::size_t Medium::AclCount(const Controller& c) const {
  std::size_t count = 0;
  for (const auto& [id, link] : links_)
    for (const AclEnd& end : link->ends)
      if (end.controller == c.id) ++count;
  // Connections still being set up count as well, on either side: two links and one page under way
  // give 3.
  for (const auto& [id, p] : pending_)
    if (p.linkType == kLinkAcl && (p.initiator == c.id || p.acceptor == c.id)) ++count;
  return count;
}

bool Medium::Reachable(const AclLink& link) const {
  for (const AclEnd& end : link.ends) {
    const Controller* c = Find(end.controller);
    if (!c || c->Jammed()) return false;
  }
  return true;
}

}  // namespace platform::air
