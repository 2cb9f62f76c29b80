// The request codes and block layouts that the stack driver KESTRA and the serial and USB
// transport drivers take: one home for both sides (the drivers here, the stack server's lower
// edge). Every block is little-endian with its fields packed; the offsets below are byte offsets.
#pragma once

#include <cstdint>

#include "platform/kernel/device_control.h"

namespace platform::radio::drivers {

inline constexpr DWORD kKestraDeviceType = 0x2A;
// The device type of the version request's second try.
inline constexpr DWORD kKestraLegacyDeviceType = 0xEC54;
inline constexpr DWORD kTransportDeviceType = 0x22;

constexpr DWORD KestraCode(DWORD function) {
  return CTL_CODE(kKestraDeviceType, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
constexpr DWORD TransportCode(DWORD function) {
  return CTL_CODE(kTransportDeviceType, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

// Stack driver functions.
namespace kestra {
inline constexpr DWORD kHciCommandWithWait = 0x142;
inline constexpr DWORD kPowerState = 0x143;
inline constexpr DWORD kTraceRead = 0x175;
inline constexpr DWORD kTraceDisable = 0x176;
inline constexpr DWORD kTraceProtocolFlag = 0x177;
inline constexpr DWORD kVersion = 0x1FF;
inline constexpr DWORD kStart = 0x200;
inline constexpr DWORD kStop = 0x201;
inline constexpr DWORD kReset = 0x202;
inline constexpr DWORD kDeviceState = 0x204;
inline constexpr DWORD kEventRead = 0x205;
inline constexpr DWORD kRegister = 0x210;
inline constexpr DWORD kDeregister = 0x211;
inline constexpr DWORD kSetReadMask = 0x212;
inline constexpr DWORD kRemoteNameActive = 0x213;
inline constexpr DWORD kStartInquiry = 0x214;
inline constexpr DWORD kCancelInquiry = 0x215;
inline constexpr DWORD kUnpair = 0x223;
inline constexpr DWORD kDeviceFilters = 0x225;
inline constexpr DWORD kBond = 0x228;
inline constexpr DWORD kAuthorized = 0x229;
inline constexpr DWORD kPinReply = 0x22A;
inline constexpr DWORD kAddDevice = 0x22C;
inline constexpr DWORD kSecurityLevel = 0x22D;
inline constexpr DWORD kPinType = 0x22F;
inline constexpr DWORD kSecurityMode = 0x230;
inline constexpr DWORD kInquiryFilters = 0x233;
inline constexpr DWORD kTraceLevel = 0x234;
inline constexpr DWORD kSetClass = 0x235;
inline constexpr DWORD kSetName = 0x236;
inline constexpr DWORD kLocalVersion = 0x23E;
inline constexpr DWORD kRemoteVersion = 0x24A;
inline constexpr DWORD kDiscoverability = 0x250;
// Links, SCO and eSCO.
inline constexpr DWORD kReadRssi = 0x145;
inline constexpr DWORD kAclUp = 0x21D;
inline constexpr DWORD kAclCount = 0x21E;
inline constexpr DWORD kSniffMode = 0x220;
inline constexpr DWORD kCancelSniff = 0x221;
inline constexpr DWORD kCreateSco = 0x238;
inline constexpr DWORD kRemoveSco = 0x239;
inline constexpr DWORD kSwitchRole = 0x23F;
inline constexpr DWORD kReadScoAddr = 0x242;
inline constexpr DWORD kSupervisionTimeout = 0x248;
inline constexpr DWORD kReadAclMode = 0x253;
inline constexpr DWORD kCancelPark = 0x255;
inline constexpr DWORD kSetEscoMode = 0x25D;
inline constexpr DWORD kEscoConnResponse = 0x260;
inline constexpr DWORD kEscoRegEvents = 0x261;
inline constexpr DWORD kPacketTypes = 0x264;
// LAN access and PAN.
inline constexpr DWORD kLanConfigChanged = 0x1BA;
inline constexpr DWORD kLanStart = 0x1BB;
inline constexpr DWORD kLanStop = 0x1BC;
inline constexpr DWORD kPan = 0x403;
}  // namespace kestra

// Transport driver functions.
namespace transport {
inline constexpr DWORD kAddTarget = 0x700;
inline constexpr DWORD kDeleteTarget = 0x701;
inline constexpr std::uint32_t kTargetBlockSize = 18;
inline constexpr std::uint32_t kTargetHandleSize = 4;
// The radio's own message channel (transport_messages.h): a message written to the radio, and
// the timed read of its answers. The serial transports' blocks begin with the 32-bit transport
// id; the interface device's write is the message alone, its read the 32-bit time-out alone.
inline constexpr DWORD kInterfaceWriteMessage = 0x702;
inline constexpr DWORD kWriteMessage = 0x704;
inline constexpr DWORD kReadMessage = 0x70C;
// The identifier text and device name of the interface device (as ZYNUSB answers 0x8AB, 0x8AC).
inline constexpr DWORD kIdentifier = 0x709;
inline constexpr DWORD kDeviceName = 0x70A;
}  // namespace transport

// Stack driver functions of the SDP server and client.
namespace kestra {
inline constexpr DWORD kSdpAddProtocolLists = 0x17F;
inline constexpr DWORD kSdpStartSearch = 0x180;
inline constexpr DWORD kSdpCreateRecord = 0x181;
inline constexpr DWORD kSdpDeleteRecord = 0x182;
inline constexpr DWORD kSdpAddAttribute = 0x183;
inline constexpr DWORD kSdpAddSequence = 0x184;
inline constexpr DWORD kSdpAddUuidSequence = 0x185;
inline constexpr DWORD kSdpAddProtocolList = 0x186;
inline constexpr DWORD kSdpAddProfileDescriptor = 0x187;
inline constexpr DWORD kSdpAddLanguageBase = 0x188;
inline constexpr DWORD kSdpAddServiceClasses = 0x189;
inline constexpr DWORD kSdpTraceLevel = 0x18B;
inline constexpr DWORD kSdpReadRecord = 0x18C;
inline constexpr DWORD kSdpReadAttribute = 0x18D;
inline constexpr DWORD kSdpReleaseSearch = 0x18E;
inline constexpr DWORD kSdpWaitSearch = 0x18F;
}  // namespace kestra

// The SDP requests' blocks. Every answer is kSdpAnswerSize bytes with a 16-bit status first.
namespace sdp_block {
inline constexpr std::uint32_t kAnswerSize = 1020;
inline constexpr std::uint32_t kMaxAttributeLength = 496;
inline constexpr std::uint32_t kMaxListElements = 10;
inline constexpr std::uint32_t kSequenceValueSize = 255;
inline constexpr std::uint32_t kCreateRecordSize = 19;
inline constexpr std::uint32_t kAddSequenceSize = 2578;
inline constexpr std::uint32_t kUuidListSize = 28;        // add UUID sequence
inline constexpr std::uint32_t kServiceClassesSize = 26;
inline constexpr std::uint32_t kProtocolListSize = 66;
inline constexpr std::uint32_t kProtocolListsSize = 206;  // additional protocol lists
inline constexpr std::uint32_t kProfileDescriptorSize = 8;
inline constexpr std::uint32_t kLanguageBaseSize = 10;
inline constexpr std::uint32_t kProtocolElemSize = 6;     // UUID, parameter count, parameter
inline constexpr std::uint32_t kProtocolListElemSize = 20;  // count, 3 protocol elements
inline constexpr std::uint32_t kUuidSize = 18;            // length, 16 bytes
// Start search: database length (32), UUID count (16), attribute count (16), address, request
// flag (8), then the UUIDs and the attribute ids.
inline constexpr std::uint32_t kSearchHeadSize = 15;
// The fixed start-search form of drivers up to kFixedSearchVersion: database length, UUID count,
// 16 UUIDs, attribute count, 16 attribute ids, request flag, address.
inline constexpr std::uint32_t kFixedSearchSize = 335;
inline constexpr std::uint32_t kFixedSearchEntries = 16;
inline constexpr DWORD kFixedSearchVersion = 0x10314;
inline constexpr std::uint32_t kSearchSlots = 4;
// Answer fields.
inline constexpr std::uint32_t kCreatedHandle = 4;
inline constexpr std::uint32_t kSearchIndex = 2;
inline constexpr std::uint32_t kRecordCookie = 8;
inline constexpr std::uint32_t kFirstAttrCookie = 12;
inline constexpr std::uint32_t kNextAttrCookie = 12;
inline constexpr std::uint32_t kAttrId = 16;
inline constexpr std::uint32_t kAttrLenType = 18;
inline constexpr std::uint32_t kAttrValue = 20;
// Statuses.
inline constexpr std::uint16_t kStatusOk = 0;
inline constexpr std::uint16_t kStatusBadRecord = 1;
inline constexpr std::uint16_t kStatusBadRequest = 2;
inline constexpr std::uint16_t kStatusNoSlot = 3;
inline constexpr std::uint16_t kStatusBadPattern = 4;
inline constexpr std::uint16_t kStatusSearchFailed = 5;
inline constexpr std::uint16_t kStatusBadCookie = 6;
inline constexpr std::uint16_t kStatusPending = 0x1000;  // the wait: not finished yet, wait again
}  // namespace sdp_block

// Sizes of the fixed blocks.
inline constexpr std::uint32_t kResultBlockSize = 269;     // most device-manager answers
inline constexpr std::uint32_t kEventRecordSize = 367;     // one device-manager event
inline constexpr std::uint32_t kEventDataOffset = 8;
inline constexpr std::uint32_t kTraceReadSize = 1608;      // one protocol-trace read
inline constexpr std::uint32_t kInquiryBlockSize = 23;
inline constexpr std::uint32_t kInquiryResultSize = 14;   // event 6's data
inline constexpr std::uint32_t kPinReplyBlockSize = 32;
inline constexpr std::uint32_t kAuthorizedBlockSize = 15;
inline constexpr std::uint32_t kBondBlockSize = 31;
inline constexpr std::uint32_t kSecurityLevelBlockSize = 117;
inline constexpr std::uint32_t kAddDeviceBlockSize = 289;
inline constexpr std::uint32_t kPinTypeBlockSize = 18;
inline constexpr std::uint32_t kBdNameSize = 248;
inline constexpr std::uint32_t kPinSize = 16;
inline constexpr std::uint32_t kServiceNameSize = 100;
inline constexpr std::uint32_t kLinkKeySize = 16;
inline constexpr std::uint32_t kDiscoverabilityBlockSize = 16;
inline constexpr std::uint32_t kFilterEntrySize = 7;  // inquiry and device filter blocks, after a 32-bit count
// The HCI command request (kHciCommandWithWait): a head of 16-bit fields (reserved, data length,
// data offset from the head's end, packet type), then the command (opcode, parameter length,
// parameters). The answer: u16 event code, u16 length, then for Command Complete and Command
// Status the event's parameters, and for a vendor-specific event (0xFF) the event as the radio
// sent it after its code (parameter length byte, parameters).
inline constexpr std::uint32_t kHciCommandHeadSize = 8;
inline constexpr std::uint16_t kHciPacketCommand = 2;
inline constexpr std::uint16_t kHciPacketVendor = 3;
inline constexpr std::uint32_t kHciCommandAnswerSize = 272;
inline constexpr std::uint32_t kSniffBlockSize = 14;
inline constexpr std::uint32_t kPacketTypesBlockSize = 8;
inline constexpr std::uint32_t kSupervisionBlockSize = 8;
inline constexpr std::uint32_t kSwitchRoleBlockSize = 7;
inline constexpr std::uint32_t kCreateScoBlockSize = 12;
inline constexpr std::uint32_t kEscoBlockSize = 26;  // index, mode, parameters, response, deregister, no parameters
inline constexpr std::uint32_t kEscoParamsSize = 15;
inline constexpr std::uint32_t kLanBlockSize = 206;
inline constexpr std::uint32_t kPanBlockSize = 44;
inline constexpr std::uint32_t kPanStatsSize = 20;

// The read status of an event record: an event follows, or nothing to deliver (read again).
inline constexpr std::uint32_t kReadStatusEvent = 0;
inline constexpr std::uint32_t kReadStatusNothing = 0x1000;

// The highest application id the driver hands out.
inline constexpr std::uint32_t kMaxApplicationId = 48;

// Event codes of the device-manager channel.
namespace event {
inline constexpr std::uint32_t kRadioDetected = 1;
inline constexpr std::uint32_t kRadioRemoved = 2;
inline constexpr std::uint32_t kAclDatabase = 3;
inline constexpr std::uint32_t kInquiryDatabase = 4;
inline constexpr std::uint32_t kInquiryComplete = 5;
inline constexpr std::uint32_t kInquiryResult = 6;
inline constexpr std::uint32_t kRemoteName = 7;
inline constexpr std::uint32_t kAuthorizationRequest = 8;
inline constexpr std::uint32_t kPinRequest = 9;
inline constexpr std::uint32_t kLinkKey = 10;
inline constexpr std::uint32_t kAuthenticationComplete = 11;
inline constexpr std::uint32_t kSecurityEntry5 = 12;
inline constexpr std::uint32_t kRemoteDeviceInfo = 13;
inline constexpr std::uint32_t kScoUp = 14;
inline constexpr std::uint32_t kScoDown = 15;
inline constexpr std::uint32_t kScoIndication = 16;
inline constexpr std::uint32_t kLanUp = 17;
inline constexpr std::uint32_t kLanDown = 18;
inline constexpr std::uint32_t kSerialConnected = 19;
inline constexpr std::uint32_t kSerialDisconnected = 20;
inline constexpr std::uint32_t kHid = 21;
inline constexpr std::uint32_t kAv = 22;
inline constexpr std::uint32_t kGroupNetworkStatus = 23;
inline constexpr std::uint32_t kRadioEnabled = 25;
inline constexpr std::uint32_t kRadioDisabled = 26;
inline constexpr std::uint32_t kWizard = 27;
inline constexpr std::uint32_t kNoConsumer = 28;
inline constexpr std::uint32_t kEsco = 29;
inline constexpr std::uint32_t kVoiceDemand = 30;
inline constexpr std::uint32_t kScoVolume = 31;
inline constexpr std::uint32_t kSecurityEntry8 = 32;
inline constexpr std::uint32_t kSecurityEntry9 = 33;
inline constexpr std::uint32_t kSecurityEntry10 = 34;
}  // namespace event

// What an eSCO event (code 29) reports, in the byte after its SCO index.
namespace esco_event {
inline constexpr std::uint8_t kConnectionRequest = 2;  // address, class (3 bytes), link type follow
}  // namespace esco_event

// Offsets inside an event's data (after the 8-byte head) that several events share.
inline constexpr std::uint32_t kEvAddr = 0;
inline constexpr std::uint32_t kEvSecClass = 6;
inline constexpr std::uint32_t kEvSecName = 9;
inline constexpr std::uint32_t kEvSecExtra = 257;

}  // namespace platform::radio::drivers
