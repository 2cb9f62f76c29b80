// The radio service's request protocol, spoken over its Unix socket by the processes of the
// machine. Every frame is length-prefixed and little-endian:
//
//   request:  u32 length of what follows | u16 code | payload
//   answer:   u32 length of what follows | u32 status (an ERROR_* code) | payload
//
// One request is answered before the next is read on a connection; a process opens as many
// connections as it wants calls in flight. Handles (ports, channels, listeners) belong to the
// process that made them, whichever connection it used, and are closed when its last connection
// goes. Addresses travel as six bytes, most significant first; texts as u16 length + UTF-8; byte
// runs as u32 length + bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::radio::service {

// Frames larger than this are refused (a whole 64 KB write plus its fields fits).
inline constexpr std::size_t kMaxFrame = 256 * 1024;

enum class Request : std::uint16_t {
  // Local device: -> addr, u32 class, text name.
  kLocalInfo = 1,
  // u8 length (1.28 s units), u8 max responses -> u32 count, count x (addr, u32 class).
  kInquiry = 2,
  // addr -> u8 HCI status, text name.
  kRemoteName = 3,
  // addr, text pin -> u8 HCI status.
  kBond = 4,
  // addr -> (nothing); the link key is forgotten.
  kUnpair = 5,
  // u8 originator, u8 service id, u16 level bits, u16 psm, u32 protocol, u32 channel, text name.
  kSetSecurityLevel = 6,
  // Makes the calling process the application that answers authorisation and PIN questions.
  kRegisterSecurityApplication = 7,
  // u32 timeout ms -> u8 kind (0 none, 1 authorisation, 2 PIN), addr, u32 class, u8 service id,
  // text device name, text service name.
  kWaitSecurityQuestion = 8,
  // addr, u8 result, u64 trusted mask -> u8 something was waiting.
  kAuthorize = 9,
  // addr, u8 result, text pin, u64 trusted mask -> u8 something was waiting.
  kPinReply = 10,
  // Links: -> u32 count, count x (u16 handle, addr, u8 outgoing, u8 authenticated, u8 encrypted).
  kLinks = 11,

  // RFCOMM. -> u8 channel (0: none left).
  kAllocateChannel = 20,
  kFreeChannel = 21,        // u8 channel
  // The port's frame size (0: as large as the link allows) and what its connections demand of
  // security (kDemand... bits of security_gate.h) follow the channel.
  kPortListen = 22,         // u8 channel, u16 frame size, u8 demands, u8 one connection -> u32 handle
  // addr, u8 channel, u16 frame size, u8 demands -> u32 handle (the outcome comes as a port event)
  kPortConnect = 23,
  kPortWait = 24,           // u32 handle, u32 timeout ms -> u32 events, u32 code (~0: none), u8 state
  kPortRead = 25,           // u32 handle, u32 most -> bytes
  kPortWrite = 26,          // u32 handle, bytes -> u32 written
  kPortSetSignals = 27,     // u32 handle, u8 signals
  kPortStatus = 28,         // u32 handle -> u8 peer modem bits, u8 own signals, u8 line errors,
                            //   u32 available, u32 sent, u32 received
  kPortSetEventMask = 29,   // u32 handle, u32 mask
  kPortPurge = 30,          // u32 handle: drops what was received and not read
  // u32 handle -> addr peer, u16 acl handle, u16 frame size, u32 connected (1 while open),
  //   u32 signal strength, u32 sent, u32 received, u32 seconds connected
  kPortConnection = 31,
  // As kPortWait, and the data that came with the events: u32 handle, u32 mask, u32 timeout ms,
  // u32 most -> u32 events, u32 code, u8 state, bytes (at most `most`). The data is read on the
  // stack's loop as it arrives while the wait is parked, so that it crosses with its event.
  kPortWaitRead = 32,

  // L2CAP. u16 psm (0: allocate one), u16 mtu -> u32 handle, u16 psm.
  kL2capListen = 40,
  kL2capAccept = 41,        // u32 listener, u32 timeout ms -> u32 channel handle (0: none yet)
  kL2capOpen = 42,          // addr, u16 psm, u16 mtu -> u16 result, u32 handle
  kL2capSend = 43,          // u32 handle, bytes -> u8 queued (0: the queue is full, try again)
  kL2capReceive = 44,       // u32 handle, u32 timeout ms -> u8 got, bytes (ERROR_BROKEN_PIPE: closed)
  kL2capInfo = 45,          // u32 handle -> u16 local mtu, u16 peer mtu, u16 acl handle, addr

  // Another process's RFCOMM port, named by that process's id, its handle and the port's peer;
  // answered only when all three match (ERROR_NOT_FOUND otherwise). The port stays the owner's.
  // u32 owner pid, u32 handle, addr -> as kPortConnection.
  kForeignPortConnection = 280,
  // u32 owner pid, u32 handle, addr: closes the port's connection (the owner sees it end).
  kForeignPortClose = 281,
  // The LMP features of the link to the peer: addr -> u8 HCI status, 8 feature bytes.
  kRemoteFeatures = 282,
  // Another process's application-driven L2CAP channel, named by that process's id, the channel's
  // local CID and its peer; ERROR_NOT_FOUND unless all three match. The channel stays the owner's.
  // u32 owner pid, u16 cid, addr -> as kL2capAppStats.
  kForeignL2capStats = 283,
  // u32 owner pid, u16 cid, addr: closes the channel (the owner sees it end).
  kForeignL2capClose = 284,
  // One HCI command passed to the controller as it is, and the event that answered it:
  // u16 opcode, bytes parameters (at most 255) -> u8 event code, bytes the event's parameters.
  // A vendor-specific event (0xFF) that came for the command is its answer; else Command Complete
  // (0x0E: credits, opcode, status, return parameters) or Command Status (0x0F: status, credits,
  // opcode). ERROR_TIMEOUT when the controller did not answer.
  kRawHciCommand = 285,

  // SDP. bytes (attribute list) -> u32 record handle.
  kSdpAddRecord = 60,
  kSdpRemoveRecord = 61,    // u32 record handle
  // addr, u8 n, n x 16-byte UUID, u8 m, m x (u16 first, u16 last) -> u8 status, bytes raw answer
  kSdpSearchAttributes = 62,
  // bytes (attribute list), u32 class-of-device service bits (bits 13..23 of the class, shifted
  // down by 13) -> u32 record handle: the bits are OR-ed into the local class of device while the
  // record lives.
  kSdpAddServiceRecord = 250,

  // SCO. addr -> u8 HCI status, u32 handle (the ACL link is made when missing).
  kScoConnect = 70,
  kScoAccept = 71,          // u32 timeout ms -> u32 handle (0: none yet)
  kScoSend = 72,            // u32 handle, bytes
  kScoReceive = 73,         // u32 handle, u32 timeout ms -> u8 got, bytes (ERROR_BROKEN_PIPE: gone)

  // Per ACL link, by peer (ERROR_NOT_FOUND without a link): mode changes answer once the
  // controller's Mode Change came.
  kLinkSniff = 170,       // addr, u16 max interval, u16 min interval, u16 attempt, u16 timeout -> u8 HCI status
  kLinkExitSniff = 171,   // addr -> u8 HCI status
  kLinkState = 172,       // addr -> u8 mode (0 active, 1 hold, 2 sniff, 3 park), u8 role (0 master)
  kLinkSwitchRole = 173,  // addr, u8 role -> u8 HCI status (of the Role Change)
  kLinkExitPark = 174,    // addr -> u8 HCI status
  kLinkPacketTypes = 175,         // addr, u16 packet types -> u8 HCI status
  kLinkSupervisionTimeout = 176,  // addr, u16 time-out (slots) -> u8 HCI status
  kLinkRssi = 177,                // addr -> u8 HCI status, i8 RSSI
  kScoDisconnect = 178,           // u16 the SCO link's HCI handle (any side's link)
  // u8 on: incoming SCO requests wait for kScoAnswer (published as kScoRequest device events);
  // off (the default) accepts them, also those waiting.
  kScoHoldRequests = 179,
  kScoAnswer = 180,               // addr, u8 reason (0 accepts) -> ERROR_NOT_FOUND when none waits
  // The voice-link parameters this radio asks for when it sets up a SCO or eSCO link and offers
  // when it accepts one, from the next link on: u32 transmit bandwidth, u32 receive bandwidth,
  // u16 max latency, u16 voice setting, u8 retransmission effort, u16 packet types (HCI
  // Setup Synchronous Connection's forms) -> ERROR_INVALID_PARAMETER for values the radio refuses.
  kScoParameters = 230,
  // addr, u8 reason (0 accepts), the voice parameters as in kScoParameters: an answer as
  // kScoAnswer whose acceptance offers these parameters.
  kScoAnswerWith = 231,
  // addr, u16 packet types (Setup Synchronous Connection's form) -> as kScoConnect: a link with
  // the set voice parameters but these packet types.
  kScoConnectWith = 240,
  // The voice parameters go back to the radio's own, those before any kScoParameters.
  kScoResetParameters = 241,
  // u32 registration, addr, u8 identifier, u16 cid, u8 demands (kDemand... bits of
  // security_gate.h) -> u8 L2capSecuredAnswer: kL2capAppConnectRsp accepting the channel once its
  // link is authenticated and encrypted as demanded (the peer hears it is pending meanwhile).
  kL2capAppConnectRspSecured = 242,

  // Application-driven L2CAP: the caller is told of each step of a PSM's channels and answers
  // itself. A registration is a handle with a queue of the PSM's events; a channel's calls name
  // the registration whose PSM it belongs to (ERROR_NOT_FOUND for another's or an unknown CID).
  // A config is u16 result, u16 flags, u8 MTU present, u16 MTU, u8 flush present, u16 flush
  // time-out, u8 QoS present, u8 QoS flags, u8 service type, 5 x u32 (token rate, bucket size,
  // peak bandwidth, latency, delay variation).
  kL2capAppAllocatePsm = 190,   // 16-byte service id -> u32 handle (closing it frees the PSM), u16 psm
  kL2capAppRegister = 191,      // u16 psm -> u32 registration (ERROR_ALREADY_EXISTS: a listener's PSM)
  // u32 registration, u32 timeout ms -> u8 kind (L2capAppEventKind, 0: none came), u16 cid,
  //   u16 value, addr, u8 identifier, config, bytes data
  kL2capAppWaitEvent = 192,
  kL2capAppConnectRsp = 193,    // u32 registration, addr, u8 identifier, u16 cid, u16 result, u16 status -> u8 done
  kL2capAppConfigReq = 194,     // u32 registration, u16 cid, config -> u8 done
  kL2capAppConfigRsp = 195,     // u32 registration, u16 cid, config -> u8 done
  kL2capAppDisconnectReq = 196, // u32 registration, u16 cid -> u8 done
  kL2capAppDisconnectRsp = 197, // u32 registration, u16 cid -> u8 done
  // u32 registration, u16 cid, u32 wait ms, bytes -> u8 0 failed, 1 taken, 2 congested (not taken:
  // write it again once a congestion event with value 0 came, or wait longer)
  kL2capAppWrite = 198,
  // u32 registration, u16 cid -> u32 bytes sent, u32 bytes received, u32 seconds open, i8 RSSI of
  //   the channel's link (0 when the radio gave none)
  kL2capAppStats = 199,

  kCloseHandle = 90,        // u32 handle

  // Windows-stack sockets. u32 port handle, u8 demands: asked of the connections the port takes
  // or makes from now on.
  kPortSetSecurity = 210,

  // Local device settings, versions, devices and filters. Statuses of the radio are HCI codes.
  kSetLocalName = 100,      // text name (1..248 bytes) -> u8 HCI status
  kSetClassOfDevice = 101,  // u32 class -> u8 HCI status
  // u8 scan enable (bit 0 inquiry scan, bit 1 page scan), u8 inquiry scan type, u16 inquiry scan
  // interval, u16 window, u8 page scan type, u16 page scan interval, u16 window (an interval of
  // 0 leaves that activity as it is) -> u8 HCI status
  kSetScan = 102,
  // -> u8 HCI status, u8 HCI version, u16 HCI revision, u8 LMP version, u16 manufacturer,
  //    u16 LMP subversion
  kLocalVersion = 103,
  kRemoteVersion = 104,     // addr -> u8 HCI status, u8 LMP version, u16 manufacturer, u16 subversion
  // addr, u32 class, text name, u64 trusted mask, u8 has key, 16 key bytes
  kAddDevice = 105,
  kCancelInquiry = 106,     // a running inquiry ends with what it found so far
  kSetSecurityMode = 107,   // u8 mode (1 none, 2 per service, 3 per link)
  kSetPinType = 108,        // u8 fixed, text pin (at most 16 bytes; asked for each pairing when not fixed)
  // u32 count, count x (u8 type: 1 class, 2 address; 6 bytes: class and mask, or address).
  kSetInquiryFilters = 109,   // inquiry reports only devices that match one entry (none: all) -> u8 HCI status
  kSetDeviceFilters = 110,    // only devices that match one entry may connect (none: anyone)
  // -> u32 subscription: a queue of device events (DeviceEventKind), a handle of the process.
  kSubscribeDeviceEvents = 111,
  // u32 subscription, u32 timeout ms -> u8 kind (0: none came), addr, u16 handle, u32 value,
  // u8 flag, text name, run key
  kWaitDeviceEvent = 112,
};

// Device events (kWaitDeviceEvent) and what their fields carry.
enum class DeviceEventKind : std::uint8_t {
  kNone = 0,
  kLinkUp = 1,          // handle; value: class of device; flag: this side connected
  kLinkDown = 2,        // handle; value: HCI reason
  kLinkKey = 3,         // value: key type; key; name and class when known
  kAuthentication = 4,  // value: HCI status
  kRemoteName = 5,      // value: class of device; name
  kScoUp = 6,           // handle: the SCO link's
  kScoDown = 7,         // handle: the SCO link's; value: HCI reason
  kPinRequest = 8,
  kUnpaired = 9,
  kScoRequest = 10,     // value: class of device; handle: HCI link type (0 SCO, 2 eSCO)
  kL2capChannel = 11,   // handle: PSM; flag: connected (else ended); value: 1 when this side opened it
};

// Events of an application-driven L2CAP registration (kL2capAppWaitEvent): what the cid and
// value fields carry.
enum class L2capAppEventKind : std::uint8_t {
  kNone = 0,
  kConnectInd = 1,     // value: PSM; addr, identifier (for kL2capAppConnectRsp)
  kConnectCfm = 2,     // value: result
  kConfigInd = 3,      // config: the peer's request (answer with kL2capAppConfigRsp)
  kConfigCfm = 4,      // config: the peer's response
  kDisconnectInd = 5,  // value: 1 when kL2capAppDisconnectRsp must acknowledge it
  kDisconnectCfm = 6,  // value: result
  kData = 7,           // data: one SDU
  kCongestion = 8,     // value: 1 congested, 0 writes are taken again
};

// Outcomes of kL2capAppConnectRspSecured.
enum class L2capSecuredAnswer : std::uint8_t {
  kNotAnswered = 0,    // as kL2capAppConnectRsp's "not done"
  kAccepted = 1,
  kSecurityBlock = 2,  // the link did not meet the demands: the channel was refused with a security block
};

// Port states in kPortWait's answer.
enum class PortState : std::uint8_t { kListening, kConnecting, kOpen, kClosed };

}  // namespace platform::radio::service
