// The inside of an L2CAP channel: its state in the engine (Chan) and the object the managed
// channel's user holds (L2cap::Channel). Only the L2CAP engine's files include this.
#pragma once

#include <deque>

#include "platform/radio/host/l2cap.h"

namespace platform::radio {

struct L2cap::Chan {
  enum class State {
    kSecurity,     // waiting for the security gate (and, incoming, to answer the request)
    kAppAnswer,    // incoming, waiting for the application's ConnectRsp
    kConnecting,   // outgoing, Connection Request sent
    kConfig,       // connected, configuring
    kOpen,
    kDisconnecting,
  };

  std::uint16_t localCid = 0;
  std::uint16_t remoteCid = 0;
  std::uint16_t handle = 0;
  BdAddr peer;
  std::uint16_t psm = 0;
  bool outgoing = false;
  bool app = false;
  State state = State::kSecurity;
  std::uint8_t connectIdentifier = 0;  // the peer's Connection Request
  std::uint16_t localMtu = kL2capDefaultMtu;
  std::uint16_t peerMtu = kL2capDefaultMtu;
  bool ourConfigDone = false;
  bool peerConfigDone = false;
  int configAttempts = 0;
  Bytes peerConfigPart;                 // options of a continued Configure Request
  std::uint8_t peerConfigIdentifier = 0;  // the request the application answers with ConfigRsp
  std::uint8_t disconnectIdentifier = 0;  // the peer's Disconnection Request the application acknowledges
  air::EventLoop::TimerId configTimer = 0;
  std::size_t queued = 0;  // bytes not handed to the controller yet
  bool congested = false;
  L2capChannelStats stats;
  std::uint64_t openedAt = 0;
  L2capProtocols::Opened opened;          // managed, outgoing
  L2capProtocols::Accepted accepted;      // managed, incoming
  std::shared_ptr<L2cap::Channel> user;   // managed, once open
};

class L2cap::Channel final : public L2capChannel, public std::enable_shared_from_this<L2cap::Channel> {
 public:
  Channel(L2cap& owner, const Chan& chan)
      : owner_(&owner),
        cid_(chan.localCid),
        peer_(chan.peer),
        psm_(chan.psm),
        handle_(chan.handle),
        localMtu_(chan.localMtu),
        peerMtu_(chan.peerMtu) {}

  void SetEvents(Events events) override;
  bool Send(ByteSpan sdu) override;
  std::size_t Pending() const override { return pending_; }
  std::uint16_t LocalMtu() const override { return localMtu_; }
  std::uint16_t PeerMtu() const override { return peerMtu_; }
  BdAddr Peer() const override { return peer_; }
  std::uint16_t Psm() const override { return psm_; }
  std::uint16_t AclHandle() const override { return handle_; }
  void Disconnect() override;

  // From the engine.
  void Received(ByteSpan sdu);
  void HandedOver(std::size_t bytes);
  void Closed(std::uint8_t reason);
  void Orphan() { owner_ = nullptr; }
  bool open() const { return open_; }

 private:
  L2cap* owner_;
  std::uint16_t cid_;
  BdAddr peer_;
  std::uint16_t psm_;
  std::uint16_t handle_;
  std::uint16_t localMtu_;
  std::uint16_t peerMtu_;
  Events events_;
  bool eventsSet_ = false;
  std::deque<Bytes> early_;
  std::optional<std::uint8_t> closedEarly_;
  std::size_t pending_ = 0;
  bool open_ = true;
  bool inSend_ = false;
  bool drainedInSend_ = false;  // drained comes after Send returns, never inside it
};

}  // namespace platform::radio
