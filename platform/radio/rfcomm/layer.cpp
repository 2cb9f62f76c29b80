#include "platform/radio/rfcomm/layer.h"

#include <algorithm>

namespace platform::radio::rfcomm {

Layer::Layer(air::EventLoop& loop, L2capProtocols& l2cap, SecurityGate& gate, const Options& options)
    : loop_(loop), l2cap_(l2cap), gate_(gate), options_(options) {}

Layer::~Layer() { Stop(true); }

bool Layer::Start() {
  if (listening_) return true;
  std::weak_ptr<Layer> weak = weak_from_this();
  listening_ = l2cap_.Listen(kPsmRfcomm, options_.l2capMtu, [weak](std::shared_ptr<L2capChannel> channel) {
    if (auto self = weak.lock()) {
      self->Accepted(std::move(channel));
    } else if (channel) {
      channel->Disconnect();
    }
  });
  return listening_;
}

void Layer::Stop(bool silent) {
  if (listening_) l2cap_.StopListening(kPsmRfcomm);
  listening_ = false;
  auto muxes = muxes_;
  for (auto& mux : muxes) mux->Shutdown(PortCode::kStopped, silent);
  muxes_.clear();
}

void Layer::Accepted(std::shared_ptr<L2capChannel> channel) {
  auto mux = std::make_shared<Multiplexer>(loop_, *this, options_, channel->Peer(), false);
  muxes_.push_back(mux);
  mux->Accept(std::move(channel));
}

bool Layer::ChannelBusy(std::uint8_t channel) const {
  if (allocated_[channel]) return true;
  auto found = servers_.find(channel);
  return found != servers_.end() && !found->second.empty();
}

std::uint8_t Layer::AllocateChannel() {
  for (std::uint8_t channel = kFirstServerChannel; channel <= kLastServerChannel; ++channel) {
    if (!ChannelBusy(channel)) {
      allocated_[channel] = true;
      return channel;
    }
  }
  return 0;
}

void Layer::FreeChannel(std::uint8_t channel) {
  if (channel >= kFirstServerChannel && channel <= kLastServerChannel) allocated_[channel] = false;
}

std::shared_ptr<Port> Layer::Listen(std::uint8_t channel, const BdAddr& peer, std::uint16_t frameSize,
                                    Port::Callbacks callbacks) {
  if (channel < kFirstServerChannel || channel > kLastServerChannel) return nullptr;
  auto port = std::make_shared<Port>(weak_from_this(), options_, true, channel, peer, frameSize, std::move(callbacks));
  servers_[channel].push_back(port);
  return port;
}

std::shared_ptr<Port> Layer::Connect(const BdAddr& peer, std::uint8_t channel, std::uint16_t frameSize,
                                     Port::Callbacks callbacks) {
  if (channel < kFirstServerChannel || channel > kLastServerChannel) return nullptr;
  auto port =
      std::make_shared<Port>(weak_from_this(), options_, false, channel, peer, frameSize, std::move(callbacks));
  // The connection starts from the loop, so that no callback comes before the caller has the port.
  std::weak_ptr<Layer> weak = weak_from_this();
  loop_.Post([weak, port] {
    if (auto self = weak.lock()) self->Dispatch(port);
  });
  return port;
}

void Layer::Dispatch(const std::shared_ptr<Port>& port) {
  if (port->GetState() != Port::State::kConnecting) return;  // closed meanwhile
  // A session to the peer that takes DLCs; else one that is closing (the port waits for its end);
  // else a new one.
  std::shared_ptr<Multiplexer> chosen;
  for (auto& mux : muxes_) {
    if (mux->Peer() != port->Peer()) continue;
    if (mux->TakesNewDlcs()) {
      chosen = mux;
      break;
    }
    if (!chosen) chosen = mux;
  }
  if (!chosen) {
    chosen = std::make_shared<Multiplexer>(loop_, *this, options_, port->Peer(), true);
    muxes_.push_back(chosen);
    chosen->Connect(port);
    chosen->Start(l2cap_);
    return;
  }
  chosen->Connect(port);
}

std::shared_ptr<Port> Layer::Listener(std::uint8_t channel, const BdAddr& peer) {
  auto found = servers_.find(channel);
  if (found == servers_.end()) return nullptr;
  for (auto& port : found->second) {
    if (port->GetState() == Port::State::kListening && port->Accepts(peer)) return port;
  }
  return nullptr;
}

void Layer::MuxGone(Multiplexer& mux, std::vector<std::shared_ptr<Port>> waiting) {
  droppedFrames_ += mux.DroppedFrames();
  // The multiplexer holds itself while it finishes.
  auto found = std::find_if(muxes_.begin(), muxes_.end(), [&](auto& m) { return m.get() == &mux; });
  if (found != muxes_.end()) muxes_.erase(found);
  std::weak_ptr<Layer> weak = weak_from_this();
  for (auto& port : waiting) {
    loop_.Post([weak, port] {
      if (auto self = weak.lock()) self->Dispatch(port);
    });
  }
}

void Layer::ServerClosed(Port& port) {
  auto found = servers_.find(port.Channel());
  if (found == servers_.end()) return;
  auto& ports = found->second;
  ports.erase(std::remove_if(ports.begin(), ports.end(), [&](auto& p) { return p.get() == &port; }), ports.end());
  if (ports.empty()) servers_.erase(found);
}

std::size_t Layer::DroppedFrames() const {
  std::size_t dropped = droppedFrames_;
  for (auto& mux : muxes_) dropped += mux->DroppedFrames();
  return dropped;
}

}  // namespace platform::radio::rfcomm
