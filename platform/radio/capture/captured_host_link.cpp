#include "platform/radio/capture/captured_host_link.h"

#include <mutex>
#include <utility>

namespace platform::radio::capture {

namespace {

// Splits one direction's byte stream into packets for the capture.
class Tap final : public hci::H4Deframer::Sink {
 public:
  Tap(hci::H4Deframer::Side side, Direction direction, std::shared_ptr<BtsnoopWriter> writer)
      : deframer_(side), direction_(direction), writer_(std::move(writer)) {}

  void Feed(hci::ByteSpan bytes) {
    std::lock_guard guard(lock_);
    deframer_.Feed(bytes, *this);
  }

  void OnPacket(hci::PacketType type, hci::ByteSpan packet) override {
    packet_.assign(1, static_cast<std::uint8_t>(type));
    packet_.insert(packet_.end(), packet.begin(), packet.end());
    writer_->Write(direction_, packet_);
  }
  void OnBadType(std::uint8_t) override {}

 private:
  std::mutex lock_;  // a link may be sent on from more than one thread
  hci::H4Deframer deframer_;
  Direction direction_;
  std::shared_ptr<BtsnoopWriter> writer_;
  hci::Bytes packet_;
};

class CapturedLink final : public air::HostLink {
 public:
  CapturedLink(std::unique_ptr<air::HostLink> link, const std::shared_ptr<BtsnoopWriter>& writer)
      : link_(std::move(link)),
        sent_(hci::H4Deframer::Side::Controller, Direction::kSent, writer),
        received_(hci::H4Deframer::Side::Host, Direction::kReceived, writer) {}

  // Captured first, so that the capture never shows an answer before its request.
  bool Send(hci::ByteSpan bytes) override {
    sent_.Feed(bytes);
    return link_->Send(bytes);
  }

  long Receive(std::span<std::uint8_t> out, std::uint64_t deadline) override {
    const long n = link_->Receive(out, deadline);
    if (n > 0) received_.Feed(out.first(static_cast<std::size_t>(n)));
    return n;
  }

  void Close() override { link_->Close(); }
  bool SetReadyHandler(std::function<void()> ready) override { return link_->SetReadyHandler(std::move(ready)); }

 private:
  std::unique_ptr<air::HostLink> link_;
  Tap sent_;
  Tap received_;
};

}  // namespace

std::unique_ptr<air::HostLink> CaptureHostLink(std::unique_ptr<air::HostLink> link,
                                               std::shared_ptr<BtsnoopWriter> writer) {
  return std::make_unique<CapturedLink>(std::move(link), writer);
}

}  // namespace platform::radio::capture
