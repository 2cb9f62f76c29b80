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
  kPortListen = 22,         // u8 channel -> u32 handle
  kPortConnect = 23,        // addr, u8 channel -> u32 handle (the outcome comes as a port event)
  kPortWait = 24,           // u32 handle, u32 timeout ms -> u32 events, u32 code (~0: none), u8 state
  kPortRead = 25,           // u32 handle, u32 most -> bytes
  kPortWrite = 26,          // u32 handle, bytes -> u32 written
  kPortSetSignals = 27,     // u32 handle, u8 signals
  kPortStatus = 28,         // u32 handle -> u8 peer modem bits, u8 own signals, u8 line errors,
                            //   u32 available, u32 sent, u32 received
  kPortSetEventMask = 29,   // u32 handle, u32 mask
  kPortPurge = 30,          // u32 handle: drops what was received and not read

  // L2CAP. u16 psm (0: allocate one), u16 mtu -> u32 handle, u16 psm.
  kL2capListen = 40,
  kL2capAccept = 41,        // u32 listener, u32 timeout ms -> u32 channel handle (0: none yet)
  kL2capOpen = 42,          // addr, u16 psm, u16 mtu -> u16 result, u32 handle
  kL2capSend = 43,          // u32 handle, bytes -> u8 queued (0: the queue is full, try again)
  kL2capReceive = 44,       // u32 handle, u32 timeout ms -> u8 got, bytes (ERROR_BROKEN_PIPE: closed)
  kL2capInfo = 45,          // u32 handle -> u16 local mtu, u16 peer mtu, u16 acl handle, addr

  // SDP. bytes (attribute list) -> u32 record handle.
  kSdpAddRecord = 60,
  kSdpRemoveRecord = 61,    // u32 record handle
  // addr, u8 n, n x 16-byte UUID, u8 m, m x (u16 first, u16 last) -> u8 status, bytes raw answer
  kSdpSearchAttributes = 62,

  // SCO. addr -> u8 HCI status, u32 handle (the ACL link is made when missing).
  kScoConnect = 70,
  kScoAccept = 71,          // u32 timeout ms -> u32 handle (0: none yet)
  kScoSend = 72,            // u32 handle, bytes
  kScoReceive = 73,         // u32 handle, u32 timeout ms -> u8 got, bytes (ERROR_BROKEN_PIPE: gone)

  kCloseHandle = 90,        // u32 handle
};

// Port states in kPortWait's answer.
enum class PortState : std::uint8_t { kListening, kConnecting, kOpen, kClosed };

}  // namespace platform::radio::service
