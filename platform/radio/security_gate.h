// The question the security manager answers for the protocols: may this connection go on? It
// runs whatever the service's security level needs first (authentication with a stored key or a
// PIN asked of the registered application, encryption, the application's authorisation), then
// answers once, on the stack's event loop.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/radio/l2cap_channel.h"

namespace platform::radio {

enum class SecuredBy : std::uint8_t {
  kPsm,             // an L2CAP channel, identified by its PSM
  kRfcommChannel,   // an RFCOMM server channel (1 to 30)
};

class SecurityGate {
 public:
  virtual ~SecurityGate() = default;
  // `aclHandle` is the link the connection runs on. `allowed` is called exactly once.
  virtual void Check(const BdAddr& peer, std::uint16_t aclHandle, SecuredBy kind, std::uint16_t id, bool incoming,
                     std::function<void(bool allowed)> allowed) = 0;
  // As Check, with what the connection itself demands on top of its service's level (a socket's
  // options): kDemandAuthentication, kDemandEncryption. A gate without a security manager has
  // nothing to enforce them with and lets everything go on.
  virtual void CheckDemanding(const BdAddr& peer, std::uint16_t aclHandle, SecuredBy kind, std::uint16_t id,
                              bool incoming, std::uint8_t demanded, std::function<void(bool allowed)> allowed) {
    (void)demanded;
    Check(peer, aclHandle, kind, id, incoming, std::move(allowed));
  }
  // What one connection demands of its link alone (kDemandAuthentication, kDemandEncryption),
  // after its service's level was checked: authentication, then encryption, never the
  // application's authorisation. A gate without a security manager lets everything go on.
  virtual void DemandOfLink(const BdAddr& peer, std::uint16_t aclHandle, std::uint8_t demanded,
                            std::function<void(bool allowed)> allowed) {
    (void)peer;
    (void)aclHandle;
    (void)demanded;
    allowed(true);
  }
};

// What a connection may demand of the gate.
inline constexpr std::uint8_t kDemandAuthentication = 0x01;
inline constexpr std::uint8_t kDemandEncryption = 0x02;

// The gate of a stack with no security manager: everything may go on.
class OpenGate final : public SecurityGate {
 public:
  void Check(const BdAddr&, std::uint16_t, SecuredBy, std::uint16_t, bool,
             std::function<void(bool)> allowed) override {
    allowed(true);
  }
};

}  // namespace platform::radio
