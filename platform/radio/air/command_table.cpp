// Every command the air's controllers serve: its handler, whether it answers with Command Status
// first, and its bit in Read Local Supported Commands.
#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

// The columns are opcode, octet, bit, status-first flag and handler. Octet and bit place the
// command in the supported commands mask: Setup Synchronous Connection has 16 and 3, so it is
// octet 16, mask 1 << 3 = 0x08, and Inquiry has 0 and 0, so it is octet 0, mask 0x01. Octet -1
// marks a command with no bit there, as for Read Local Supported Commands itself and the vendor
// commands, and the bit column is then just a filler. A command without a row leaves its bit
// clear, as with octet 0, mask 0x04.
const std::vector<Medium::CommandEntry>& Medium::CommandTable() {
  using M = Medium;
  // The flag is true for work that ends later in an event of its own: Create Connection is
  // answered with a status and finishes with Connection Complete. It is false for the vendor
  // handlers, which give their whole answer through Complete or CompleteStatus. The flag and the
  // way the handler answers have to agree. Several opcodes share one handler, such as
  // CmdReadSetting, CmdWriteSetting and CmdLinkValue, so a handler of that kind has to tell its
  // commands apart by the opcode in the CommandView, as CmdVendorText does to find the maker.
  static const std::vector<CommandEntry> table = {
      // Link control.
      {op::kInquiry, 0, 0, true, &M::CmdInquiry},
      {op::kInquiryCancel, 0, 1, false, &M::CmdInquiryCancel},
      {op::kCreateConnection, 0, 4, true, &M::CmdCreateConnection},
      {op::kDisconnect, 0, 5, true, &M::CmdDisconnect},
      {op::kAddScoConnection, 0, 6, true, &M::CmdAddScoConnection},
      {op::kCreateConnectionCancel, 0, 7, false, &M::CmdCreateConnectionCancel},
      {op::kAcceptConnectionRequest, 1, 0, true, &M::CmdAcceptConnectionRequest},
      {op::kRejectConnectionRequest, 1, 1, true, &M::CmdRejectConnectionRequest},
      {op::kLinkKeyRequestReply, 1, 2, false, &M::CmdLinkKeyRequestReply},
      {op::kLinkKeyRequestNegativeReply, 1, 3, false, &M::CmdLinkKeyRequestNegativeReply},
      {op::kPinCodeRequestReply, 1, 4, false, &M::CmdPinCodeRequestReply},
      {op::kPinCodeRequestNegativeReply, 1, 5, false, &M::CmdPinCodeRequestNegativeReply},
      {op::kChangeConnectionPacketType, 1, 6, true, &M::CmdChangePacketType},
      {op::kAuthenticationRequested, 1, 7, true, &M::CmdAuthenticationRequested},
      {op::kSetConnectionEncryption, 2, 0, true, &M::CmdSetConnectionEncryption},
      {op::kRemoteNameRequest, 2, 3, true, &M::CmdRemoteNameRequest},
      {op::kRemoteNameRequestCancel, 2, 4, false, &M::CmdRemoteNameRequestCancel},
      {op::kReadRemoteSupportedFeatures, 2, 5, true, &M::CmdReadRemoteFeatures},
      {op::kReadRemoteExtendedFeatures, 2, 6, true, &M::CmdReadRemoteExtendedFeatures},
      {op::kReadRemoteVersionInformation, 2, 7, true, &M::CmdReadRemoteVersion},
      {op::kReadClockOffset, 3, 0, true, &M::CmdReadClockOffset},
      {op::kSetupSynchronousConnection, 16, 3, true, &M::CmdSetupSynchronous},
      {op::kAcceptSynchronousConnectionRequest, 16, 4, true, &M::CmdAcceptSynchronous},
      {op::kRejectSynchronousConnectionRequest, 16, 5, true, &M::CmdRejectSynchronous},
      // Link policy.
      {op::kHoldMode, 4, 1, true, &M::CmdHoldMode},
      {op::kSniffMode, 4, 2, true, &M::CmdSniffMode},
      {op::kExitSniffMode, 4, 3, true, &M::CmdExitSniffMode},
      {op::kParkState, 4, 4, true, &M::CmdParkState},
      {op::kExitParkState, 4, 5, true, &M::CmdExitParkState},
      {op::kRoleDiscovery, 4, 7, false, &M::CmdRoleDiscovery},
      {op::kSwitchRole, 5, 0, true, &M::CmdSwitchRole},
      {op::kReadLinkPolicySettings, 5, 1, false, &M::CmdReadLinkPolicy},
      {op::kWriteLinkPolicySettings, 5, 2, false, &M::CmdWriteLinkPolicy},
      {op::kReadDefaultLinkPolicySettings, 5, 3, false, &M::CmdReadSetting},
      {op::kWriteDefaultLinkPolicySettings, 5, 4, false, &M::CmdWriteSetting},
      // Controller and baseband.
      {op::kSetEventMask, 5, 6, false, &M::CmdSetEventMask},
      {op::kReset, 5, 7, false, &M::CmdReset},
      {op::kSetEventFilter, 6, 0, false, &M::CmdSetEventFilter},
      {op::kFlush, 6, 1, false, &M::CmdFlush},
      {op::kReadPinType, 6, 2, false, &M::CmdReadSetting},
      {op::kWritePinType, 6, 3, false, &M::CmdWriteSetting},
      {op::kReadStoredLinkKey, 6, 5, false, &M::CmdReadStoredLinkKey},
      {op::kWriteStoredLinkKey, 6, 6, false, &M::CmdWriteStoredLinkKey},
      {op::kDeleteStoredLinkKey, 6, 7, false, &M::CmdDeleteStoredLinkKey},
      {op::kWriteLocalName, 7, 0, false, &M::CmdWriteLocalName},
      {op::kReadLocalName, 7, 1, false, &M::CmdReadLocalName},
      {op::kReadConnectionAcceptTimeout, 7, 2, false, &M::CmdReadSetting},
      {op::kWriteConnectionAcceptTimeout, 7, 3, false, &M::CmdWriteSetting},
      {op::kReadPageTimeout, 7, 4, false, &M::CmdReadSetting},
      {op::kWritePageTimeout, 7, 5, false, &M::CmdWriteSetting},
      {op::kReadScanEnable, 7, 6, false, &M::CmdReadSetting},
      {op::kWriteScanEnable, 7, 7, false, &M::CmdWriteSetting},
      {op::kReadPageScanActivity, 8, 0, false, &M::CmdReadScanActivity},
      {op::kWritePageScanActivity, 8, 1, false, &M::CmdWriteScanActivity},
      {op::kReadInquiryScanActivity, 8, 2, false, &M::CmdReadScanActivity},
      {op::kWriteInquiryScanActivity, 8, 3, false, &M::CmdWriteScanActivity},
      {op::kReadAuthenticationEnable, 8, 4, false, &M::CmdReadSetting},
      {op::kWriteAuthenticationEnable, 8, 5, false, &M::CmdWriteSetting},
      {op::kReadEncryptionMode, 8, 6, false, &M::CmdReadSetting},
      {op::kWriteEncryptionMode, 8, 7, false, &M::CmdWriteSetting},
      {op::kReadClassOfDevice, 9, 0, false, &M::CmdReadSetting},
      {op::kWriteClassOfDevice, 9, 1, false, &M::CmdWriteSetting},
      {op::kReadVoiceSetting, 9, 2, false, &M::CmdReadSetting},
      {op::kWriteVoiceSetting, 9, 3, false, &M::CmdWriteSetting},
      {op::kReadAutomaticFlushTimeout, 9, 4, false, &M::CmdLinkValue},
      {op::kWriteAutomaticFlushTimeout, 9, 5, false, &M::CmdWriteAutomaticFlushTimeout},
      {op::kReadTransmitPowerLevel, 10, 2, false, &M::CmdLinkValue},
      {op::kReadSynchronousFlowControlEnable, 10, 3, false, &M::CmdReadSetting},
      {op::kWriteSynchronousFlowControlEnable, 10, 4, false, &M::CmdWriteSetting},
      {op::kSetControllerToHostFlowControl, 10, 5, false, &M::CmdSetControllerToHostFlowControl},
      {op::kHostBufferSize, 10, 6, false, &M::CmdHostBufferSize},
      {op::kHostNumberOfCompletedPackets, 10, 7, false, &M::CmdHostNumberOfCompletedPackets},
      {op::kReadLinkSupervisionTimeout, 11, 0, false, &M::CmdLinkValue},
      {op::kWriteLinkSupervisionTimeout, 11, 1, false, &M::CmdWriteLinkSupervisionTimeout},
      {op::kReadNumberOfSupportedIac, 11, 2, false, &M::CmdReadSetting},
      {op::kReadCurrentIacLap, 11, 3, false, &M::CmdReadCurrentIacLap},
      {op::kWriteCurrentIacLap, 11, 4, false, &M::CmdWriteCurrentIacLap},
      {op::kReadInquiryScanType, 12, 4, false, &M::CmdReadSetting},
      {op::kWriteInquiryScanType, 12, 5, false, &M::CmdWriteSetting},
      {op::kReadInquiryMode, 12, 6, false, &M::CmdReadSetting},
      {op::kWriteInquiryMode, 12, 7, false, &M::CmdWriteSetting},
      {op::kReadPageScanType, 13, 0, false, &M::CmdReadSetting},
      {op::kWritePageScanType, 13, 1, false, &M::CmdWriteSetting},
      // Informational and status parameters.
      {op::kReadLocalVersionInformation, 14, 3, false, &M::CmdReadLocalVersion},
      {op::kReadLocalSupportedCommands, -1, 0, false, &M::CmdReadLocalCommands},
      {op::kReadLocalSupportedFeatures, 14, 5, false, &M::CmdReadLocalFeatures},
      {op::kReadLocalExtendedFeatures, 14, 6, false, &M::CmdReadLocalExtendedFeatures},
      {op::kReadBufferSize, 14, 7, false, &M::CmdReadBufferSize},
      {op::kReadBdAddr, 15, 1, false, &M::CmdReadBdAddr},
      {op::kReadFailedContactCounter, 15, 2, false, &M::CmdLinkValue},
      {op::kResetFailedContactCounter, 15, 3, false, &M::CmdLinkValue},
      {op::kReadLinkQuality, 15, 4, false, &M::CmdLinkValue},
      {op::kReadRssi, 15, 5, false, &M::CmdLinkValue},
      // Vendor: the machine's address for its radio.
      {op::kVendorWriteBdAddr, -1, 0, false, &M::CmdVendorWriteBdAddr},
      {op::kVendorWriteIdentity, -1, 0, false, &M::CmdVendorWriteIdentity},
      // Vendor: the manufacturers' own commands (cmd_vendor.cpp; each radio knows its maker's).
      {op::kVendorFirmwareText, -1, 0, false, &M::CmdVendorText},
      {op::kVendorBuildText, -1, 0, false, &M::CmdVendorText},
      {op::kVendorMessage, -1, 0, false, &M::CmdVendorMessage},
      {op::kVendorMessageFlagged, -1, 0, false, &M::CmdVendorMessage},
  };
  // The table is built on the first call and lives until the program ends, so the reference and
  // pointers to its rows stay valid. The language also guards that first build against concurrent
  // callers.
  return table;
}

// Features are numbered from the lowest bit of the first byte. 0xC6 is binary 1100 0110, so bits
// 1, 2, 6 and 7 of the fourth byte are set: EDR 2 Mb/s, EDR 3 Mb/s, RSSI with inquiry results and
// EV3. In the third byte 0x09 sets bits 0 and 3, CVSD and transparent SCO. Hosts choose packet
// types and modes by these bits, so one that is set needs the commands that carry it out: role
// switch, hold, sniff and park each have their rows in the table above.
hci::Features local::Features() {
  // 3- and 5-slot packets, encryption, slot offset, timing accuracy, role switch, hold, sniff;
  // park, RSSI, channel quality, SCO, HV2, HV3, u-law, A-law; CVSD, transparent SCO; EDR 2 and
  // 3 Mb/s, RSSI with inquiry results, EV3; EV4, EV5, 3-slot EDR; 5-slot EDR.
  return {0xFF, 0xFF, 0x09, 0xC6, 0x83, 0x01, 0x00, 0x00};
}

}  // namespace platform::air
