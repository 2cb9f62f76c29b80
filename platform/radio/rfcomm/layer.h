// The RFCOMM layer of one stack, behind Rfcomm: the multiplexers by peer, the server ports by
// channel, the allocated channel numbers. Ports and multiplexers hold it weakly.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/radio/air/event_loop.h"
#include "platform/radio/rfcomm/multiplexer.h"
#include "platform/radio/rfcomm/options.h"
#include "platform/radio/rfcomm/port.h"

namespace platform::radio::rfcomm {

inline constexpr std::uint8_t kFirstServerChannel = 1;
inline constexpr std::uint8_t kLastServerChannel = 30;

class Layer final : public MuxOwner, public std::enable_shared_from_this<Layer> {
 public:
  Layer(air::EventLoop& loop, L2capProtocols& l2cap, SecurityGate& gate, const Options& options);
  ~Layer() override;

  bool Start();
  // Ends every session (ports hear kStopped unless `silent`) and stops taking new ones.
  void Stop(bool silent);

  std::uint8_t AllocateChannel();
  void FreeChannel(std::uint8_t channel);

  std::shared_ptr<Port> Listen(std::uint8_t channel, const BdAddr& peer, std::uint16_t frameSize,
                               Port::Callbacks callbacks);
  std::shared_ptr<Port> Connect(const BdAddr& peer, std::uint8_t channel, std::uint16_t frameSize,
                                Port::Callbacks callbacks);
  std::size_t Sessions() const { return muxes_.size(); }
  std::size_t DroppedFrames() const;

  // MuxOwner
  std::shared_ptr<Port> Listener(std::uint8_t channel, const BdAddr& peer) override;
  SecurityGate& Gate() override { return gate_; }
  void MuxGone(Multiplexer& mux, std::vector<std::shared_ptr<Port>> waiting) override;

  // A server port was closed by its user.
  void ServerClosed(Port& port);

 private:
  void Accepted(std::shared_ptr<L2capChannel> channel);
  void Dispatch(const std::shared_ptr<Port>& port);
  bool ChannelBusy(std::uint8_t channel) const;

  air::EventLoop& loop_;
  L2capProtocols& l2cap_;
  SecurityGate& gate_;
  Options options_;
  bool listening_ = false;
  std::vector<std::shared_ptr<Multiplexer>> muxes_;
  std::map<std::uint8_t, std::vector<std::shared_ptr<Port>>> servers_;
  std::array<bool, kLastServerChannel + 1> allocated_{};
  std::size_t droppedFrames_ = 0;  // of multiplexers that have ended
};

}  // namespace platform::radio::rfcomm
