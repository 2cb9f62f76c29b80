// One controller of the air as the medium keeps it: what its host has set, what it is doing, and
// the stream to its host. Only the air's loop thread touches it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/radio/air/air_types.h"
#include "platform/radio/air/hci_packets.h"
#include "platform/radio/air/hci_vendor.h"
#include "platform/radio/air/transport.h"

namespace platform::air {

// An inquiry-result or connection-setup filter of Set Event Filter.
struct EventFilter {
  std::uint8_t conditionType = 0;  // all, class, address
  std::uint32_t classOfDevice = 0;
  std::uint32_t classMask = 0;
  BdAddr addr;
  std::uint8_t autoAccept = 0;  // connection-setup filters only
};

// What Reset puts back.
struct ControllerSettings {
  std::string name;
  std::uint32_t classOfDevice = 0;
  std::uint8_t scanEnable = 0;
  std::uint16_t pageTimeout = 0x2000;
  std::uint16_t acceptTimeout = 0x1F40;
  std::uint16_t pageScanInterval = 0x0800;
  std::uint16_t pageScanWindow = 0x0012;
  std::uint16_t inquiryScanInterval = 0x1000;
  std::uint16_t inquiryScanWindow = 0x0012;
  std::uint8_t inquiryScanType = 0;
  std::uint8_t pageScanType = 0;
  std::uint8_t inquiryMode = 0;
  std::uint8_t authenticationEnable = 0;
  std::uint8_t encryptionMode = 0;
  std::uint8_t pinType = 0;
  std::uint16_t voiceSetting = 0x0060;
  std::uint16_t defaultLinkPolicy = 0;
  std::uint64_t eventMask = 0x00001FFFFFFFFFFFULL;
  std::vector<std::uint32_t> iacs{0x9E8B33};
  std::vector<EventFilter> inquiryFilters;
  std::vector<EventFilter> connectionFilters;
  std::map<BdAddr, hci::LinkKey> storedKeys;
  bool syncFlowControl = false;
  bool hostFlowAcl = false;
  bool hostFlowSco = false;
  std::uint16_t hostAclCount = 0;
  std::uint16_t hostScoCount = 0;
};

struct InquiryState {
  bool active = false;
  std::uint32_t lap = 0;
  std::uint8_t limit = 0;
  std::uint64_t endTimer = 0;
  std::uint64_t sweepTimer = 0;
  std::set<BdAddr> reported;
};

struct Controller {
  std::uint32_t id = 0;
  BdAddr addr;
  std::uint16_t clockOffset = 0;  // what inquirers and pagers learn of this controller's clock
  hci::RadioIdentity identity;    // what the machine's host said its radio is (kept over Reset)
  ControllerSettings settings;
  std::unique_ptr<Transport> transport;
  hci::H4Deframer deframer{hci::H4Deframer::Side::Controller};
  bool inGarbage = false;  // skipping bytes that start no packet

  hci::Bytes out;  // to the host, written at the end of the loop's turn
  bool flushPosted = false;
  bool stalled = false;  // data for this host waits until its stream drains

  std::set<std::uint16_t> handles;  // connection handles in use
  std::uint16_t nextHandle = 0x0001;
  int aclBuffersUsed = 0;
  int scoBuffersUsed = 0;
  int hostAclInUse = 0;  // packets given to the host and not yet returned (host flow control)
  int hostScoInUse = 0;
  std::map<std::uint16_t, std::uint16_t> completed;  // handle -> packets to report
  bool completedPosted = false;
  InquiryState inquiry;

  // Test controls.
  std::uint32_t delayMs = 0;
  std::int64_t dropRemaining = 0;  // frames still to drop; kDropAll: every frame
  std::int8_t linkRssi = 0;  // what Read RSSI answers for its links (0: inside the golden range)
  AirCounters counters;

  bool Jammed() const { return dropRemaining == kDropAll; }
};

}  // namespace platform::air
