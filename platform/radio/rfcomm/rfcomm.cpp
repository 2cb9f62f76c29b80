#include "platform/radio/rfcomm/rfcomm.h"

#include "platform/radio/rfcomm/layer.h"

namespace platform::radio::rfcomm {

Rfcomm::Rfcomm(air::EventLoop& loop, L2capProtocols& l2cap, SecurityGate& gate, const Options& options)
    : layer_(std::make_shared<Layer>(loop, l2cap, gate, options)) {}

Rfcomm::~Rfcomm() { layer_->Stop(true); }

bool Rfcomm::Start() { return layer_->Start(); }

void Rfcomm::Stop() { layer_->Stop(false); }

std::uint8_t Rfcomm::AllocateChannel() { return layer_->AllocateChannel(); }

void Rfcomm::FreeChannel(std::uint8_t channel) { layer_->FreeChannel(channel); }

std::shared_ptr<Port> Rfcomm::Listen(std::uint8_t channel, std::uint16_t frameSize, Port::Callbacks callbacks,
                                     const BdAddr& peer) {
  return layer_->Listen(channel, peer, frameSize, std::move(callbacks));
}

std::shared_ptr<Port> Rfcomm::Connect(const BdAddr& peer, std::uint8_t channel, std::uint16_t frameSize,
                                      Port::Callbacks callbacks) {
  return layer_->Connect(peer, channel, frameSize, std::move(callbacks));
}

std::size_t Rfcomm::Sessions() const { return layer_->Sessions(); }

std::size_t Rfcomm::DroppedFrames() const { return layer_->DroppedFrames(); }

}  // namespace platform::radio::rfcomm
