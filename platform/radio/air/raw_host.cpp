/*
 * Bytes come from the link one Read at a time and go through the deframer, which calls back with
 * packets that are sorted into an event queue, an ACL queue and an SCO queue. A waiting call looks
 * in its queue first and reads more only while nothing there fits, so what arrives during one wait
 * stays for a later one. Nothing reads in the background: the queues fill only inside a call that
 * waits or polls. Once the link has ended no further read is tried, but packets queued before can
 * still be taken.
 */
#include "platform/radio/air/raw_host.h"

namespace platform::air {

using namespace hci;

RawHost::RawHost(std::unique_ptr<HostLink> link, std::uint64_t timeoutMs)
    : link_(std::move(link)), timeoutMs_(timeoutMs), buffer_(64 * 1024) {}

RawHost::~RawHost() = default;

bool RawHost::SendBytes(ByteSpan bytes) { return link_->Send(bytes); }

std::uint64_t RawHost::Deadline(std::uint64_t timeoutMs) const {
  // Zero picks the constructor's timeout, so a caller who wants hardly any wait passes 1, not 0.
  return clock::DeadlineAfter(static_cast<DWORD>(timeoutMs ? timeoutMs : timeoutMs_));
}

bool RawHost::Read(std::uint64_t deadline) {
  if (closed_) return false;
  const long n = link_->Receive(buffer_, deadline);
  // Only a negative count ends the stream for good; zero means that no bytes came in time.
  if (n < 0) closed_ = true;
  if (n <= 0) return false;
  deframer_.Feed(ByteSpan(buffer_.data(), static_cast<std::size_t>(n)), *this);
  return true;
}

void RawHost::Poll() {
  while (Read(clock::NowMs())) {
  }
}

void RawHost::OnPacket(PacketType type, ByteSpan packet) {
  if (type == PacketType::Event) {
    if (auto view = ParseEvent(packet))
      events_.push_back(Event{view->code, Bytes(view->params.begin(), view->params.end())});
  } else if (type == PacketType::Acl) {
    if (auto view = ParseAcl(packet))
      acl_.push_back(Data{view->handle, view->boundary, Bytes(view->data.begin(), view->data.end())});
  } else if (type == PacketType::Sco) {
    if (auto view = ParseSco(packet))
      sco_.push_back(Data{view->handle, view->packetStatus, Bytes(view->data.begin(), view->data.end())});
  }
}

void RawHost::OnBadType(std::uint8_t) {}

std::optional<RawHost::Event> RawHost::WaitFor(const std::function<bool(const Event&)>& match,
                                               std::uint64_t timeoutMs) {
  const std::uint64_t deadline = Deadline(timeoutMs);
  // Events already refused are not tested again: with three queued and none fitting, checked is 3
  // and the next pass starts at the fourth.
  std::size_t checked = 0;
  for (;;) {
    for (; checked < events_.size(); ++checked) {
      if (match(events_[checked])) {
        Event found = std::move(events_[checked]);
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(checked));
        return found;
      }
    }
    // An early empty read does not end the wait, and after a read that brought bytes the queue is
    // scanned once more even if the deadline has passed.
    if (!Read(deadline) && (closed_ || clock::NowMs() >= deadline)) return std::nullopt;
  }
}

bool RawHost::Quiet(std::uint8_t code, std::uint64_t withinMs) {
  // An event of that code that is already queued counts as well, and is taken out of the queue.
  return !WaitFor([code](const Event& e) { return e.code == code; }, withinMs);
}

std::optional<RawHost::Event> RawHost::Command(std::uint16_t opcode, ByteSpan params) {
  if (!link_->Send(CommandPacket(opcode, params))) return std::nullopt;
  return WaitFor([opcode](const Event& e) {
    if (auto complete = DecodeEvent<evt::CommandComplete>(e.view())) return complete->opcode == opcode;
    if (auto st = DecodeEvent<evt::CommandStatus>(e.view())) return st->opcode == opcode;
    return false;
  });
}

std::uint8_t RawHost::StatusOf(const std::optional<Event>& event) {
  if (!event) return 0xFF;
  if (auto st = DecodeEvent<evt::CommandStatus>(event->view())) return st->status;
  if (auto complete = DecodeEvent<evt::CommandComplete>(event->view()))
    return complete->returnParameters.bytes.empty() ? 0xFF : complete->returnParameters.bytes[0];
  return 0xFF;
}

bool RawHost::SendAcl(std::uint16_t handle, std::uint8_t boundary, ByteSpan data) {
  return link_->Send(AclPacket(handle, boundary, 0, data));
}

bool RawHost::SendSco(std::uint16_t handle, ByteSpan data) { return link_->Send(ScoPacket(handle, 0, data)); }

std::optional<RawHost::Data> RawHost::WaitData(std::deque<Data>& queue, std::uint64_t timeoutMs) {
  const std::uint64_t deadline = Deadline(timeoutMs);
  while (queue.empty()) {
    if (!Read(deadline) && (closed_ || clock::NowMs() >= deadline)) return std::nullopt;
  }
  Data data = std::move(queue.front());
  queue.pop_front();
  return data;
}

std::optional<RawHost::Data> RawHost::WaitAcl(std::uint64_t timeoutMs) { return WaitData(acl_, timeoutMs); }
std::optional<RawHost::Data> RawHost::WaitSco(std::uint64_t timeoutMs) { return WaitData(sco_, timeoutMs); }

}  // namespace platform::air
