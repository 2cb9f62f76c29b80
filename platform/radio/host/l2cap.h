// L2CAP over the host's ACL links: the signalling channel (connection, configuration with the MTU,
// flush time-out and QoS options, disconnection, information, echo, command reject), channels in
// basic mode with the MTU enforced both ways (an incoming SDU over the local MTU is discarded),
// dynamic PSMs (also allocated by a 16-byte service id), and two ways to use a channel:
//
// - managed (L2capProtocols): the protocols above listen on a PSM or open a channel and get an
//   L2capChannel once both sides have configured it;
// - application-driven (Register): the caller is told of each step and answers itself, as a
//   driver's client does: a connection indication carries the peer's identifier for the
//   caller's ConnectRsp, the caller sends its own configuration with ConfigReq and answers the
//   peer's with ConfigRsp, and a write says when the channel is congested.
//
// Every incoming and outgoing channel passes the security gate first. Loop thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/radio/host/l2cap_signals.h"
#include "platform/radio/host/link_manager.h"
#include "platform/radio/security_gate.h"

namespace platform::radio {

// A channel's configuration as the application-driven mode passes it: the result of a response
// (0 in requests), the options and the flags.
struct L2capConfig {
  std::uint16_t result = 0;
  l2cap::ConfigOptions options;
  std::uint16_t flags = 0;
};

enum class L2capWrite : std::uint8_t { kFailed = 0, kSent = 1, kCongested = 2 };

struct L2capAppCallbacks {
  std::function<void(const BdAddr& peer, std::uint16_t cid, std::uint16_t psm, std::uint8_t identifier)> connectInd;
  std::function<void(std::uint16_t cid, std::uint16_t result)> connectCfm;
  std::function<void(std::uint16_t cid, const L2capConfig& peerRequest)> configInd;
  std::function<void(std::uint16_t cid, const L2capConfig& peerResponse)> configCfm;
  std::function<void(std::uint16_t cid, bool ackNeeded)> disconnectInd;
  std::function<void(std::uint16_t cid, std::uint16_t result)> disconnectCfm;
  std::function<void(std::uint16_t cid, ByteSpan data)> dataInd;
  std::function<void(std::uint16_t cid, bool congested)> congestion;
};

struct L2capChannelStats {
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t openMs = 0;  // how long the channel has been open
};

struct L2capTimeouts {
  std::uint64_t rtxMs = 30000;      // an answer to a request
  std::uint64_t ertxMs = 120000;    // a connection the peer said is pending
  std::uint64_t configMs = 60000;   // both sides' configuration after the connection
};

class L2cap final : public L2capProtocols {
 public:
  // Bytes queued on a channel past which a write reports congestion, and below which it ends.
  static constexpr std::size_t kCongestedAt = 64 * 1024;
  static constexpr std::size_t kUncongestedAt = 16 * 1024;

  L2cap(LinkManager& links, SecurityGate& gate);
  ~L2cap() override;
  L2cap(const L2cap&) = delete;
  L2cap& operator=(const L2cap&) = delete;

  // L2capProtocols.
  bool Listen(std::uint16_t psm, std::uint16_t localMtu, Accepted accepted) override;
  void StopListening(std::uint16_t psm) override;
  void Open(const BdAddr& peer, std::uint16_t psm, std::uint16_t localMtu, Opened opened) override;

  // Dynamic PSMs: a free one (the same one again for a service id that has one); 0 when none is
  // left.
  std::uint16_t AllocatePsm(const std::optional<std::array<std::uint8_t, 16>>& serviceId = std::nullopt);
  void FreePsm(std::uint16_t psm);

  // Application-driven channels.
  bool Register(std::uint16_t psm, L2capAppCallbacks callbacks);
  void Deregister(std::uint16_t psm);
  // Opens a channel to the peer's PSM; the local CID, or 0. connectCfm follows.
  std::uint16_t ConnectReq(std::uint16_t psm, const BdAddr& peer);
  bool ConnectRsp(const BdAddr& peer, std::uint8_t identifier, std::uint16_t cid, std::uint16_t result,
                  std::uint16_t status);
  // Accepts the channel once its link meets what the caller demands of it (kDemand... bits of
  // security_gate.h): the peer hears that the connection is pending meanwhile, and a link that
  // fails the demands refuses the channel with a security block. False when no answer can be given
  // (as ConnectRsp); else `accepted` follows, on the loop, once.
  bool ConnectRspSecured(const BdAddr& peer, std::uint8_t identifier, std::uint16_t cid, std::uint8_t demands,
                         std::function<void(bool accepted)> accepted);
  bool ConfigReq(std::uint16_t cid, const L2capConfig& config);
  bool ConfigRsp(std::uint16_t cid, const L2capConfig& config);
  bool DisconnectReq(std::uint16_t cid);
  bool DisconnectRsp(std::uint16_t cid);
  L2capWrite DataWrite(std::uint16_t cid, ByteSpan data);
  std::optional<L2capChannelStats> Stats(std::uint16_t cid) const;
  // The PSM of an application-driven channel; 0 for another CID.
  std::uint16_t AppChannelPsm(std::uint16_t cid) const;
  // The ACL link a channel runs on; 0 for an unknown CID.
  std::uint16_t AclHandleOf(std::uint16_t cid) const;
  // A write to the channel has reported congestion, and its queue has not yet drained to the
  // point where congestion ends.
  bool Congested(std::uint16_t cid) const;

  // Echo over the link to the peer (made when missing): the peer's data, or nullopt.
  void Echo(const BdAddr& peer, Bytes data, std::function<void(std::optional<Bytes>)> done);
  // An information request on the link to the peer: result and data, or nullopt.
  void Information(const BdAddr& peer, std::uint16_t infoType,
                   std::function<void(std::optional<std::pair<std::uint16_t, Bytes>>)> done);

  // Told of every channel that connects, managed or application-driven, and of its end: the peer,
  // the PSM, whether it is connected now, and whether this side opened it.
  using ChannelObserver = std::function<void(const BdAddr& peer, std::uint16_t psm, bool connected, bool outgoing)>;
  void AddChannelObserver(ChannelObserver observer) { channelObservers_.push_back(std::move(observer)); }

  void SetTimeouts(const L2capTimeouts& timeouts) { timeouts_ = timeouts; }
  std::size_t OpenChannels() const;
  std::uint64_t droppedSdus() const { return droppedSdus_; }

  class Channel;
  struct Chan;

 private:
  struct Listener {
    std::uint16_t mtu = kL2capDefaultMtu;
    Accepted accepted;
  };
  struct Request {
    std::uint8_t code = 0;
    std::uint16_t cid = 0;  // the local channel it is about
    air::EventLoop::TimerId timer = 0;
    std::function<void(std::optional<l2cap::Signal>)> answered;  // echo and information
  };
  struct LinkState {
    std::uint16_t handle = 0;
    BdAddr peer;
    std::uint8_t nextIdentifier = 1;
    std::map<std::uint8_t, Request> requests;
  };

  // Links.
  void OnLinkUp(const AclLinkInfo& link);
  void OnLinkDown(std::uint16_t handle, std::uint8_t reason);
  void OnAclPacket(std::uint16_t handle, ByteSpan packet);
  LinkState* LinkFor(std::uint16_t handle);
  void WithLink(const BdAddr& peer, std::function<void(std::uint8_t status, std::uint16_t handle)> then);

  // Signalling.
  void OnSignalling(LinkState& link, ByteSpan payload);
  void OnSignal(LinkState& link, const l2cap::Signal& signal);
  void SendSignal(LinkState& link, std::uint8_t code, std::uint8_t identifier, ByteSpan data);
  std::uint8_t SendRequest(LinkState& link, std::uint8_t code, ByteSpan data, std::uint16_t cid,
                           std::uint64_t timeoutMs, std::function<void(std::optional<l2cap::Signal>)> answered = {});
  std::optional<Request> TakeRequest(LinkState& link, std::uint8_t identifier, std::uint8_t code);
  void OnRequestTimeout(std::uint16_t handle, std::uint8_t identifier);
  void Reject(LinkState& link, std::uint8_t identifier, std::uint16_t reason, ByteSpan extra = {});
  void OnConnectionRequest(LinkState& link, const l2cap::Signal& signal);
  void OnConnectionResponse(LinkState& link, const l2cap::Signal& signal);
  void OnConfigureRequest(LinkState& link, const l2cap::Signal& signal);
  void OnConfigureResponse(LinkState& link, const l2cap::Signal& signal);
  void OnDisconnectionRequest(LinkState& link, const l2cap::Signal& signal);
  void OnDisconnectionResponse(LinkState& link, const l2cap::Signal& signal);
  void OnInformationRequest(LinkState& link, const l2cap::Signal& signal);
  void OnCommandReject(LinkState& link, const l2cap::Signal& signal);

  // Channels.
  std::uint16_t NewCid();
  Chan* Find(std::uint16_t cid);
  const Chan* Find(std::uint16_t cid) const;
  Chan& NewChan(LinkState& link, std::uint16_t psm, bool outgoing, bool app, std::uint16_t localMtu);
  // Outgoing: the gate, then the Connection Request.
  void ConnectOutgoing(Chan& chan);
  void Connected(Chan& chan);
  void SendConfigRequest(Chan& chan, const l2cap::ConfigOptions& options);
  void AnswerPeerConfig(Chan& chan, std::uint16_t result, const l2cap::ConfigOptions& options);
  void CheckOpen(Chan& chan);
  void StartDisconnect(Chan& chan);
  // The channel is gone: its users are told (managed: closed, or opened with the failure).
  void Remove(std::uint16_t cid, std::uint8_t reason, L2capResult failure);
  bool SendSdu(Chan& chan, ByteSpan sdu);
  void DeliverSdu(Chan& chan, ByteSpan sdu);
  void ChannelDisconnect(std::uint16_t cid);

  void TellObservers(const Chan& chan, bool connected);

  std::vector<ChannelObserver> channelObservers_;
  LinkManager& links_;
  HciHost& hci_;
  SecurityGate& gate_;
  L2capTimeouts timeouts_;
  std::map<std::uint16_t, LinkState> linkStates_;
  std::map<std::uint16_t, std::unique_ptr<Chan>> chans_;
  std::map<std::uint16_t, Listener> listeners_;
  std::map<std::uint16_t, L2capAppCallbacks> apps_;
  std::set<std::uint16_t> dynamicPsms_;
  std::map<std::array<std::uint8_t, 16>, std::uint16_t> psmByServiceId_;
  std::uint16_t nextCid_ = l2cap::kFirstDynamicCid;
  std::uint64_t droppedSdus_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::radio
