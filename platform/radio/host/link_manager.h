// The link layer of the host, on top of HciHost: bringing the controller up, inquiry, remote
// names, ACL links (create, accept or reject, disconnect, loss), authentication with the link key
// and PIN questions handed to a delegate, encryption, role switch and link policy, and SCO links.
// Loop thread only; every callback runs on the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/radio/air/hci_vendor.h"
#include "platform/radio/host/hci_host.h"

namespace platform::radio {

using hci::LinkKey;

// How a machine sets its radio up.
struct LocalRadioConfig {
  std::optional<BdAddr> address;  // given to the controller with the vendor command when set
  std::optional<hci::RadioIdentity> identity;  // likewise (kVendorWriteIdentity)
  std::string name;
  std::uint32_t classOfDevice = 0;
  std::uint8_t scanEnable = hci::kScanInquiry | hci::kScanPage;
  std::uint16_t defaultLinkPolicy = hci::kPolicyRoleSwitch | hci::kPolicyHold | hci::kPolicySniff;
};

struct AclLinkInfo {
  std::uint16_t handle = 0;
  BdAddr peer;
  bool outgoing = false;
  std::uint8_t role = hci::kRoleMaster;
  std::uint8_t mode = hci::kModeActive;
  bool authenticated = false;
  bool encrypted = false;
  std::uint32_t classOfDevice = 0;  // from the connection request or an inquiry, when known
};

struct InquiryResponse {
  BdAddr addr;
  std::uint32_t classOfDevice = 0;
  std::optional<std::int8_t> rssi;
  std::uint8_t pageScanRepetitionMode = 1;
  std::uint16_t clockOffset = 0;
};

// What the security manager answers for the links.
class LinkSecurityDelegate {
 public:
  virtual ~LinkSecurityDelegate() = default;
  // Each reply is called exactly once (nullopt refuses).
  virtual void LinkKeyRequested(const BdAddr& peer, std::function<void(std::optional<LinkKey>)> reply) = 0;
  virtual void PinRequested(const BdAddr& peer, std::function<void(std::optional<std::string>)> reply) = 0;
  virtual void LinkKeyCreated(const BdAddr& peer, const LinkKey& key, std::uint8_t keyType) = 0;
  virtual void AuthenticationCompleted(const BdAddr& peer, std::uint8_t status) = 0;
};

class LinkManager {
 public:
  using StatusDone = std::function<void(std::uint8_t status)>;
  using LinkDone = std::function<void(std::uint8_t status, std::uint16_t handle)>;
  struct Observer {
    std::function<void(const AclLinkInfo&)> up;
    std::function<void(std::uint16_t handle, const BdAddr& peer, std::uint8_t reason)> down;
  };
  struct ScoObserver {
    std::function<void(std::uint16_t scoHandle, const BdAddr& peer, std::uint16_t aclHandle)> up;
    std::function<void(std::uint16_t scoHandle, std::uint8_t reason)> down;
    std::function<void(std::uint16_t scoHandle, ByteSpan voice)> data;
  };

  explicit LinkManager(HciHost& hci);
  LinkManager(const LinkManager&) = delete;
  LinkManager& operator=(const LinkManager&) = delete;

  // Resets the controller and sets it up; done(true) once it can be used.
  void Initialize(const LocalRadioConfig& config, std::function<void(bool ok)> done);
  const BdAddr& LocalAddress() const { return local_; }
  std::uint8_t ScoPacketLength() const { return scoLength_; }

  // Inquiry: each response once per inquiry; complete with the Inquiry Complete status (or the
  // command's failure).
  void StartInquiry(std::uint8_t length, std::uint8_t maxResponses, std::function<void(const InquiryResponse&)> result,
                    StatusDone complete);
  void CancelInquiry();
  void RemoteName(const BdAddr& peer, std::function<void(std::uint8_t status, const std::string& name)> done);

  // An ACL link to the peer: the existing one, or a new one.
  void Connect(const BdAddr& peer, LinkDone done);
  void Disconnect(std::uint16_t handle, std::uint8_t reason = hci::status::kRemoteUserTerminated);
  // Decides on incoming ACL links: 0 accepts, anything else rejects with that reason.
  void SetConnectionFilter(std::function<std::uint8_t(const BdAddr& peer, std::uint32_t classOfDevice)> filter) {
    filter_ = std::move(filter);
  }
  void AddObserver(Observer observer) { observers_.push_back(std::move(observer)); }
  const AclLinkInfo* Link(std::uint16_t handle) const;
  const AclLinkInfo* LinkTo(const BdAddr& peer) const;
  std::vector<AclLinkInfo> Links() const;
  // The class of device last seen for a peer (inquiry, connection request), 0 when unknown.
  std::uint32_t ClassOf(const BdAddr& peer) const;

  // Security of a link.
  void SetSecurityDelegate(LinkSecurityDelegate* delegate) { delegate_ = delegate; }
  void Authenticate(std::uint16_t handle, StatusDone done);
  void SetEncryption(std::uint16_t handle, bool on, StatusDone done);

  // Role and link policy.
  void SwitchRole(const BdAddr& peer, std::uint8_t role, StatusDone done);
  void WriteLinkPolicy(std::uint16_t handle, std::uint16_t settings, StatusDone done);
  void Sniff(std::uint16_t handle, std::uint16_t maxInterval, std::uint16_t minInterval, StatusDone done,
             std::uint16_t attempt = 4, std::uint16_t timeout = 1);
  void ExitSniff(std::uint16_t handle, StatusDone done);
  // Per-link settings (link_settings.cpp): each answers with the radio's status, packet types
  // once the Connection Packet Type Changed came, park's end once the Mode Change came.
  void ExitPark(std::uint16_t handle, StatusDone done);
  void SetPacketTypes(std::uint16_t handle, std::uint16_t types, StatusDone done);
  void WriteSupervisionTimeout(std::uint16_t handle, std::uint16_t timeout, StatusDone done);
  void ReadRssi(std::uint16_t handle, std::function<void(std::uint8_t status, std::int8_t rssi)> done);

  // SCO links on an ACL link; incoming ones are accepted while the acceptor says so. packetTypes
  // (Setup Synchronous Connection's form), when not 0, in place of the set parameters' own.
  void AddSco(std::uint16_t aclHandle, LinkDone done, std::uint16_t packetTypes = 0);
  // The voice-link parameters (bandwidths, latency, voice setting, retransmission effort, packet
  // types) that this side asks for in Setup Synchronous Connection and offers in Accept
  // Synchronous Connection Request, from the next link on; the handle field is not used. A
  // default-made record is the radio's own parameters.
  void SetSyncParameters(const hci::cmd::SetupSynchronousConnection& parameters) { syncParameters_ = parameters; }
  const hci::cmd::SetupSynchronousConnection& SyncParameters() const { return syncParameters_; }
  void SetScoAcceptor(std::function<bool(const BdAddr& peer)> acceptor) { scoAcceptor_ = std::move(acceptor); }
  // When set, decides on incoming SCO and eSCO requests in place of the acceptor: the answer (on
  // the loop, once) 0 accepts, anything else rejects with that reason. An acceptance offers the
  // given parameters, or the set ones when there are none.
  using ScoAnswer = std::function<void(std::uint8_t reason, const hci::cmd::SetupSynchronousConnection* offer)>;
  using ScoRequestHandler =
      std::function<void(const BdAddr& peer, std::uint32_t classOfDevice, std::uint8_t linkType, ScoAnswer answer)>;
  void SetScoRequestHandler(ScoRequestHandler handler) { scoRequestHandler_ = std::move(handler); }
  void AddScoObserver(ScoObserver observer) { scoObservers_.push_back(std::move(observer)); }
  bool SendSco(std::uint16_t scoHandle, ByteSpan voice);
  void DisconnectSco(std::uint16_t scoHandle) { hci_.Command(hci::cmd::Disconnect{scoHandle}); }

  HciHost& hci() { return hci_; }

 private:
  struct ScoLink {
    BdAddr peer;
    std::uint16_t aclHandle = 0;
  };

  void SubscribeDiscovery();
  void OnInquiryResponse(const InquiryResponse& response);
  // Hands the inquiry's end to whoever started it, once.
  void EndInquiry(std::uint8_t status);
  void SubscribeLinks();
  AclLinkInfo* MutableLink(std::uint16_t handle);
  void OnConnectionRequest(const hci::evt::ConnectionRequest& ev);
  void OnConnectionComplete(const hci::evt::ConnectionComplete& ev);
  void AcceptSync(const BdAddr& peer, const hci::cmd::SetupSynchronousConnection& offer);
  void OnSyncComplete(std::uint8_t status, std::uint16_t handle, const BdAddr& peer);
  void OnDisconnectionComplete(const hci::evt::DisconnectionComplete& ev);
  void ResolveConnect(const BdAddr& peer, std::uint8_t status, std::uint16_t handle);
  // Hands the result to everyone waiting under the key, and forgets them.
  template <class Map, class Key, class... Args>
  static void Settle(Map& waiters, const Key& key, const Args&... args) {
    auto found = waiters.find(key);
    if (found == waiters.end()) return;
    auto list = std::move(found->second);
    waiters.erase(found);
    for (auto& waiter : list) waiter(args...);
  }
  void AnswerAsync(std::uint16_t opcode, hci::Bytes params, StatusDone onFailure);

  HciHost& hci_;
  BdAddr local_;
  std::uint8_t scoLength_ = 0;
  std::map<std::uint16_t, AclLinkInfo> links_;
  std::map<BdAddr, std::vector<LinkDone>> connecting_;
  std::map<BdAddr, std::uint32_t> classes_;
  std::set<BdAddr> pairedDuringSetup_;
  std::function<std::uint8_t(const BdAddr&, std::uint32_t)> filter_;
  std::vector<Observer> observers_;
  LinkSecurityDelegate* delegate_ = nullptr;
  std::map<std::uint16_t, std::vector<StatusDone>> authenticating_;
  std::map<std::uint16_t, std::vector<StatusDone>> encrypting_;
  std::map<BdAddr, std::vector<StatusDone>> roleSwitching_;
  std::map<std::uint16_t, std::vector<StatusDone>> modeChanging_;
  std::map<std::uint16_t, std::vector<StatusDone>> packetTypesChanging_;
  std::map<BdAddr, std::vector<std::function<void(std::uint8_t, const std::string&)>>> naming_;
  std::function<void(const InquiryResponse&)> inquiryResult_;
  StatusDone inquiryComplete_;
  std::vector<BdAddr> inquirySeen_;
  std::map<std::uint16_t, ScoLink> sco_;
  std::map<BdAddr, std::vector<LinkDone>> scoConnecting_;
  std::function<bool(const BdAddr&)> scoAcceptor_;
  ScoRequestHandler scoRequestHandler_;
  std::vector<ScoObserver> scoObservers_;
  hci::cmd::SetupSynchronousConnection syncParameters_;
};

}  // namespace platform::radio
