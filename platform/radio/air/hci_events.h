// Parameters of the HCI events that a controller sends (namespace evt), and the return parameters
// that Command Complete carries for each command (namespace ret). See hci_fields.h.
#pragma once

#include "platform/radio/air/hci_commands.h"

namespace platform::hci {

namespace evt {

// One byte on the wire. As in the other events, EventPacket writes kCode into the header and
// DecodeEvent compares it before decoding. The order inside std::tie is the wire order, so
// changing it changes the protocol.
struct InquiryComplete {
  static constexpr std::uint8_t kCode = ev::kInquiryComplete;
  std::uint8_t status = 0;
  auto Fields() { return std::tie(status); }
};

// A list entry, not an event, so it has no kCode. It takes 6 + 1 + 1 + 1 + 3 + 2 = 14 bytes; the
// reserved bytes must stay in Fields, or the class would be read from the wrong place.
struct InquiryResponse {
  BdAddr addr;
  std::uint8_t pageScanRepetitionMode = 0x01;
  std::uint8_t reserved1 = 0;
  std::uint8_t reserved2 = 0;
  ClassOfDevice classOfDevice;
  std::uint16_t clockOffset = 0;
  auto Fields() { return std::tie(addr, pageScanRepetitionMode, reserved1, reserved2, classOfDevice, clockOffset); }
};

struct InquiryResult {
  static constexpr std::uint8_t kCode = ev::kInquiryResult;
  // Event parameters end at 255 bytes, so 18 responses fit (1 + 18 * 14 = 253) and a 19th does
  // not.
  std::vector<InquiryResponse> responses;
  auto Fields() { return std::tie(responses); }
};

// Also 14 bytes: one reserved byte fewer than InquiryResponse makes room for rssi at the end. With
// equal lengths, the event code alone tells the two lists apart.
struct InquiryResponseWithRssi {
  BdAddr addr;
  std::uint8_t pageScanRepetitionMode = 0x01;
  std::uint8_t reserved = 0;
  ClassOfDevice classOfDevice;
  std::uint16_t clockOffset = 0;
  // Sent as its two's complement byte: -60 goes out as 0xC4.
  std::int8_t rssi = 0;
  auto Fields() { return std::tie(addr, pageScanRepetitionMode, reserved, classOfDevice, clockOffset, rssi); }
};

struct InquiryResultWithRssi {
  static constexpr std::uint8_t kCode = ev::kInquiryResultWithRssi;
  std::vector<InquiryResponseWithRssi> responses;
  auto Fields() { return std::tie(responses); }
};

// Eleven bytes whatever the status: DecodeFields wants the exact length, so a failed connection
// must still carry every field.
struct ConnectionComplete {
  static constexpr std::uint8_t kCode = ev::kConnectionComplete;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  BdAddr addr;
  std::uint8_t linkType = kLinkAcl;
  std::uint8_t encryption = 0;
  auto Fields() { return std::tie(status, handle, addr, linkType, encryption); }
};

// There is no handle yet; the address identifies the peer until ConnectionComplete supplies one.
struct ConnectionRequest {
  static constexpr std::uint8_t kCode = ev::kConnectionRequest;
  BdAddr addr;
  ClassOfDevice classOfDevice;
  std::uint8_t linkType = kLinkAcl;
  auto Fields() { return std::tie(addr, classOfDevice, linkType); }
};

// status tells whether the disconnection worked, reason why the link ended, so read status first.
struct DisconnectionComplete {
  static constexpr std::uint8_t kCode = ev::kDisconnectionComplete;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  std::uint8_t reason = 0;
  auto Fields() { return std::tie(status, handle, reason); }
};

// The code is a template argument, so each alias is its own type, and DecodeEvent can refuse an
// event that has the same three-byte layout but another code.
template <std::uint8_t Code>
struct StatusHandle {
  static constexpr std::uint8_t kCode = Code;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  auto Fields() { return std::tie(status, handle); }
};
using AuthenticationComplete = StatusHandle<ev::kAuthenticationComplete>;

// 1 + 6 + 248 = 255 bytes, exactly what an event can hold, even when the name is short or empty.
// There is no room for another field.
struct RemoteNameRequestComplete {
  static constexpr std::uint8_t kCode = ev::kRemoteNameRequestComplete;
  std::uint8_t status = 0;
  BdAddr addr;
  LocalName name;
  auto Fields() { return std::tie(status, addr, name); }
};

// T sets the width of the last field and with it the one length accepted: 4 bytes for
// std::uint8_t, 5 for std::uint16_t, 11 for Features.
template <std::uint8_t Code, class T>
struct StatusHandleValue {
  static constexpr std::uint8_t kCode = Code;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  // The braces zero the value even when T is an array, whose bytes would otherwise start out
  // indeterminate.
  T value{};
  auto Fields() { return std::tie(status, handle, value); }
};
using EncryptionChange = StatusHandleValue<ev::kEncryptionChange, std::uint8_t>;
using ReadRemoteSupportedFeaturesComplete = StatusHandleValue<ev::kReadRemoteSupportedFeaturesComplete, Features>;
using ReadClockOffsetComplete = StatusHandleValue<ev::kReadClockOffsetComplete, std::uint16_t>;
using ConnectionPacketTypeChanged = StatusHandleValue<ev::kConnectionPacketTypeChanged, std::uint16_t>;

// Fields are coded one by one, so padding between the members never reaches the wire: 1 + 2 + 1 +
// 2 + 2 = 8 bytes.
struct ReadRemoteVersionInformationComplete {
  static constexpr std::uint8_t kCode = ev::kReadRemoteVersionInformationComplete;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  std::uint8_t version = 0;
  std::uint16_t manufacturer = 0;
  std::uint16_t subversion = 0;
  auto Fields() { return std::tie(status, handle, version, manufacturer, subversion); }
};

// page names the feature page held here and maxPage the last one the remote device has, so reading
// them all takes one request per page.
struct ReadRemoteExtendedFeaturesComplete {
  static constexpr std::uint8_t kCode = ev::kReadRemoteExtendedFeaturesComplete;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  std::uint8_t page = 0;
  std::uint8_t maxPage = 0;
  Features features{};
  auto Fields() { return std::tie(status, handle, page, maxPage, features); }
};

struct CommandComplete {
  static constexpr std::uint8_t kCode = ev::kCommandComplete;
  std::uint8_t numCommandPackets = 1;
  std::uint16_t opcode = 0;
  // Takes whatever is left, so it must stay last in Fields. Three bytes precede it, which leaves
  // 252 for the return parameters. DecodeReturn decodes these bytes in a second step.
  Rest returnParameters;
  auto Fields() { return std::tie(numCommandPackets, opcode, returnParameters); }
};

// status comes first here, while CommandComplete starts with numCommandPackets.
struct CommandStatus {
  static constexpr std::uint8_t kCode = ev::kCommandStatus;
  std::uint8_t status = 0;
  std::uint8_t numCommandPackets = 1;
  std::uint16_t opcode = 0;
  auto Fields() { return std::tie(status, numCommandPackets, opcode); }
};

struct HardwareError {
  static constexpr std::uint8_t kCode = ev::kHardwareError;
  std::uint8_t hardwareCode = 0;
  auto Fields() { return std::tie(hardwareCode); }
};

struct RoleChange {
  static constexpr std::uint8_t kCode = ev::kRoleChange;
  std::uint8_t status = 0;
  BdAddr addr;
  std::uint8_t role = 0;
  auto Fields() { return std::tie(status, addr, role); }
};

// One event can report on several links; an empty list is the single byte 0.
struct NumberOfCompletedPackets {
  static constexpr std::uint8_t kCode = ev::kNumberOfCompletedPackets;
  std::vector<cmd::HandleCount> entries;
  auto Fields() { return std::tie(entries); }
};

struct ModeChange {
  static constexpr std::uint8_t kCode = ev::kModeChange;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  std::uint8_t mode = 0;
  std::uint16_t interval = 0;
  auto Fields() { return std::tie(status, handle, mode, interval); }
};

struct ReturnLinkKeys {
  static constexpr std::uint8_t kCode = ev::kReturnLinkKeys;
  std::vector<cmd::StoredKey> keys;
  auto Fields() { return std::tie(keys); }
};

// The aliases share one layout, the address alone, and differ in the code that DecodeEvent checks.
template <std::uint8_t Code>
struct AddrOnly {
  static constexpr std::uint8_t kCode = Code;
  BdAddr addr;
  auto Fields() { return std::tie(addr); }
};
using PinCodeRequest = AddrOnly<ev::kPinCodeRequest>;
using LinkKeyRequest = AddrOnly<ev::kLinkKeyRequest>;

struct LinkKeyNotification {
  static constexpr std::uint8_t kCode = ev::kLinkKeyNotification;
  BdAddr addr;
  // Written in array order, unlike the address before it, which the codec turns.
  LinkKey key{};
  std::uint8_t keyType = kKeyCombination;
  auto Fields() { return std::tie(addr, key, keyType); }
};

struct DataBufferOverflow {
  static constexpr std::uint8_t kCode = ev::kDataBufferOverflow;
  std::uint8_t linkType = kLinkAcl;
  auto Fields() { return std::tie(linkType); }
};

// 17 bytes in all. linkType starts as kLinkEsco, not kLinkAcl as in ConnectionComplete.
struct SynchronousConnectionComplete {
  static constexpr std::uint8_t kCode = ev::kSynchronousConnectionComplete;
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  BdAddr addr;
  std::uint8_t linkType = kLinkEsco;
  std::uint8_t transmissionInterval = 0;
  std::uint8_t retransmissionWindow = 0;
  std::uint16_t rxPacketLength = 0;
  std::uint16_t txPacketLength = 0;
  std::uint8_t airMode = kAirModeCvsd;
  auto Fields() {
    return std::tie(status, handle, addr, linkType, transmissionInterval, retransmissionWindow, rxPacketLength,
                    txPacketLength, airMode);
  }
};

}  // namespace evt

namespace ret {

// Return structs carry no code: they travel inside CommandComplete, and the caller of DecodeReturn
// pairs the type with the opcode. A wrong pairing of equal length is not noticed.
struct Status {
  std::uint8_t status = 0;
  auto Fields() { return std::tie(status); }
};

// Both fields must be present: a reply of a lone status byte fails the exact-length check and
// DecodeReturn gives nothing.
template <class T>
struct StatusValue {
  std::uint8_t status = 0;
  T value{};
  auto Fields() { return std::tie(status, value); }
};
using StatusAddr = StatusValue<BdAddr>;
using StatusHandle = StatusValue<std::uint16_t>;

// Same layout as evt::StatusHandleValue, but without a kCode it cannot be given to DecodeEvent.
template <class T>
struct StatusHandleValue {
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  T value{};
  auto Fields() { return std::tie(status, handle, value); }
};

struct LocalVersion {
  std::uint8_t status = 0;
  std::uint8_t hciVersion = 0;
  std::uint16_t hciRevision = 0;
  std::uint8_t lmpVersion = 0;
  std::uint16_t manufacturer = 0;
  std::uint16_t lmpSubversion = 0;
  auto Fields() { return std::tie(status, hciVersion, hciRevision, lmpVersion, manufacturer, lmpSubversion); }
};

using SupportedCommands = StatusValue<std::array<std::uint8_t, 64>>;

struct ExtendedFeatures {
  std::uint8_t status = 0;
  std::uint8_t page = 0;
  std::uint8_t maxPage = 0;
  Features features{};
  auto Fields() { return std::tie(status, page, maxPage, features); }
};

// scoLength is one byte and aclLength two, as are the length fields in the SCO and ACL packet
// headers.
struct BufferSize {
  std::uint8_t status = 0;
  std::uint16_t aclLength = 0;
  std::uint8_t scoLength = 0;
  std::uint16_t aclCount = 0;
  std::uint16_t scoCount = 0;
  auto Fields() { return std::tie(status, aclLength, scoLength, aclCount, scoCount); }
};

struct ScanActivity {
  std::uint8_t status = 0;
  std::uint16_t interval = 0;
  std::uint16_t window = 0;
  auto Fields() { return std::tie(status, interval, window); }
};

// Five bytes, the same layout as ScanActivity, so the length check cannot tell the two apart.
struct StoredLinkKeys {
  std::uint8_t status = 0;
  std::uint16_t maxKeys = 0;
  std::uint16_t numKeys = 0;
  auto Fields() { return std::tie(status, maxKeys, numKeys); }
};

// Two codes give 1 + 1 + 2 * 3 = 8 bytes: status, count, then three bytes each.
struct CurrentIacLap {
  std::uint8_t status = 0;
  std::vector<Uint24> laps;
  auto Fields() { return std::tie(status, laps); }
};

}  // namespace ret

}  // namespace platform::hci
