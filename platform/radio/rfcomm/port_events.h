// What a port tells its user: event words (a bit per kind of event, filtered by the port's event
// mask) and management codes (0 the port is connected, anything else the connection ended or
// could not be made, and why). Also the counts of a port's connection.
#pragma once

#include <cstdint>

namespace platform::radio::rfcomm {

// Event bits.
inline constexpr std::uint32_t kEventRxChar = 0x00001;     // data has arrived
inline constexpr std::uint32_t kEventTxEmpty = 0x00004;    // everything written has gone to the link
inline constexpr std::uint32_t kEventCts = 0x00008;        // CTS changed
inline constexpr std::uint32_t kEventDsr = 0x00010;        // DSR changed
inline constexpr std::uint32_t kEventRlsd = 0x00020;       // DCD changed
inline constexpr std::uint32_t kEventBreak = 0x00040;      // the peer signalled a break
inline constexpr std::uint32_t kEventErr = 0x00080;        // the peer reported a line error
inline constexpr std::uint32_t kEventRing = 0x00100;       // RI changed
inline constexpr std::uint32_t kEventTxChar = 0x04000;     // written data has been sent (with kEventTxEmpty)
inline constexpr std::uint32_t kEventConnectionLost = 0x08000;
inline constexpr std::uint32_t kEventFlowChanged = 0x10000;  // sending stopped or may go on
inline constexpr std::uint32_t kEventFlowOn = 0x20000;       // with kEventFlowChanged: it may go on
inline constexpr std::uint32_t kEventAll = 0xFFFFFFFF;

// Management codes.
enum class PortCode : std::uint32_t {
  kConnected = 0,
  kRefused = 1,           // the peer has no server there or turned the connection down
  kPeerClosed = 2,        // the peer closed the connection
  kLinkLost = 3,          // the link or the multiplexer's L2CAP channel went away
  kTimeout = 4,           // the peer did not answer in time
  kSecurityRefused = 5,   // the security manager refused the connection
  kNoLink = 6,            // no L2CAP channel to the peer could be opened
  kInUse = 7,             // a connection to that peer's channel exists already
  kStopped = 8,           // the RFCOMM layer was stopped
};

// Modem signals this side drives (sent to the peer in MSC).
inline constexpr std::uint8_t kSignalDtr = 0x01;
inline constexpr std::uint8_t kSignalRts = 0x02;
inline constexpr std::uint8_t kSignalRi = 0x04;
inline constexpr std::uint8_t kSignalDcd = 0x08;
// Modem signals as this side sees them from the peer (Windows' MS_*_ON values).
inline constexpr std::uint8_t kStatusCts = 0x10;
inline constexpr std::uint8_t kStatusDsr = 0x20;
inline constexpr std::uint8_t kStatusRing = 0x40;
inline constexpr std::uint8_t kStatusRlsd = 0x80;

struct ConnectionStats {
  std::uint32_t status = 0;  // 1 while connected
  std::uint32_t signalStrength = 0;
  std::uint32_t bytesSent = 0;
  std::uint32_t bytesReceived = 0;
  std::uint32_t secondsConnected = 0;
};

}  // namespace platform::radio::rfcomm
