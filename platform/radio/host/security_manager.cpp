#include "platform/radio/host/security_manager.h"

namespace platform::radio {

using namespace hci;

SecurityManager::SecurityManager(LinkManager& links, LinkKeyStore& keys) : links_(links), keys_(keys) {
  links_.SetSecurityDelegate(this);
}

SecurityManager::~SecurityManager() {
  alive_.reset();
  links_.SetSecurityDelegate(nullptr);
  for (auto* table : {&authorizations_, &pins_})
    for (auto& [ticket, waiting] : *table) links_.hci().loop().Cancel(waiting.timer);
}

bool SecurityManager::SetSecurityLevel(bool originator, const std::string& name, std::uint8_t serviceId,
                                       std::uint16_t level, std::uint16_t psm, std::uint32_t protocol,
                                       std::uint32_t channel) {
  if (serviceId >= sec::kMaxServices) return false;
  SecurityRecord& record = records_[serviceId];
  record.psm = psm;
  record.serviceId = serviceId;
  record.protocol = protocol;
  const std::string shortName = name.substr(0, 100);
  if (originator) {
    record.originatorChannel = channel;
    record.originatorName = shortName;
    record.flags = static_cast<std::uint16_t>(record.flags & ~0x0038);
  } else {
    record.acceptorChannel = channel;
    record.acceptorName = shortName;
    record.flags = static_cast<std::uint16_t>(record.flags & ~0x0007);
  }
  record.flags = static_cast<std::uint16_t>(record.flags | (level & 0x00FF) | sec::kInUse);
  return true;
}

std::optional<SecurityRecord> SecurityManager::Record(std::uint8_t serviceId) const {
  auto found = records_.find(serviceId);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

void SecurityManager::SetSecurityMode(std::uint8_t mode) {
  mode_ = mode;
  links_.hci().Command(cmd::WriteAuthenticationEnable{static_cast<std::uint8_t>(mode == sec::kModeLink ? 1 : 0)});
}

void SecurityManager::SetPinType(bool fixed, const std::string& pin) {
  if (fixed && !pin.empty() && pin.size() <= 16)
    fixedPin_ = pin;
  else
    fixedPin_.reset();
}

SecurityManager::Device& SecurityManager::DeviceFor(const BdAddr& peer) { return devices_[peer]; }

void SecurityManager::AddDevice(const BdAddr& peer, std::uint32_t classOfDevice, const std::string& name,
                                const std::optional<LinkKey>& key, std::uint64_t trustedMask) {
  Device& device = DeviceFor(peer);
  device.classOfDevice = classOfDevice;
  device.name = name;
  device.key = key;
  device.trustedMask = trustedMask;
}

void SecurityManager::UnpairDevice(const BdAddr& peer) {
  if (auto found = devices_.find(peer); found != devices_.end()) found->second.key.reset();
  keys_.Remove(links_.LocalAddress(), peer);
}

bool SecurityManager::IsPaired(const BdAddr& peer) {
  auto found = devices_.find(peer);
  if (found != devices_.end() && found->second.key) return true;
  return keys_.Find(links_.LocalAddress(), peer).has_value();
}

const SecurityRecord* SecurityManager::FindRecord(SecuredBy kind, std::uint16_t id, bool incoming) const {
  for (const auto& [serviceId, record] : records_) {
    if (!(record.flags & sec::kInUse)) continue;
    if (kind == SecuredBy::kPsm) {
      if (record.protocol == sec::kProtoL2cap && record.psm == id) return &record;
    } else {
      const std::uint32_t channel = incoming ? record.acceptorChannel : record.originatorChannel;
      if (record.protocol == sec::kProtoRfcomm && record.psm == kPsmRfcomm && channel == id) return &record;
    }
  }
  return nullptr;
}

void SecurityManager::Check(const BdAddr& peer, std::uint16_t aclHandle, SecuredBy kind, std::uint16_t id,
                            bool incoming, std::function<void(bool allowed)> allowed) {
  CheckDemanding(peer, aclHandle, kind, id, incoming, 0, std::move(allowed));
}

void SecurityManager::CheckDemanding(const BdAddr& peer, std::uint16_t aclHandle, SecuredBy kind, std::uint16_t id,
                                     bool incoming, std::uint8_t demanded, std::function<void(bool allowed)> allowed) {
  const SecurityRecord* found = mode_ == sec::kModeNone ? nullptr : FindRecord(kind, id, incoming);
  if (!found && !demanded) return allowed(true);
  const SecurityRecord record = found ? *found : SecurityRecord{};
  const std::uint16_t bits = !found ? 0 : incoming ? (record.flags & 0x07) : ((record.flags >> 3) & 0x07);
  const bool authorize = bits & sec::kInAuthorize;
  const bool encrypt = (bits & sec::kInEncrypt) || (demanded & kDemandEncryption);
  const bool authenticate = encrypt || (bits & sec::kInAuthenticate) || (demanded & kDemandAuthentication);
  std::weak_ptr<bool> alive = alive_;
  // The steps, each after the one before succeeded: authentication, encryption, authorisation.
  auto authorizeStep = [this, alive, peer, record, incoming, authorize, allowed]() {
    if (alive.expired()) return;
    if (!authorize) return allowed(true);
    Authorize(peer, record, incoming, allowed);
  };
  SecureLink(aclHandle, authenticate, encrypt, std::move(authorizeStep), std::move(allowed));
}

void SecurityManager::DemandOfLink(const BdAddr&, std::uint16_t aclHandle, std::uint8_t demanded,
                                   std::function<void(bool allowed)> allowed) {
  const bool encrypt = demanded & kDemandEncryption;
  const bool authenticate = encrypt || (demanded & kDemandAuthentication);
  SecureLink(aclHandle, authenticate, encrypt, [allowed] { allowed(true); }, allowed);
}

void SecurityManager::SecureLink(std::uint16_t aclHandle, bool authenticate, bool encrypt,
                                 std::function<void()> secured, std::function<void(bool)> allowed) {
  std::weak_ptr<bool> alive = alive_;
  auto encryptStep = [this, alive, aclHandle, encrypt, secured, allowed]() {
    if (alive.expired()) return;
    const AclLinkInfo* link = links_.Link(aclHandle);
    if (!link) return allowed(false);
    if (!encrypt || link->encrypted) return secured();
    links_.SetEncryption(aclHandle, true, [secured, allowed](std::uint8_t st) {
      if (st != status::kSuccess) return allowed(false);
      secured();
    });
  };
  const AclLinkInfo* link = links_.Link(aclHandle);
  if (!link) return allowed(false);
  if (!authenticate || link->authenticated) return encryptStep();
  links_.Authenticate(aclHandle, [encryptStep, allowed](std::uint8_t st) {
    if (st != status::kSuccess) return allowed(false);
    encryptStep();
  });
}

void SecurityManager::Authorize(const BdAddr& peer, const SecurityRecord& record, bool incoming,
                                std::function<void(bool)> allowed) {
  Device& device = DeviceFor(peer);
  if (record.serviceId < 64 && (device.trustedMask >> record.serviceId) & 1) return allowed(true);
  if (!app_.authorize) return allowed(false);
  if (!device.name.empty()) return AskAuthorization(peer, record, incoming, std::move(allowed));
  // The user is told who asks: a device whose name the system does not know is asked for it
  // first (the question goes on without a name when it does not answer).
  std::weak_ptr<bool> alive = alive_;
  links_.RemoteName(peer, [this, alive, peer, record, incoming, allowed](std::uint8_t st, const std::string& name) {
    if (alive.expired()) return;
    if (st == status::kSuccess && !name.empty()) DeviceFor(peer).name = name;
    AskAuthorization(peer, record, incoming, allowed);
  });
}

void SecurityManager::AskAuthorization(const BdAddr& peer, const SecurityRecord& record, bool incoming,
                                       std::function<void(bool)> allowed) {
  if (!app_.authorize) return allowed(false);
  Device& device = DeviceFor(peer);
  const std::uint64_t ticket = nextTicket_++;
  Waiting waiting;
  waiting.peer = peer;
  waiting.authorized = std::move(allowed);
  waiting.timer = links_.hci().loop().After(authorizeMs_, [this, ticket] { TimeOut(ticket); });
  authorizations_[ticket] = std::move(waiting);
  AuthorizationRequest request;
  request.peer = peer;
  request.classOfDevice = device.classOfDevice ? device.classOfDevice : links_.ClassOf(peer);
  request.deviceName = device.name;
  request.serviceName = incoming ? record.acceptorName : record.originatorName;
  request.serviceId = record.serviceId;
  request.originator = !incoming;
  app_.authorize(request);
}

void SecurityManager::TimeOut(std::uint64_t ticket) {
  if (auto found = authorizations_.find(ticket); found != authorizations_.end()) {
    auto authorized = std::move(found->second.authorized);
    authorizations_.erase(found);
    authorized(false);
    return;
  }
  if (auto found = pins_.find(ticket); found != pins_.end()) {
    auto reply = std::move(found->second.pinReply);
    pins_.erase(found);
    reply(std::nullopt);
  }
}

bool SecurityManager::DeviceAuthorized(const BdAddr& peer, std::uint8_t result, std::uint64_t trustedMask) {
  std::vector<std::function<void(bool)>> answered;
  for (auto it = authorizations_.begin(); it != authorizations_.end();) {
    if (it->second.peer != peer) {
      ++it;
      continue;
    }
    links_.hci().loop().Cancel(it->second.timer);
    answered.push_back(std::move(it->second.authorized));
    it = authorizations_.erase(it);
  }
  if (answered.empty()) return false;
  if (result == sec::kAccepted && trustedMask) DeviceFor(peer).trustedMask |= trustedMask;
  for (auto& authorized : answered) authorized(result == sec::kAccepted);
  return true;
}

void SecurityManager::LinkKeyRequested(const BdAddr& peer, std::function<void(std::optional<LinkKey>)> reply) {
  if (bonding_.count(peer)) return reply(std::nullopt);  // a new pairing was asked for
  if (auto found = devices_.find(peer); found != devices_.end() && found->second.key) return reply(found->second.key);
  reply(keys_.Find(links_.LocalAddress(), peer));
}

void SecurityManager::PinRequested(const BdAddr& peer, std::function<void(std::optional<std::string>)> reply) {
  if (auto bond = bonding_.find(peer); bond != bonding_.end()) return reply(bond->second);
  if (fixedPin_) return reply(*fixedPin_);
  if (!app_.pin) return reply(std::nullopt);
  const std::uint64_t ticket = nextTicket_++;
  Waiting waiting;
  waiting.peer = peer;
  waiting.pinReply = std::move(reply);
  waiting.timer = links_.hci().loop().After(pinMs_, [this, ticket] { TimeOut(ticket); });
  pins_[ticket] = std::move(waiting);
  const Device& device = DeviceFor(peer);
  app_.pin(PinRequest{peer, device.classOfDevice ? device.classOfDevice : links_.ClassOf(peer), device.name});
}

bool SecurityManager::PinCodeReply(const BdAddr& peer, std::uint8_t result, const std::string& pin,
                                   std::uint64_t trustedMask) {
  for (auto it = pins_.begin(); it != pins_.end(); ++it) {
    if (it->second.peer != peer) continue;
    links_.hci().loop().Cancel(it->second.timer);
    auto reply = std::move(it->second.pinReply);
    pins_.erase(it);
    const bool accepted = result == sec::kAccepted && !pin.empty() && pin.size() <= 16;
    if (accepted && trustedMask) DeviceFor(peer).trustedMask |= trustedMask;
    reply(accepted ? std::optional<std::string>(pin) : std::nullopt);
    return true;
  }
  return false;
}

void SecurityManager::LinkKeyCreated(const BdAddr& peer, const LinkKey& key, std::uint8_t keyType) {
  DeviceFor(peer).key = key;
  keys_.Store(links_.LocalAddress(), peer, key);
  if (app_.linkKeyCreated) app_.linkKeyCreated(peer, key, keyType);
}

void SecurityManager::AuthenticationCompleted(const BdAddr& peer, std::uint8_t st) {
  if (app_.authenticationComplete) app_.authenticationComplete(peer, st);
}

void SecurityManager::Bond(const BdAddr& peer, const std::string& pin, std::function<void(std::uint8_t)> done) {
  if (pin.empty() || pin.size() > 16) {
    links_.hci().loop().Post([done = std::move(done)] { done(status::kInvalidParameters); });
    return;
  }
  bonding_[peer] = pin;
  std::weak_ptr<bool> alive = alive_;
  auto finish = [this, alive, peer, done = std::move(done)](std::uint8_t st) {
    if (!alive.expired()) bonding_.erase(peer);
    done(st);
  };
  links_.Connect(peer, [this, alive, finish](std::uint8_t st, std::uint16_t handle) {
    if (alive.expired() || st != status::kSuccess) return finish(st);
    links_.Authenticate(handle, finish);
  });
}

}  // namespace platform::radio
