// Numbers of the HCI wire format: H4 packet types, command opcodes, event codes, status codes and
// the small enumerations that travel in parameters. Shared by the controller emulator and by the
// host stack that speaks to it.
#pragma once

#include <cstdint>

namespace platform::hci {

// The first byte of every packet on an H4 (UART) transport.
enum class PacketType : std::uint8_t { Command = 0x01, Acl = 0x02, Sco = 0x03, Event = 0x04 };

// Packs the group into the upper 6 bits and the command number into the lower 10. Group 0x03 with
// command 0x001A gives 0x0C00 | 0x001A = 0x0C1A. The mask keeps an oversized command number from
// spilling into the group; a group above 0x3F would lose its top bits in the cast.
constexpr std::uint16_t MakeOpcode(std::uint8_t ogf, std::uint16_t ocf) {
  // The shift promotes to int, so the cast is needed to get back to 16 bits. The vendor group
  // still fits: 0x3F << 10 is 0xFC00.
  return static_cast<std::uint16_t>((ogf << 10) | (ocf & 0x03FF));
}
// The inverse for the group part: 0x0C1A >> 10 gives 0x03. The result is at most 0x3F, so it
// always fits the byte.
constexpr std::uint8_t OpcodeGroup(std::uint16_t opcode) { return static_cast<std::uint8_t>(opcode >> 10); }

namespace op {
// Link control.
inline constexpr std::uint16_t kInquiry = MakeOpcode(0x01, 0x0001);
inline constexpr std::uint16_t kInquiryCancel = MakeOpcode(0x01, 0x0002);
// The command numbers jump from 2 to 5 here and have gaps further on. They are fixed by the HCI
// standard, so they must not be renumbered to close the gaps.
inline constexpr std::uint16_t kCreateConnection = MakeOpcode(0x01, 0x0005);
inline constexpr std::uint16_t kDisconnect = MakeOpcode(0x01, 0x0006);
inline constexpr std::uint16_t kAddScoConnection = MakeOpcode(0x01, 0x0007);
// Addresses the attempt by peer address, because a handle is only learned from the Connection
// Complete event.
inline constexpr std::uint16_t kCreateConnectionCancel = MakeOpcode(0x01, 0x0008);
inline constexpr std::uint16_t kAcceptConnectionRequest = MakeOpcode(0x01, 0x0009);
inline constexpr std::uint16_t kRejectConnectionRequest = MakeOpcode(0x01, 0x000A);
// This and the next three are answers to events: the link key pair to ev::kLinkKeyRequest, the PIN
// pair to ev::kPinCodeRequest. The host sends either the reply or the negative reply, and pairing
// waits until one of them arrives.
inline constexpr std::uint16_t kLinkKeyRequestReply = MakeOpcode(0x01, 0x000B);
inline constexpr std::uint16_t kLinkKeyRequestNegativeReply = MakeOpcode(0x01, 0x000C);
inline constexpr std::uint16_t kPinCodeRequestReply = MakeOpcode(0x01, 0x000D);
inline constexpr std::uint16_t kPinCodeRequestNegativeReply = MakeOpcode(0x01, 0x000E);
inline constexpr std::uint16_t kChangeConnectionPacketType = MakeOpcode(0x01, 0x000F);
inline constexpr std::uint16_t kAuthenticationRequested = MakeOpcode(0x01, 0x0011);
inline constexpr std::uint16_t kSetConnectionEncryption = MakeOpcode(0x01, 0x0013);
inline constexpr std::uint16_t kRemoteNameRequest = MakeOpcode(0x01, 0x0019);
inline constexpr std::uint16_t kRemoteNameRequestCancel = MakeOpcode(0x01, 0x001A);
inline constexpr std::uint16_t kReadRemoteSupportedFeatures = MakeOpcode(0x01, 0x001B);
inline constexpr std::uint16_t kReadRemoteExtendedFeatures = MakeOpcode(0x01, 0x001C);
inline constexpr std::uint16_t kReadRemoteVersionInformation = MakeOpcode(0x01, 0x001D);
inline constexpr std::uint16_t kReadClockOffset = MakeOpcode(0x01, 0x001F);
// Newer counterpart of kAddScoConnection. The two use different packet type bits, kSync... here
// and kSco... there.
inline constexpr std::uint16_t kSetupSynchronousConnection = MakeOpcode(0x01, 0x0028);
// Answers a Connection Request whose link type is synchronous; an ACL request is answered with
// kAcceptConnectionRequest.
inline constexpr std::uint16_t kAcceptSynchronousConnectionRequest = MakeOpcode(0x01, 0x0029);
inline constexpr std::uint16_t kRejectSynchronousConnectionRequest = MakeOpcode(0x01, 0x002A);
// Link policy.
inline constexpr std::uint16_t kHoldMode = MakeOpcode(0x02, 0x0001);
// Group 0x02 starts its own numbering, so this is 0x0803 and does not clash with the commands of
// the same number in other groups, such as kReset at 0x0C03.
inline constexpr std::uint16_t kSniffMode = MakeOpcode(0x02, 0x0003);
inline constexpr std::uint16_t kExitSniffMode = MakeOpcode(0x02, 0x0004);
inline constexpr std::uint16_t kParkState = MakeOpcode(0x02, 0x0005);
inline constexpr std::uint16_t kExitParkState = MakeOpcode(0x02, 0x0006);
inline constexpr std::uint16_t kRoleDiscovery = MakeOpcode(0x02, 0x0009);
inline constexpr std::uint16_t kSwitchRole = MakeOpcode(0x02, 0x000B);
inline constexpr std::uint16_t kReadLinkPolicySettings = MakeOpcode(0x02, 0x000C);
inline constexpr std::uint16_t kWriteLinkPolicySettings = MakeOpcode(0x02, 0x000D);
// The default settings apply to links made later; the pair above works on one existing link and
// takes its handle.
inline constexpr std::uint16_t kReadDefaultLinkPolicySettings = MakeOpcode(0x02, 0x000E);
inline constexpr std::uint16_t kWriteDefaultLinkPolicySettings = MakeOpcode(0x02, 0x000F);
// Controller and baseband.
inline constexpr std::uint16_t kSetEventMask = MakeOpcode(0x03, 0x0001);
// 0x0C03, which appears in the packet as 03 0C because opcodes travel low byte first.
inline constexpr std::uint16_t kReset = MakeOpcode(0x03, 0x0003);
inline constexpr std::uint16_t kSetEventFilter = MakeOpcode(0x03, 0x0005);
inline constexpr std::uint16_t kFlush = MakeOpcode(0x03, 0x0008);
inline constexpr std::uint16_t kReadPinType = MakeOpcode(0x03, 0x0009);
inline constexpr std::uint16_t kWritePinType = MakeOpcode(0x03, 0x000A);
inline constexpr std::uint16_t kReadStoredLinkKey = MakeOpcode(0x03, 0x000D);
inline constexpr std::uint16_t kWriteStoredLinkKey = MakeOpcode(0x03, 0x0011);
inline constexpr std::uint16_t kDeleteStoredLinkKey = MakeOpcode(0x03, 0x0012);
// The write opcode comes before the read one for the name, while the settings after it have the
// read first. The order of a pair therefore cannot be used to work out one opcode from the other.
inline constexpr std::uint16_t kWriteLocalName = MakeOpcode(0x03, 0x0013);
inline constexpr std::uint16_t kReadLocalName = MakeOpcode(0x03, 0x0014);
inline constexpr std::uint16_t kReadConnectionAcceptTimeout = MakeOpcode(0x03, 0x0015);
inline constexpr std::uint16_t kWriteConnectionAcceptTimeout = MakeOpcode(0x03, 0x0016);
inline constexpr std::uint16_t kReadPageTimeout = MakeOpcode(0x03, 0x0017);
inline constexpr std::uint16_t kWritePageTimeout = MakeOpcode(0x03, 0x0018);
inline constexpr std::uint16_t kReadScanEnable = MakeOpcode(0x03, 0x0019);
// 0x0C1A, sent as 1A 0C. Its one parameter combines the kScanInquiry and kScanPage bits.
inline constexpr std::uint16_t kWriteScanEnable = MakeOpcode(0x03, 0x001A);
inline constexpr std::uint16_t kReadPageScanActivity = MakeOpcode(0x03, 0x001B);
inline constexpr std::uint16_t kWritePageScanActivity = MakeOpcode(0x03, 0x001C);
inline constexpr std::uint16_t kReadInquiryScanActivity = MakeOpcode(0x03, 0x001D);
inline constexpr std::uint16_t kWriteInquiryScanActivity = MakeOpcode(0x03, 0x001E);
inline constexpr std::uint16_t kReadAuthenticationEnable = MakeOpcode(0x03, 0x001F);
inline constexpr std::uint16_t kWriteAuthenticationEnable = MakeOpcode(0x03, 0x0020);
inline constexpr std::uint16_t kReadEncryptionMode = MakeOpcode(0x03, 0x0021);
inline constexpr std::uint16_t kWriteEncryptionMode = MakeOpcode(0x03, 0x0022);
inline constexpr std::uint16_t kReadClassOfDevice = MakeOpcode(0x03, 0x0023);
inline constexpr std::uint16_t kWriteClassOfDevice = MakeOpcode(0x03, 0x0024);
inline constexpr std::uint16_t kReadVoiceSetting = MakeOpcode(0x03, 0x0025);
inline constexpr std::uint16_t kWriteVoiceSetting = MakeOpcode(0x03, 0x0026);
inline constexpr std::uint16_t kReadAutomaticFlushTimeout = MakeOpcode(0x03, 0x0027);
inline constexpr std::uint16_t kWriteAutomaticFlushTimeout = MakeOpcode(0x03, 0x0028);
inline constexpr std::uint16_t kReadTransmitPowerLevel = MakeOpcode(0x03, 0x002D);
inline constexpr std::uint16_t kReadSynchronousFlowControlEnable = MakeOpcode(0x03, 0x002E);
inline constexpr std::uint16_t kWriteSynchronousFlowControlEnable = MakeOpcode(0x03, 0x002F);
// Turns on flow control for data going to the host. It works together with the next two:
// kHostBufferSize states how much the host can hold, and kHostNumberOfCompletedPackets gives space
// back as packets are consumed.
inline constexpr std::uint16_t kSetControllerToHostFlowControl = MakeOpcode(0x03, 0x0031);
inline constexpr std::uint16_t kHostBufferSize = MakeOpcode(0x03, 0x0033);
inline constexpr std::uint16_t kHostNumberOfCompletedPackets = MakeOpcode(0x03, 0x0035);
// Takes a connection handle, as its write partner does, because the time-out belongs to one link
// and not to the controller as a whole.
inline constexpr std::uint16_t kReadLinkSupervisionTimeout = MakeOpcode(0x03, 0x0036);
inline constexpr std::uint16_t kWriteLinkSupervisionTimeout = MakeOpcode(0x03, 0x0037);
inline constexpr std::uint16_t kReadNumberOfSupportedIac = MakeOpcode(0x03, 0x0038);
inline constexpr std::uint16_t kReadCurrentIacLap = MakeOpcode(0x03, 0x0039);
// Sets the access codes that the radio answers to while inquiry scan is on, such as kGeneralIac
// and kLimitedIac.
inline constexpr std::uint16_t kWriteCurrentIacLap = MakeOpcode(0x03, 0x003A);
inline constexpr std::uint16_t kReadInquiryScanType = MakeOpcode(0x03, 0x0042);
inline constexpr std::uint16_t kWriteInquiryScanType = MakeOpcode(0x03, 0x0043);
inline constexpr std::uint16_t kReadInquiryMode = MakeOpcode(0x03, 0x0044);
// Chooses the form of inquiry results, and so whether a host sees ev::kInquiryResult or
// ev::kInquiryResultWithRssi.
inline constexpr std::uint16_t kWriteInquiryMode = MakeOpcode(0x03, 0x0045);
inline constexpr std::uint16_t kReadPageScanType = MakeOpcode(0x03, 0x0046);
inline constexpr std::uint16_t kWritePageScanType = MakeOpcode(0x03, 0x0047);
// Informational parameters.
inline constexpr std::uint16_t kReadLocalVersionInformation = MakeOpcode(0x04, 0x0001);
inline constexpr std::uint16_t kReadLocalSupportedCommands = MakeOpcode(0x04, 0x0002);
inline constexpr std::uint16_t kReadLocalSupportedFeatures = MakeOpcode(0x04, 0x0003);
inline constexpr std::uint16_t kReadLocalExtendedFeatures = MakeOpcode(0x04, 0x0004);
inline constexpr std::uint16_t kReadBufferSize = MakeOpcode(0x04, 0x0005);
inline constexpr std::uint16_t kReadBdAddr = MakeOpcode(0x04, 0x0009);
// Status parameters.
inline constexpr std::uint16_t kReadFailedContactCounter = MakeOpcode(0x05, 0x0001);
// Group 0x05 with command 2 gives 0x1402.
inline constexpr std::uint16_t kResetFailedContactCounter = MakeOpcode(0x05, 0x0002);
inline constexpr std::uint16_t kReadLinkQuality = MakeOpcode(0x05, 0x0003);
inline constexpr std::uint16_t kReadRssi = MakeOpcode(0x05, 0x0005);
// Vendor group: the address a machine gives its radio (the common "write BD_ADDR" form).
inline constexpr std::uint16_t kVendorWriteBdAddr = MakeOpcode(0x3F, 0x0001);
}  // namespace op

namespace ev {
// Event codes are one byte and have no group. They are a separate number space from the opcodes,
// with the code coming straight after the 0x04 type byte of an event packet.
inline constexpr std::uint8_t kInquiryComplete = 0x01;
inline constexpr std::uint8_t kInquiryResult = 0x02;
// Reports failures as well as successes, so its status has to be looked at before the handle is
// used.
inline constexpr std::uint8_t kConnectionComplete = 0x03;
// Sent to the side that is being connected to. The link type in it decides which accept or reject
// command answers it.
inline constexpr std::uint8_t kConnectionRequest = 0x04;
inline constexpr std::uint8_t kDisconnectionComplete = 0x05;
inline constexpr std::uint8_t kAuthenticationComplete = 0x06;
inline constexpr std::uint8_t kRemoteNameRequestComplete = 0x07;
inline constexpr std::uint8_t kEncryptionChange = 0x08;
inline constexpr std::uint8_t kReadRemoteSupportedFeaturesComplete = 0x0B;
inline constexpr std::uint8_t kReadRemoteVersionInformationComplete = 0x0C;
// Ends a command at once and carries its opcode and return values. A reader has to compare the
// opcode first, as DecodeReturn does, because the return bytes have no meaning without it.
inline constexpr std::uint8_t kCommandComplete = 0x0E;
// Says only that a command was started or refused. The outcome of a started one comes later in an
// event of its own, such as kConnectionComplete after Create Connection.
inline constexpr std::uint8_t kCommandStatus = 0x0F;
inline constexpr std::uint8_t kHardwareError = 0x10;
inline constexpr std::uint8_t kRoleChange = 0x12;
// Gives the host its sending credit back, per handle. A host that ignores it would stop sending
// once the controller's buffers count as full.
inline constexpr std::uint8_t kNumberOfCompletedPackets = 0x13;
inline constexpr std::uint8_t kModeChange = 0x14;
inline constexpr std::uint8_t kReturnLinkKeys = 0x15;
inline constexpr std::uint8_t kPinCodeRequest = 0x16;
// Asks the host for a stored key. If the host has none, a PIN request can follow, and the new key
// then arrives in kLinkKeyNotification for the host to store.
inline constexpr std::uint8_t kLinkKeyRequest = 0x17;
inline constexpr std::uint8_t kLinkKeyNotification = 0x18;
inline constexpr std::uint8_t kDataBufferOverflow = 0x1A;
inline constexpr std::uint8_t kReadClockOffsetComplete = 0x1C;
inline constexpr std::uint8_t kConnectionPacketTypeChanged = 0x1D;
// Takes the place of kInquiryResult when the inquiry mode asks for signal strength, so a host has
// to handle it apart from the plain form.
inline constexpr std::uint8_t kInquiryResultWithRssi = 0x22;
inline constexpr std::uint8_t kReadRemoteExtendedFeaturesComplete = 0x23;
inline constexpr std::uint8_t kSynchronousConnectionComplete = 0x2C;
}  // namespace ev

namespace status {
// Zero is the only success value. The other codes serve both as results of commands and as the
// reasons that disconnect and reject commands carry.
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kUnknownCommand = 0x01;
inline constexpr std::uint8_t kUnknownConnection = 0x02;
inline constexpr std::uint8_t kHardwareFailure = 0x03;
// The peer did not answer the page, so no link came up. kConnectionTimeout below is for a link
// that existed and was then lost.
inline constexpr std::uint8_t kPageTimeout = 0x04;
inline constexpr std::uint8_t kAuthenticationFailure = 0x05;
// Differs from kAuthenticationFailure: here one side has no key or PIN to use, there the check
// itself failed.
inline constexpr std::uint8_t kPinOrKeyMissing = 0x06;
inline constexpr std::uint8_t kMemoryCapacityExceeded = 0x07;
inline constexpr std::uint8_t kConnectionTimeout = 0x08;
inline constexpr std::uint8_t kConnectionLimitExceeded = 0x09;
inline constexpr std::uint8_t kSynchronousLimitExceeded = 0x0A;
inline constexpr std::uint8_t kConnectionAlreadyExists = 0x0B;
inline constexpr std::uint8_t kCommandDisallowed = 0x0C;
// Default reason of both reject commands, for ACL and for synchronous links.
inline constexpr std::uint8_t kRejectedLimitedResources = 0x0D;
inline constexpr std::uint8_t kRejectedSecurity = 0x0E;
inline constexpr std::uint8_t kRejectedBdAddr = 0x0F;
inline constexpr std::uint8_t kAcceptTimeoutExceeded = 0x10;
inline constexpr std::uint8_t kUnsupportedFeature = 0x11;
inline constexpr std::uint8_t kInvalidParameters = 0x12;
// Default reason of cmd::Disconnect, as the remote end sees it. The end that asked for the
// disconnection sees kLocalHostTerminated instead.
inline constexpr std::uint8_t kRemoteUserTerminated = 0x13;
inline constexpr std::uint8_t kRemoteLowResources = 0x14;
inline constexpr std::uint8_t kRemotePowerOff = 0x15;
inline constexpr std::uint8_t kLocalHostTerminated = 0x16;
// The codes skip 0x17 here and others further down, so a value cannot be found by counting lines.
inline constexpr std::uint8_t kPairingNotAllowed = 0x18;
inline constexpr std::uint8_t kUnsupportedRemoteFeature = 0x1A;
inline constexpr std::uint8_t kUnspecifiedError = 0x1F;
inline constexpr std::uint8_t kRoleChangeNotAllowed = 0x21;
inline constexpr std::uint8_t kLmpResponseTimeout = 0x22;
inline constexpr std::uint8_t kLmpPduNotAllowed = 0x24;
inline constexpr std::uint8_t kUnacceptableConnectionParameters = 0x3B;
}  // namespace status

// Link types of Connection Request, Connection Complete and Synchronous Connection Complete.
inline constexpr std::uint8_t kLinkSco = 0x00;
// ACL is 1 and SCO is 0, so a zeroed link type field reads as SCO and not as an ordinary data
// link.
inline constexpr std::uint8_t kLinkAcl = 0x01;
inline constexpr std::uint8_t kLinkEsco = 0x02;

// Roles.
inline constexpr std::uint8_t kRoleMaster = 0x00;
// The role's value depends on the command around it: in an accept command, 0x01 means to stay
// slave and 0x00 asks for a switch.
inline constexpr std::uint8_t kRoleSlave = 0x01;

// Link modes of Mode Change.
inline constexpr std::uint8_t kModeActive = 0x00;
// Modes are plain numbers of which one applies at a time, unlike the policy bits below: kModePark
// is 3, not hold and sniff together.
inline constexpr std::uint8_t kModeHold = 0x01;
inline constexpr std::uint8_t kModeSniff = 0x02;
inline constexpr std::uint8_t kModePark = 0x03;

// Link policy settings bits.
inline constexpr std::uint16_t kPolicyRoleSwitch = 0x0001;
// Policy values are bits to be combined: role switch and sniff together are 0x0001 | 0x0004 =
// 0x0005. Zero allows none of the four.
inline constexpr std::uint16_t kPolicyHold = 0x0002;
inline constexpr std::uint16_t kPolicySniff = 0x0004;
inline constexpr std::uint16_t kPolicyPark = 0x0008;

// Scan enable values.
inline constexpr std::uint8_t kScanInquiry = 0x01;
// Combines with kScanInquiry: 0x01 | 0x02 = 0x03 makes a radio both discoverable and connectable.
// This bit alone leaves it connectable for those who know the address.
inline constexpr std::uint8_t kScanPage = 0x02;

// ACL packet-boundary flags.
inline constexpr std::uint8_t kPbFirstNonFlushable = 0x00;
// Marks a later piece of a packet whose start went before it on the same handle. The flags sit
// above the 12 handle bits: 0x02 << 12 | 0x0ABC gives 0x2ABC.
inline constexpr std::uint8_t kPbContinuing = 0x01;
inline constexpr std::uint8_t kPbFirstFlushable = 0x02;

// Inquiry access codes.
inline constexpr std::uint32_t kGeneralIac = 0x9E8B33;
// Only the low 24 bits are used, so the value fits the three bytes of a Uint24 and is sent as 00
// 8B 9E.
inline constexpr std::uint32_t kLimitedIac = 0x9E8B00;

// Link key types of Link Key Notification.
inline constexpr std::uint8_t kKeyCombination = 0x00;

// ACL packet types (Create Connection, Change Connection Packet Type). The EDR bits say which
// packets may NOT be used.
inline constexpr std::uint16_t kPacketDm1 = 0x0008;
// A set bit allows the packet type, as it does for the other DM and DH values. The six together
// make 0xCC18, the default of cmd::CreateConnection.
inline constexpr std::uint16_t kPacketDh1 = 0x0010;
inline constexpr std::uint16_t kPacketDm3 = 0x0400;
inline constexpr std::uint16_t kPacketDh3 = 0x0800;
inline constexpr std::uint16_t kPacketDm5 = 0x4000;
inline constexpr std::uint16_t kPacketDh5 = 0x8000;
// From here the meaning turns round: a set bit forbids the type. To rule out EDR altogether, add
// all six, 0x3306, which turns the default 0xCC18 into 0xFF1E. Leaving them clear permits EDR.
inline constexpr std::uint16_t kPacketNo2Dh1 = 0x0002;
inline constexpr std::uint16_t kPacketNo3Dh1 = 0x0004;
inline constexpr std::uint16_t kPacketNo2Dh3 = 0x0100;
inline constexpr std::uint16_t kPacketNo3Dh3 = 0x0200;
inline constexpr std::uint16_t kPacketNo2Dh5 = 0x1000;
inline constexpr std::uint16_t kPacketNo3Dh5 = 0x2000;

// Synchronous packet types (Setup/Accept Synchronous Connection; the EDR bits say which may NOT
// be used) and the older SCO packet types of Add SCO Connection.
inline constexpr std::uint16_t kSyncHv1 = 0x0001;
inline constexpr std::uint16_t kSyncHv2 = 0x0002;
inline constexpr std::uint16_t kSyncHv3 = 0x0004;
// The EV types need an eSCO link, while the three HV types above belong to plain SCO. Offering
// both, as 0x003F does, leaves the choice open.
inline constexpr std::uint16_t kSyncEv3 = 0x0008;
inline constexpr std::uint16_t kSyncEv4 = 0x0010;
inline constexpr std::uint16_t kSyncEv5 = 0x0020;
// Same value as kSyncEv5. The two sets are not interchangeable: passed to Setup Synchronous
// Connection, this would offer EV5 and not HV1, and the compiler cannot notice, since both are
// plain 16-bit numbers.
inline constexpr std::uint16_t kScoHv1 = 0x0020;
inline constexpr std::uint16_t kScoHv2 = 0x0040;
inline constexpr std::uint16_t kScoHv3 = 0x0080;

// Air modes of Synchronous Connection Complete.
inline constexpr std::uint8_t kAirModeULaw = 0x00;
// Air modes are single values and not bits, so they are compared with == and not masked;
// kAirModeTransparent is 3 but does not mean A-law plus CVSD.
inline constexpr std::uint8_t kAirModeALaw = 0x01;
inline constexpr std::uint8_t kAirModeCvsd = 0x02;
inline constexpr std::uint8_t kAirModeTransparent = 0x03;

// Time units: baseband slots of 0.625 ms.
constexpr std::uint64_t SlotsToMs(std::uint64_t slots) { return (slots * 625 + 999) / 1000; }

}  // namespace platform::hci
