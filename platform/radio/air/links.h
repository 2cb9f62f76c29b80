// The links the air carries between two controllers, and the procedures under way between them.
// End 0 of a link is the side that paged (master at first), end 1 the side that accepted.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/radio/air/hci_packets.h"
#include "platform/radio/air/link_keys.h"

namespace platform::air {

// A frame of data from one end's host waiting to cross: it holds a buffer of that end's
// controller until it has crossed (or the link is gone).
struct OutFrame {
  hci::Bytes data;
  std::uint8_t boundary = 0;
  std::uint64_t readyAt = 0;  // a test's delay: not before
};

struct AclEnd {
  std::uint32_t controller = 0;  // 0 once that controller is gone
  BdAddr addr;
  std::uint16_t handle = 0;
  std::uint8_t role = 0;
  std::uint16_t policy = 0;
  std::uint16_t packetTypes = 0;  // the packets this end may send with
  std::uint16_t flushTimeout = 0;
  std::deque<OutFrame> out;
};

struct AclLink {
  std::uint32_t id = 0;
  AclEnd ends[2];
  bool up = false;  // both hosts have had Connection Complete
  std::uint8_t mode = 0;
  std::uint16_t interval = 0;
  std::uint64_t modeTimer = 0;  // hold mode ends
  bool authenticated = false;
  bool encrypted = false;
  bool busy = false;  // a role switch or mode change is being agreed
  std::uint16_t supervisionTimeout = 0x7D00;
  std::uint64_t supervisionTimer = 0;
  std::uint64_t pumpTimer = 0;  // the next delayed frame becomes ready
  std::uint64_t pumpAt = 0;
};

struct SyncParams {
  std::uint32_t transmitBandwidth = 8000;
  std::uint32_t receiveBandwidth = 8000;
  std::uint16_t maxLatency = 0xFFFF;
  std::uint16_t voiceSetting = 0x0060;
  std::uint8_t retransmissionEffort = 0xFF;
  std::uint16_t packetTypes = 0;  // in the Setup Synchronous Connection form
};

struct SyncLink {
  std::uint32_t id = 0;
  std::uint32_t acl = 0;
  std::uint16_t handles[2] = {0, 0};
  bool legacy[2] = {false, false};  // that end's host used the older SCO commands
  std::uint8_t linkType = 0;
  std::uint8_t interval = 0;
  std::uint8_t window = 0;
  std::uint16_t packetLength = 0;
  std::uint8_t airMode = 0;
  hci::Bytes partial[2];  // voice from end i's host not yet a whole air packet
};

// A connection being set up: an ACL page, or a synchronous link asked for on an ACL link.
struct PendingConnect {
  std::uint32_t id = 0;
  std::uint32_t initiator = 0;
  std::uint32_t acceptor = 0;  // 0: nobody answers the page
  BdAddr initiatorAddr;
  BdAddr target;
  std::uint8_t linkType = 0;
  std::uint16_t packetTypes = 0;
  bool allowRoleSwitch = false;
  std::uint32_t acl = 0;  // synchronous links: the ACL link
  bool legacyInitiator = false;
  SyncParams params;
  std::uint64_t timer = 0;
  bool requested = false;  // the acceptor's host has had Connection Request
};

struct NameRequest {
  std::uint32_t controller = 0;
  BdAddr target;
  std::uint64_t timer = 0;
};

// Authentication, with pairing when a side has no key, between the two ends of a link.
struct AuthSession {
  enum class Step { VerifierKey, ClaimantKey, VerifierPin, ClaimantPin };
  enum class Purpose { HostRequest, Setup };
  std::uint32_t link = 0;
  int verifier = 0;  // the end that asked
  Step step = Step::VerifierKey;
  Purpose purpose = Purpose::HostRequest;
  std::optional<hci::LinkKey> verifierKey;
  hci::Bytes verifierPin;
  std::uint64_t timer = 0;
};

}  // namespace platform::air
