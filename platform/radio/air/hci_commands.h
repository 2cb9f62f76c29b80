// Parameters of the HCI commands that a host sends, one struct per command (see hci_fields.h for
// how a struct lists its fields). Commands that carry nothing but a connection handle, an address
// or one value share the templates at the top.
#pragma once

#include "platform/radio/air/hci_constants.h"
#include "platform/radio/air/hci_fields.h"

namespace platform::hci::cmd {

// A command without parameters.
template <std::uint16_t Op>
struct Plain {
  // The opcode is static and not part of Fields(), so it goes into the packet header and not among
  // the parameters.
  static constexpr std::uint16_t kOpcode = Op;
  // An empty tuple means no parameter bytes, so the packet's length byte is 0.
  auto Fields() { return std::tie(); }
};

// Op is a template argument so that two commands of the same shape are still different types, and
// the type alone decides which opcode is sent.
template <std::uint16_t Op>
struct HandleOnly {
  static constexpr std::uint16_t kOpcode = Op;
  std::uint16_t handle = 0;
  // std::tie yields references, so the same tuple serves to read the members when encoding and to
  // fill them when decoding.
  auto Fields() { return std::tie(handle); }
};

// For commands that name the peer by address, such as cancelling a connection that has no handle
// yet.
template <std::uint16_t Op>
struct AddrOnly {
  static constexpr std::uint16_t kOpcode = Op;
  BdAddr addr;
  auto Fields() { return std::tie(addr); }
};

// T sets the width on the wire: std::uint8_t takes one byte, Uint24 three, and LocalName its full
// fixed field.
template <std::uint16_t Op, class T>
struct Value {
  static constexpr std::uint16_t kOpcode = Op;
  // The braces zero a plain number, so a default-built command sends 0 and not an indeterminate
  // value.
  T value{};
  auto Fields() { return std::tie(value); }
};

// The handle goes first, then the value. In an initializer the order is the same: {handle, value}.
template <std::uint16_t Op, class T>
struct HandleValue {
  static constexpr std::uint16_t kOpcode = Op;
  std::uint16_t handle = 0;
  T value{};
  auto Fields() { return std::tie(handle, value); }
};

// Link control.
struct Inquiry {
  static constexpr std::uint16_t kOpcode = op::kInquiry;
  // Sent low byte first, as 33 8B 9E.
  Uint24 lap{kGeneralIac};
  // The default of 8 gives 8 * 1.28 = 10.24 s.
  std::uint8_t length = 8;        // units of 1.28 s
  std::uint8_t numResponses = 0;  // 0: no limit
  auto Fields() { return std::tie(lap, length, numResponses); }
};
using InquiryCancel = Plain<op::kInquiryCancel>;

// Takes 13 parameter bytes: 6 + 2 + 1 + 1 + 2 + 1. The order inside std::tie is the wire order, so
// reordering it changes the packet even though the code still compiles.
struct CreateConnection {
  static constexpr std::uint16_t kOpcode = op::kCreateConnection;
  BdAddr addr;
  // The bits add up to 0xCC18. None of the kPacketNo... bits is set, so the EDR packets are not
  // excluded by this default.
  std::uint16_t packetType = kPacketDm1 | kPacketDh1 | kPacketDm3 | kPacketDh3 | kPacketDm5 | kPacketDh5;
  std::uint8_t pageScanRepetitionMode = 0x01;
  // Has no meaning for the caller but must stay in Fields(), since it holds a byte between the
  // scan mode and the clock offset.
  std::uint8_t reserved = 0;
  std::uint16_t clockOffset = 0;
  std::uint8_t allowRoleSwitch = 0x01;
  auto Fields() { return std::tie(addr, packetType, pageScanRepetitionMode, reserved, clockOffset, allowRoleSwitch); }
};
using CreateConnectionCancel = AddrOnly<op::kCreateConnectionCancel>;

struct Disconnect {
  static constexpr std::uint16_t kOpcode = op::kDisconnect;
  std::uint16_t handle = 0;
  // The reason is phrased for the other end, which is told that its remote user ended the link.
  std::uint8_t reason = status::kRemoteUserTerminated;
  auto Fields() { return std::tie(handle, reason); }
};

using AddScoConnection = HandleValue<op::kAddScoConnection, std::uint16_t>;  // value: packet type

// Answers a Connection Request by the address that the event named, since the link has no handle
// at this point. The default role, 0x01, asks for no role switch.
struct AcceptConnectionRequest {
  static constexpr std::uint16_t kOpcode = op::kAcceptConnectionRequest;
  BdAddr addr;
  std::uint8_t role = kRoleSlave;  // master: ask for a role switch
  auto Fields() { return std::tie(addr, role); }
};

struct RejectConnectionRequest {
  static constexpr std::uint16_t kOpcode = op::kRejectConnectionRequest;
  BdAddr addr;
  // A default the caller can replace with another rejection code, such as
  // status::kRejectedSecurity or status::kRejectedBdAddr.
  std::uint8_t reason = status::kRejectedLimitedResources;
  auto Fields() { return std::tie(addr, reason); }
};

// The positive answer to a Link Key Request event. A host without a key for the address sends the
// negative reply below instead; a default-built struct would offer an all-zero key.
struct LinkKeyRequestReply {
  static constexpr std::uint16_t kOpcode = op::kLinkKeyRequestReply;
  BdAddr addr;
  LinkKey key{};
  auto Fields() { return std::tie(addr, key); }
};
using LinkKeyRequestNegativeReply = AddrOnly<op::kLinkKeyRequestNegativeReply>;

// The PIN field is sent at its full 16 bytes, and pinLength tells how many of them count. For the
// PIN "1234", pinLength is 4, pin starts with 31 32 33 34 and twelve zero bytes follow.
struct PinCodeRequestReply {
  static constexpr std::uint16_t kOpcode = op::kPinCodeRequestReply;
  BdAddr addr;
  std::uint8_t pinLength = 0;
  std::array<std::uint8_t, 16> pin{};
  auto Fields() { return std::tie(addr, pinLength, pin); }
};
using PinCodeRequestNegativeReply = AddrOnly<op::kPinCodeRequestNegativeReply>;

using ChangeConnectionPacketType = HandleValue<op::kChangeConnectionPacketType, std::uint16_t>;
using AuthenticationRequested = HandleOnly<op::kAuthenticationRequested>;
using SetConnectionEncryption = HandleValue<op::kSetConnectionEncryption, std::uint8_t>;

// Holds the paging parameters of CreateConnection without the packet types and the role switch,
// because the name can be fetched without an ACL link of the host's own.
struct RemoteNameRequest {
  static constexpr std::uint16_t kOpcode = op::kRemoteNameRequest;
  BdAddr addr;
  std::uint8_t pageScanRepetitionMode = 0x01;
  std::uint8_t reserved = 0;
  std::uint16_t clockOffset = 0;
  auto Fields() { return std::tie(addr, pageScanRepetitionMode, reserved, clockOffset); }
};
using RemoteNameRequestCancel = AddrOnly<op::kRemoteNameRequestCancel>;
using ReadRemoteSupportedFeatures = HandleOnly<op::kReadRemoteSupportedFeatures>;
using ReadRemoteExtendedFeatures = HandleValue<op::kReadRemoteExtendedFeatures, std::uint8_t>;  // value: page
using ReadRemoteVersionInformation = HandleOnly<op::kReadRemoteVersionInformation>;
using ReadClockOffset = HandleOnly<op::kReadClockOffset>;

// Adds a voice link to an existing ACL link, hence the handle. Takes 17 parameter bytes: 2 + 4 + 4
// + 2 + 2 + 1 + 2.
struct SetupSynchronousConnection {
  static constexpr std::uint16_t kOpcode = op::kSetupSynchronousConnection;
  std::uint16_t handle = 0;  // the ACL link's
  // Bytes per second: 8000 * 8 gives 64 kbit/s in each direction.
  std::uint32_t transmitBandwidth = 8000;
  std::uint32_t receiveBandwidth = 8000;
  std::uint16_t maxLatency = 0xFFFF;
  std::uint16_t voiceSetting = 0x0060;
  std::uint8_t retransmissionEffort = 0xFF;
  // The six bits give 0x003F, so both the SCO (HV) and the eSCO (EV) types are offered.
  std::uint16_t packetType = kSyncHv1 | kSyncHv2 | kSyncHv3 | kSyncEv3 | kSyncEv4 | kSyncEv5;
  auto Fields() {
    return std::tie(handle, transmitBandwidth, receiveBandwidth, maxLatency, voiceSetting, retransmissionEffort,
                    packetType);
  }
};

// The answering side's counterpart of SetupSynchronousConnection. It names the peer by address, as
// the request event does, so it is four bytes longer: 21. The defaults match those of the setup
// command, so two default-built ends ask for the same thing.
struct AcceptSynchronousConnectionRequest {
  static constexpr std::uint16_t kOpcode = op::kAcceptSynchronousConnectionRequest;
  BdAddr addr;
  std::uint32_t transmitBandwidth = 8000;
  std::uint32_t receiveBandwidth = 8000;
  std::uint16_t maxLatency = 0xFFFF;
  std::uint16_t contentFormat = 0x0060;
  std::uint8_t retransmissionEffort = 0xFF;
  std::uint16_t packetType = kSyncHv1 | kSyncHv2 | kSyncHv3 | kSyncEv3 | kSyncEv4 | kSyncEv5;
  auto Fields() {
    return std::tie(addr, transmitBandwidth, receiveBandwidth, maxLatency, contentFormat, retransmissionEffort,
                    packetType);
  }
};

// Same parameters as RejectConnectionRequest but another opcode, 0x042A against 0x040A. The two
// are separate types and cannot be mixed up by accident.
struct RejectSynchronousConnectionRequest {
  static constexpr std::uint16_t kOpcode = op::kRejectSynchronousConnectionRequest;
  BdAddr addr;
  std::uint8_t reason = status::kRejectedLimitedResources;
  auto Fields() { return std::tie(addr, reason); }
};

// Link policy.
struct HoldMode {
  static constexpr std::uint16_t kOpcode = op::kHoldMode;
  std::uint16_t handle = 0;
  // The maximum comes before the minimum, here and in the sniff and park commands. Both are 16-bit
  // numbers, so swapping them compiles without a warning. The zeros are placeholders; the caller
  // supplies the interval in slots.
  std::uint16_t maxInterval = 0;
  std::uint16_t minInterval = 0;
  auto Fields() { return std::tie(handle, maxInterval, minInterval); }
};

struct SniffMode {
  static constexpr std::uint16_t kOpcode = op::kSniffMode;
  std::uint16_t handle = 0;
  // In slots of 0.625 ms: 0x0800 is 2048 slots or 1280 ms, and the minimum 0x0400 is 1024 slots or
  // 640 ms.
  std::uint16_t maxInterval = 0x0800;
  std::uint16_t minInterval = 0x0400;
  std::uint16_t attempt = 4;
  std::uint16_t timeout = 1;
  auto Fields() { return std::tie(handle, maxInterval, minInterval, attempt, timeout); }
};
using ExitSniffMode = HandleOnly<op::kExitSniffMode>;

// The beacon intervals use the same slots and the same maximum-first order as SniffMode, with the
// same default values.
struct ParkState {
  static constexpr std::uint16_t kOpcode = op::kParkState;
  std::uint16_t handle = 0;
  std::uint16_t beaconMaxInterval = 0x0800;
  std::uint16_t beaconMinInterval = 0x0400;
  auto Fields() { return std::tie(handle, beaconMaxInterval, beaconMinInterval); }
};
using ExitParkState = HandleOnly<op::kExitParkState>;
using RoleDiscovery = HandleOnly<op::kRoleDiscovery>;

// Names the peer by address although the link has a handle. The default asks to become master, the
// opposite of the default in AcceptConnectionRequest.
struct SwitchRole {
  static constexpr std::uint16_t kOpcode = op::kSwitchRole;
  BdAddr addr;
  std::uint8_t role = kRoleMaster;
  auto Fields() { return std::tie(addr, role); }
};
using ReadLinkPolicySettings = HandleOnly<op::kReadLinkPolicySettings>;
using WriteLinkPolicySettings = HandleValue<op::kWriteLinkPolicySettings, std::uint16_t>;
using ReadDefaultLinkPolicySettings = Plain<op::kReadDefaultLinkPolicySettings>;
using WriteDefaultLinkPolicySettings = Value<op::kWriteDefaultLinkPolicySettings, std::uint16_t>;

// Controller and baseband.
using SetEventMask = Value<op::kSetEventMask, std::uint64_t>;
using Reset = Plain<op::kReset>;

// Set Event Filter: the condition's form depends on the filter type and condition type, so the
// condition stays raw here and the receiver reads it by those two.
struct SetEventFilter {
  static constexpr std::uint16_t kOpcode = op::kSetEventFilter;
  std::uint8_t filterType = 0;
  // Has to stay the last field, because raw bytes carry no length of their own. Accepting all
  // connections with a role switch gives the parameters 02 00 03: the filter type, then a
  // condition of kConditionAll and kAutoAcceptWithRoleSwitch.
  Rest condition;
  auto Fields() { return std::tie(filterType, condition); }
};
// Values of filterType. Clearing takes no condition, so the condition stays empty.
inline constexpr std::uint8_t kFilterClear = 0x00;
inline constexpr std::uint8_t kFilterInquiryResult = 0x01;
inline constexpr std::uint8_t kFilterConnectionSetup = 0x02;
// First byte of a condition. These values overlap with the filter types above (0x01 and 0x02 occur
// in both), so a mix-up still makes a valid-looking packet.
inline constexpr std::uint8_t kConditionAll = 0x00;
inline constexpr std::uint8_t kConditionClass = 0x01;
inline constexpr std::uint8_t kConditionAddr = 0x02;
// Last byte of a connection-setup condition, after the class or address if the condition type
// calls for one. The numbering starts at 1, so a zero byte is not "off".
inline constexpr std::uint8_t kAutoAcceptOff = 0x01;
inline constexpr std::uint8_t kAutoAccept = 0x02;
inline constexpr std::uint8_t kAutoAcceptWithRoleSwitch = 0x03;

using Flush = HandleOnly<op::kFlush>;
using ReadPinType = Plain<op::kReadPinType>;
using WritePinType = Value<op::kWritePinType, std::uint8_t>;

struct ReadStoredLinkKey {
  static constexpr std::uint16_t kOpcode = op::kReadStoredLinkKey;
  BdAddr addr;
  // 0 asks for the key of addr alone, 1 for all stored keys, in which case addr does not matter.
  std::uint8_t readAll = 0;
  auto Fields() { return std::tie(addr, readAll); }
};

// One entry of a list and not a command, so it has no opcode. It takes 22 bytes, 6 for the address
// and 16 for the key.
struct StoredKey {
  BdAddr addr;
  LinkKey key{};
  auto Fields() { return std::tie(addr, key); }
};

struct WriteStoredLinkKey {
  static constexpr std::uint16_t kOpcode = op::kWriteStoredLinkKey;
  // Sent as a count byte followed by the entries. The command's length field is one byte, so at
  // most 11 keys fit: 1 + 11 * 22 = 243, while 12 would need 265.
  std::vector<StoredKey> keys;
  auto Fields() { return std::tie(keys); }
};

struct DeleteStoredLinkKey {
  static constexpr std::uint16_t kOpcode = op::kDeleteStoredLinkKey;
  BdAddr addr;
  // Works like readAll: 0 deletes the key of addr, 1 deletes all of them.
  std::uint8_t deleteAll = 0;
  auto Fields() { return std::tie(addr, deleteAll); }
};

using WriteLocalName = Value<op::kWriteLocalName, LocalName>;
using ReadLocalName = Plain<op::kReadLocalName>;
using ReadConnectionAcceptTimeout = Plain<op::kReadConnectionAcceptTimeout>;
using WriteConnectionAcceptTimeout = Value<op::kWriteConnectionAcceptTimeout, std::uint16_t>;
using ReadPageTimeout = Plain<op::kReadPageTimeout>;
using WritePageTimeout = Value<op::kWritePageTimeout, std::uint16_t>;
using ReadScanEnable = Plain<op::kReadScanEnable>;
using WriteScanEnable = Value<op::kWriteScanEnable, std::uint8_t>;

// Shared by page scan and inquiry scan, which differ in the opcode only.
template <std::uint16_t Op>
struct ScanActivity {
  static constexpr std::uint16_t kOpcode = Op;
  // In slots of 0.625 ms: the radio listens for 0x0012 = 18 slots (11.25 ms) out of each 0x0800 =
  // 2048 slots (1.28 s). The window must not exceed the interval.
  std::uint16_t interval = 0x0800;
  std::uint16_t window = 0x0012;
  auto Fields() { return std::tie(interval, window); }
};
using WritePageScanActivity = ScanActivity<op::kWritePageScanActivity>;
using WriteInquiryScanActivity = ScanActivity<op::kWriteInquiryScanActivity>;
using WriteAuthenticationEnable = Value<op::kWriteAuthenticationEnable, std::uint8_t>;
using WriteEncryptionMode = Value<op::kWriteEncryptionMode, std::uint8_t>;
using ReadClassOfDevice = Plain<op::kReadClassOfDevice>;
using WriteClassOfDevice = Value<op::kWriteClassOfDevice, ClassOfDevice>;
using WriteVoiceSetting = Value<op::kWriteVoiceSetting, std::uint16_t>;
using ReadAutomaticFlushTimeout = HandleOnly<op::kReadAutomaticFlushTimeout>;
using WriteAutomaticFlushTimeout = HandleValue<op::kWriteAutomaticFlushTimeout, std::uint16_t>;
using ReadTransmitPowerLevel = HandleValue<op::kReadTransmitPowerLevel, std::uint8_t>;  // value: type
using WriteSynchronousFlowControlEnable = Value<op::kWriteSynchronousFlowControlEnable, std::uint8_t>;
using SetControllerToHostFlowControl = Value<op::kSetControllerToHostFlowControl, std::uint8_t>;

// Both lengths come before both counts, and scoLength alone is a single byte, so the parameters
// take 2 + 1 + 2 + 2 = 7 bytes.
struct HostBufferSize {
  static constexpr std::uint16_t kOpcode = op::kHostBufferSize;
  std::uint16_t aclLength = 0;
  std::uint8_t scoLength = 0;
  std::uint16_t aclCount = 0;
  std::uint16_t scoCount = 0;
  auto Fields() { return std::tie(aclLength, scoLength, aclCount, scoCount); }
};

// A list entry of four bytes without an opcode of its own: how many packets were completed on that
// handle.
struct HandleCount {
  std::uint16_t handle = 0;
  std::uint16_t count = 0;
  auto Fields() { return std::tie(handle, count); }
  // Lets whole vectors of entries be compared with ==, handle and count both having to match.
  friend bool operator==(const HandleCount&, const HandleCount&) = default;
};

struct HostNumberOfCompletedPackets {
  static constexpr std::uint16_t kOpcode = op::kHostNumberOfCompletedPackets;
  // A count byte, then four bytes per entry. The count must agree with the bytes that follow: a
  // count of 2 with one entry behind it fails to decode.
  std::vector<HandleCount> entries;
  auto Fields() { return std::tie(entries); }
};

using ReadLinkSupervisionTimeout = HandleOnly<op::kReadLinkSupervisionTimeout>;
using WriteLinkSupervisionTimeout = HandleValue<op::kWriteLinkSupervisionTimeout, std::uint16_t>;

struct WriteCurrentIacLap {
  static constexpr std::uint16_t kOpcode = op::kWriteCurrentIacLap;
  // A count byte, then three bytes per code. General and limited together are sent as 02 33 8B 9E
  // 00 8B 9E.
  std::vector<Uint24> laps;
  auto Fields() { return std::tie(laps); }
};
using WriteInquiryScanType = Value<op::kWriteInquiryScanType, std::uint8_t>;
using WriteInquiryMode = Value<op::kWriteInquiryMode, std::uint8_t>;
using WritePageScanType = Value<op::kWritePageScanType, std::uint8_t>;

// Informational and status parameters.
using ReadLocalVersionInformation = Plain<op::kReadLocalVersionInformation>;
using ReadLocalSupportedCommands = Plain<op::kReadLocalSupportedCommands>;
using ReadLocalSupportedFeatures = Plain<op::kReadLocalSupportedFeatures>;
using ReadLocalExtendedFeatures = Value<op::kReadLocalExtendedFeatures, std::uint8_t>;  // value: page
using ReadBufferSize = Plain<op::kReadBufferSize>;
using ReadBdAddr = Plain<op::kReadBdAddr>;
using ReadRssi = HandleOnly<op::kReadRssi>;
using ReadLinkQuality = HandleOnly<op::kReadLinkQuality>;
using ReadFailedContactCounter = HandleOnly<op::kReadFailedContactCounter>;
using ResetFailedContactCounter = HandleOnly<op::kResetFailedContactCounter>;

using VendorWriteBdAddr = AddrOnly<op::kVendorWriteBdAddr>;

}  // namespace platform::hci::cmd
