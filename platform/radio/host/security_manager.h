// The security manager of the stack: security levels per service (an L2CAP PSM or an RFCOMM
// server channel, each side on its own) enforced on incoming and outgoing connections through
// SecurityGate; authentication with the link keys of the devices the system added or of the key
// store, PIN pairing (the fixed PIN when one is set, else the registered application's answer),
// encryption, and the application's authorisation. Questions to the application are answered
// through DeviceAuthorized and PinCodeReply; an unanswered question is refused after its
// time-out, and with no application registered at once. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/radio/host/link_key_store.h"
#include "platform/radio/host/link_manager.h"
#include "platform/radio/security_gate.h"

namespace platform::radio {

// Level bits of a service: the acceptor side in bits 0-2, the originator side in bits 3-5.
namespace sec {
inline constexpr std::uint16_t kInAuthorize = 0x0001;
inline constexpr std::uint16_t kInAuthenticate = 0x0002;
inline constexpr std::uint16_t kInEncrypt = 0x0004;
inline constexpr std::uint16_t kOutAuthorize = 0x0008;
inline constexpr std::uint16_t kOutAuthenticate = 0x0010;
inline constexpr std::uint16_t kOutEncrypt = 0x0020;
inline constexpr std::uint16_t kInUse = 0x0080;
// Multiplexing protocols of a record.
inline constexpr std::uint32_t kProtoL2cap = 0;
inline constexpr std::uint32_t kProtoRfcomm = 3;
// Security modes: none, per service, per link (authentication at link set-up).
inline constexpr std::uint8_t kModeNone = 1;
inline constexpr std::uint8_t kModeService = 2;
inline constexpr std::uint8_t kModeLink = 3;
inline constexpr std::size_t kMaxServices = 64;
// Answers of DeviceAuthorized and PinCodeReply.
inline constexpr std::uint8_t kAccepted = 0;
inline constexpr std::uint8_t kRefused = 11;
}  // namespace sec

struct SecurityRecord {
  std::uint32_t protocol = 0;
  std::uint32_t originatorChannel = 0;
  std::uint32_t acceptorChannel = 0;
  std::uint16_t psm = 0;
  std::uint16_t flags = 0;
  std::uint8_t serviceId = 0;
  std::string originatorName;
  std::string acceptorName;
};

struct AuthorizationRequest {
  BdAddr peer;
  std::uint32_t classOfDevice = 0;
  std::string deviceName;
  std::string serviceName;
  std::uint8_t serviceId = 0;
  bool originator = false;
};

struct PinRequest {
  BdAddr peer;
  std::uint32_t classOfDevice = 0;
  std::string deviceName;
};

// The application that answers the stack's questions; empty members are refused at once.
struct SecurityApplication {
  std::function<void(const AuthorizationRequest&)> authorize;
  std::function<void(const PinRequest&)> pin;
  std::function<void(const BdAddr& peer, const LinkKey& key, std::uint8_t keyType)> linkKeyCreated;
  std::function<void(const BdAddr& peer, std::uint8_t status)> authenticationComplete;
};

class SecurityManager final : public SecurityGate, public LinkSecurityDelegate {
 public:
  SecurityManager(LinkManager& links, LinkKeyStore& keys);
  ~SecurityManager() override;
  SecurityManager(const SecurityManager&) = delete;
  SecurityManager& operator=(const SecurityManager&) = delete;

  // A service's level on one side; false for an id of kMaxServices or more.
  bool SetSecurityLevel(bool originator, const std::string& name, std::uint8_t serviceId, std::uint16_t level,
                        std::uint16_t psm, std::uint32_t protocol, std::uint32_t channel);
  std::optional<SecurityRecord> Record(std::uint8_t serviceId) const;
  void SetSecurityMode(std::uint8_t mode);
  // fixed: every PIN request is answered with the pin, without asking.
  void SetPinType(bool fixed, const std::string& pin);
  void RegisterApplication(SecurityApplication application) { app_ = std::move(application); }
  void SetTimeouts(std::uint64_t authorizeMs, std::uint64_t pinMs) {
    authorizeMs_ = authorizeMs;
    pinMs_ = pinMs;
  }

  // The devices the system knows: their keys answer link-key requests before the store; a bit n
  // of the trusted mask lets the device use service id n without the application's authorisation.
  void AddDevice(const BdAddr& peer, std::uint32_t classOfDevice, const std::string& name,
                 const std::optional<LinkKey>& key, std::uint64_t trustedMask);
  void UnpairDevice(const BdAddr& peer);
  bool IsPaired(const BdAddr& peer);

  // The application's answers. False when nothing waits for one from that device.
  bool DeviceAuthorized(const BdAddr& peer, std::uint8_t result, std::uint64_t trustedMask);
  bool PinCodeReply(const BdAddr& peer, std::uint8_t result, const std::string& pin, std::uint64_t trustedMask);

  // Pairs with the device with the PIN given (an existing key is not used): the link is made
  // when missing, then authenticated; done with the HCI status.
  void Bond(const BdAddr& peer, const std::string& pin, std::function<void(std::uint8_t status)> done);

  // SecurityGate.
  void Check(const BdAddr& peer, std::uint16_t aclHandle, SecuredBy kind, std::uint16_t id, bool incoming,
             std::function<void(bool allowed)> allowed) override;
  // Demands are enforced whatever the security mode and whether or not the service has a record.
  void CheckDemanding(const BdAddr& peer, std::uint16_t aclHandle, SecuredBy kind, std::uint16_t id, bool incoming,
                      std::uint8_t demanded, std::function<void(bool allowed)> allowed) override;
  void DemandOfLink(const BdAddr& peer, std::uint16_t aclHandle, std::uint8_t demanded,
                    std::function<void(bool allowed)> allowed) override;

  // LinkSecurityDelegate.
  void LinkKeyRequested(const BdAddr& peer, std::function<void(std::optional<LinkKey>)> reply) override;
  void PinRequested(const BdAddr& peer, std::function<void(std::optional<std::string>)> reply) override;
  void LinkKeyCreated(const BdAddr& peer, const LinkKey& key, std::uint8_t keyType) override;
  void AuthenticationCompleted(const BdAddr& peer, std::uint8_t status) override;

 private:
  struct Device {
    std::uint32_t classOfDevice = 0;
    std::string name;
    std::optional<LinkKey> key;
    std::uint64_t trustedMask = 0;
  };
  struct Waiting {
    BdAddr peer;
    air::EventLoop::TimerId timer = 0;
    std::function<void(bool)> authorized;                    // authorisation
    std::function<void(std::optional<std::string>)> pinReply;  // PIN
  };

  const SecurityRecord* FindRecord(SecuredBy kind, std::uint16_t id, bool incoming) const;
  // Authentication, then encryption, each when asked for and the link has it not yet; then
  // `secured`, or allowed(false) at the first failure.
  void SecureLink(std::uint16_t aclHandle, bool authenticate, bool encrypt, std::function<void()> secured,
                  std::function<void(bool)> allowed);
  void Authorize(const BdAddr& peer, const SecurityRecord& record, bool incoming, std::function<void(bool)> allowed);
  void AskAuthorization(const BdAddr& peer, const SecurityRecord& record, bool incoming,
                        std::function<void(bool)> allowed);
  void TimeOut(std::uint64_t ticket);
  Device& DeviceFor(const BdAddr& peer);

  LinkManager& links_;
  LinkKeyStore& keys_;
  std::map<std::uint8_t, SecurityRecord> records_;
  std::uint8_t mode_ = sec::kModeService;
  std::optional<std::string> fixedPin_;
  SecurityApplication app_;
  std::uint64_t authorizeMs_ = 30000;
  std::uint64_t pinMs_ = 30000;
  std::map<BdAddr, Device> devices_;
  std::map<std::uint64_t, Waiting> authorizations_;
  std::map<std::uint64_t, Waiting> pins_;
  std::uint64_t nextTicket_ = 1;
  std::map<BdAddr, std::string> bonding_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::radio
