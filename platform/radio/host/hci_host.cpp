#include "platform/radio/host/hci_host.h"

#include <algorithm>

namespace platform::radio {

using namespace hci;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

HciHost::HciHost(air::EventLoop& loop, std::unique_ptr<air::HostLink> link)
    : loop_(loop), link_(std::move(link)), reassembler_([this](std::uint16_t handle, ByteSpan packet) {
        if (aclReceiver_) aclReceiver_(handle, packet);
      }) {}

HciHost::~HciHost() { Stop(); }

void HciHost::Start() {
  if (reader_.Running() || readyGate_) return;
  // Read on the loop where the link says when bytes arrive: one wake per batch instead of two.
  auto gate = std::make_shared<ReadyGate>();
  gate->host = this;
  if (link_->SetReadyHandler([gate] {
        std::lock_guard<std::mutex> guard(gate->lock);
        if (gate->host) gate->host->ScheduleRead();
      })) {
    readBuffer_.resize(kReadChunk);
    readyGate_ = std::move(gate);
    ScheduleRead();  // what came before the handler
    return;
  }
  reader_ = air::PlatformThread([this] {
    Bytes buffer(kReadChunk);
    for (;;) {
      const long n = link_->Receive(buffer, clock::kNoDeadline);
      if (n < 0) break;
      if (n == 0) continue;
      loop_.Post([this, bytes = Bytes(buffer.begin(), buffer.begin() + n)]() mutable { OnBytes(std::move(bytes)); });
    }
    loop_.Post([this] { OnTransportClosed(); });
  });
}

void HciHost::Stop() {
  link_->Close();
  if (readyGate_) {
    {
      std::lock_guard<std::mutex> guard(readyGate_->lock);
      readyGate_->host = nullptr;
    }
    link_->SetReadyHandler({});
    readyGate_.reset();
    // As the reader thread would: the loop sees the link's end.
    loop_.Post([this] { OnTransportClosed(); });
    return;
  }
  // The reader may be parked in the link's wait: wake it to see the link closed.
  if (reader_.Running()) reader_.parker()->Unpark();
  reader_.Join();
}

void HciHost::ScheduleRead() {
  if (!readPosted_.exchange(true)) loop_.Post([this] { ReadOnLoop(); });
}

void HciHost::ReadOnLoop() {
  readPosted_.store(false);
  const long n = link_->Receive(readBuffer_, 0);
  if (n < 0) {
    OnTransportClosed();
    return;
  }
  if (n == 0) return;
  // A full buffer may have left more behind, which no ready call announces again.
  if (static_cast<std::size_t>(n) == readBuffer_.size()) ScheduleRead();
  deframer_.Feed(ByteSpan(readBuffer_.data(), static_cast<std::size_t>(n)), *this);
}

bool HciHost::Write(const Bytes& packet) {
  if (closed_) return false;
  if (tap_ && !packet.empty()) tap_(false, static_cast<PacketType>(packet[0]), ByteSpan(packet).subspan(1));
  return link_->Send(packet);
}

void HciHost::OnBytes(Bytes bytes) { deframer_.Feed(bytes, *this); }

void HciHost::OnTransportClosed() {
  if (closed_) return;
  closed_ = true;
  // Every command still waiting ends; nothing more will answer.
  auto waiting = std::move(waiting_);
  auto sent = std::move(sent_);
  for (auto* queue : {&sent, &waiting}) {
    for (auto& command : *queue) {
      loop_.Cancel(command.timer);
      if (command.done) command.done(CommandResult{status::kHardwareFailure, false, {}});
    }
  }
  acl_.clear();
  for (auto& handler : closedHandlers_) handler();
}

void HciHost::OnBadType(std::uint8_t) { ++counters_.malformed; }

void HciHost::OnPacket(PacketType type, ByteSpan packet) {
  if (tap_) tap_(true, type, packet);
  switch (type) {
    case PacketType::Event:
      if (auto view = ParseEvent(packet)) {
        ++counters_.events;
        return OnEvent(view->code, view->params);
      }
      break;
    case PacketType::Acl:
      if (auto view = ParseAcl(packet)) {
        ++counters_.aclIn;
        counters_.aclBytesIn += view->data.size();
        if (!acl_.count(view->handle)) break;  // no such link: nothing to give it to
        reassembler_.Feed(view->handle, view->boundary, view->data);
        return;
      }
      break;
    case PacketType::Sco:
      if (auto view = ParseSco(packet)) {
        ++counters_.scoIn;
        if (scoReceiver_) scoReceiver_(view->handle, view->data);
        return;
      }
      break;
    case PacketType::Command:
      break;
  }
  ++counters_.malformed;
}

void HciHost::Subscribe(std::uint8_t code, EventHandler handler) { subscribers_[code].push_back(std::move(handler)); }

void HciHost::OnEvent(std::uint8_t code, ByteSpan params) {
  if (code == ev::kCommandComplete) {
    auto complete = DecodeFields<evt::CommandComplete>(params);
    if (!complete) {
      ++counters_.malformed;
      return;
    }
    const Bytes& ret = complete->returnParameters.bytes;
    CommandResult result{ret.empty() ? status::kUnspecifiedError : ret[0], true, ret};
    return OnCommandAnswer(complete->opcode, complete->numCommandPackets, std::move(result), false);
  }
  if (code == ev::kCommandStatus) {
    auto st = DecodeFields<evt::CommandStatus>(params);
    if (!st) {
      ++counters_.malformed;
      return;
    }
    return OnCommandAnswer(st->opcode, st->numCommandPackets, CommandResult{st->status, false, {}}, true);
  }
  if (code == ev::kNumberOfCompletedPackets) return OnCompletedPackets(params);
  auto found = subscribers_.find(code);
  if (found == subscribers_.end()) return;
  // A handler may subscribe more; iterate over a copy's size.
  auto& handlers = found->second;
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    EventHandler handler = handlers[i];
    handler(params);
  }
}

void HciHost::Command(std::uint16_t opcode, Bytes params, CommandDone done) {
  if (closed_) {
    if (done) loop_.Post([done] { done(CommandResult{status::kHardwareFailure, false, {}}); });
    return;
  }
  waiting_.push_back(PendingCommand{opcode, std::move(params), std::move(done), 0});
  PumpCommands();
}

void HciHost::PumpCommands() {
  while (commandCredits_ > 0 && !waiting_.empty() && !closed_) {
    PendingCommand command = std::move(waiting_.front());
    waiting_.pop_front();
    --commandCredits_;
    ++counters_.commands;
    const std::uint16_t opcode = command.opcode;
    command.timer = loop_.After(kCommandTimeoutMs, [this, opcode] { OnCommandTimeout(opcode); });
    const Bytes packet = CommandPacket(opcode, command.params);
    sent_.push_back(std::move(command));
    Write(packet);
  }
}

void HciHost::Finish(std::deque<PendingCommand>::iterator it, const CommandResult& result) {
  PendingCommand command = std::move(*it);
  sent_.erase(it);
  loop_.Cancel(command.timer);
  if (command.done) command.done(result);
}

void HciHost::OnCommandAnswer(std::uint16_t opcode, std::uint8_t credits, CommandResult result, bool fromStatus) {
  commandCredits_ = credits;
  auto it = std::find_if(sent_.begin(), sent_.end(), [opcode](const PendingCommand& c) { return c.opcode == opcode; });
  if (it != sent_.end()) {
    Finish(it, result);
  } else if (opcode != 0) {
    ++counters_.unmatchedAnswers;
    // A failing Command Status under a wrong opcode, with one command outstanding, can only be
    // that command's answer (controllers that do not know a command have been seen to do this).
    if (fromStatus && result.status != status::kSuccess && sent_.size() == 1) Finish(sent_.begin(), result);
  }
  PumpCommands();
}

void HciHost::OnCommandTimeout(std::uint16_t opcode) {
  auto it = std::find_if(sent_.begin(), sent_.end(), [opcode](const PendingCommand& c) { return c.opcode == opcode; });
  if (it == sent_.end()) return;
  ++counters_.timedOutCommands;
  it->timer = 0;
  Finish(it, CommandResult{kCommandTimedOut, false, {}});
  // The controller never said it can take more; assume the one it surely can.
  if (commandCredits_ == 0) commandCredits_ = 1;
  PumpCommands();
}

void HciHost::SetAclBuffers(std::uint16_t length, std::uint16_t count) {
  aclLength_ = std::max<std::uint16_t>(length, 27);
  aclCount_ = std::max<std::uint16_t>(count, 1);
  std::size_t held = 0;
  for (auto& [handle, queue] : acl_) held += queue.inController;
  aclFree_ = static_cast<std::uint16_t>(aclCount_ > held ? aclCount_ - held : 0);
  PumpAcl();
}

void HciHost::LinkOpened(std::uint16_t handle) { acl_.try_emplace(handle); }

void HciHost::LinkClosed(std::uint16_t handle) {
  auto found = acl_.find(handle);
  if (found == acl_.end()) return;
  // The controller drops what the link held and no longer counts it.
  aclFree_ = static_cast<std::uint16_t>(std::min<std::size_t>(aclCount_, aclFree_ + found->second.inController));
  acl_.erase(found);
  reassembler_.Forget(handle);
  PumpAcl();
}

bool HciHost::SendAcl(std::uint16_t handle, Bytes packet, std::function<void()> handedOver) {
  auto found = acl_.find(handle);
  if (found == acl_.end() || closed_) return false;
  AclQueue& queue = found->second;
  ByteSpan rest(packet);
  std::uint8_t boundary = kPbFirstFlushable;
  do {
    const std::size_t take = std::min<std::size_t>(rest.size(), aclLength_);
    queue.fragments.push_back(Fragment{AclPacket(handle, boundary, 0, rest.first(take)), {}});
    rest = rest.subspan(take);
    boundary = kPbContinuing;
  } while (!rest.empty());
  queue.fragments.back().handedOver = std::move(handedOver);
  PumpAcl();
  return true;
}

void HciHost::PumpAcl() {
  // Every fragment the controller has buffers for goes in one write: one hand-over (and one wake
  // of the controller) per batch instead of one per fragment.
  Bytes batch;
  std::vector<std::function<void()>> handedOver;
  while (aclFree_ > 0 && !closed_) {
    // The next link after the one served last that has something to send.
    auto next = acl_.upper_bound(lastServed_);
    bool found = false;
    for (std::size_t tried = 0; tried < acl_.size(); ++tried, ++next) {
      if (next == acl_.end()) next = acl_.begin();
      if (!next->second.fragments.empty()) {
        found = true;
        break;
      }
    }
    if (!found) break;
    lastServed_ = next->first;
    AclQueue& queue = next->second;
    Fragment fragment = std::move(queue.fragments.front());
    queue.fragments.pop_front();
    --aclFree_;
    ++queue.inController;
    ++counters_.aclOut;
    counters_.aclBytesOut += fragment.packet.size() - 1 - kAclHeader;
    if (tap_) tap_(false, PacketType::Acl, ByteSpan(fragment.packet).subspan(1));
    batch.insert(batch.end(), fragment.packet.begin(), fragment.packet.end());
    if (fragment.handedOver) handedOver.push_back(std::move(fragment.handedOver));
  }
  if (batch.empty()) return;
  link_->Send(batch);
  // These may queue more, and pump again.
  for (auto& done : handedOver) done();
}

void HciHost::OnCompletedPackets(ByteSpan params) {
  auto completed = DecodeFields<evt::NumberOfCompletedPackets>(params);
  if (!completed) {
    ++counters_.malformed;
    return;
  }
  for (const auto& entry : completed->entries) {
    auto found = acl_.find(entry.handle);
    if (found == acl_.end()) continue;  // a closed link's buffers were taken back already
    const std::size_t count = std::min<std::size_t>(entry.count, found->second.inController);
    found->second.inController -= count;
    aclFree_ = static_cast<std::uint16_t>(std::min<std::size_t>(aclCount_, aclFree_ + count));
  }
  PumpAcl();
}

bool HciHost::SendSco(std::uint16_t handle, ByteSpan data) {
  if (closed_) return false;
  ++counters_.scoOut;
  return Write(ScoPacket(handle, 0, data));
}

}  // namespace platform::radio
