// The stack driver's RFCOMM requests: function numbers and block layouts, shared by the driver
// (kestra_rfcomm.cpp) and the stack's port layer. Every block is little-endian and packed; the
// offsets are byte offsets.
#pragma once

#include <cstdint>

#include "platform/kernel/device_control.h"

namespace platform::radio::drivers::rfcomm {

// Functions (request code = KestraCode(function)).
inline constexpr DWORD kPortOpen = 0x101;         // 0x2A0404
inline constexpr DWORD kPortEventMask = 0x102;    // 0x2A0408
inline constexpr DWORD kPortClose = 0x103;        // 0x2A040C
inline constexpr DWORD kPortCheck = 0x104;        // 0x2A0410
inline constexpr DWORD kPortControl = 0x107;      // 0x2A041C
inline constexpr DWORD kPortClearError = 0x109;   // 0x2A0424
inline constexpr DWORD kPortPurge = 0x10C;        // 0x2A0430
inline constexpr DWORD kPortRead = 0x10D;         // 0x2A0434
inline constexpr DWORD kPortWrite = 0x10E;        // 0x2A0438
inline constexpr DWORD kAllocateScn = 0x110;      // 0x2A0440
inline constexpr DWORD kFreeScn = 0x111;          // 0x2A0444
inline constexpr DWORD kPortStats = 0x114;        // 0x2A0450
inline constexpr DWORD kTraceLevel = 0x115;       // 0x2A0454
inline constexpr DWORD kAssignCom = 0x119;        // 0x2A0464
inline constexpr DWORD kPortResult = 0x11A;       // 0x2A0468

// Open: service UUID (16), 40 zero bytes, SCN (8), a zero byte, server flag (8), MTU (16), remote
// BD_ADDR (most significant byte first). Answer: result (16, 0 success), handle (16).
inline constexpr std::uint32_t kOpenBlockSize = 53;
inline constexpr std::uint32_t kOpenScn = 42;
inline constexpr std::uint32_t kOpenServer = 44;
inline constexpr std::uint32_t kOpenMtu = 45;
inline constexpr std::uint32_t kOpenAddr = 47;
inline constexpr std::uint32_t kOpenAnswerSize = 4;
// Open results beside 0.
inline constexpr std::uint16_t kOpenFailed = 1;
inline constexpr std::uint16_t kOpenNoResources = 5;

// Most requests start with the port handle (16).
inline constexpr std::uint32_t kHandleSize = 2;
// Event mask: handle, mask (32).
inline constexpr std::uint32_t kEventMaskBlockSize = 6;
// Control and purge: handle, one byte.
inline constexpr std::uint32_t kHandleByteBlockSize = 3;
// Check connection answer: remote BD_ADDR, the ACL link handle (16), 2 reserved bytes.
inline constexpr std::uint32_t kCheckAnswerSize = 10;
// Clear error answer: line error bits (16), then 8 status bytes: the peer's modem status bits,
// this side's signals, the received bytes waiting (32), 2 reserved bytes.
inline constexpr std::uint32_t kClearErrorAnswerSize = 10;
// Write: handle, length (32), 4 reserved bytes, the data. Answer: bytes written (16).
inline constexpr std::uint32_t kWriteHeaderSize = 10;
inline constexpr std::uint32_t kWriteAnswerSize = 2;
// Allocate SCN: service UUID (16 bytes, network order), service name (100 bytes, zero-terminated).
// Answer: SCN (8), 0 none.
inline constexpr std::uint32_t kAllocateBlockSize = 116;
// Statistics answer: five 32-bit words: connected (1), seconds connected, bytes sent, bytes
// received, signal strength.
inline constexpr std::uint32_t kStatsAnswerSize = 20;
// Port result answer: event (32), handle (16), management flag (8). With the flag set the event
// is a management code: 0 connected, anything else the connection ended or failed.
inline constexpr std::uint32_t kResultAnswerSize = 7;

// Signals of the control request.
inline constexpr std::uint8_t kSetDtrDsr = 1;
inline constexpr std::uint8_t kClearDtrDsr = 2;
inline constexpr std::uint8_t kSetCtsRts = 3;
inline constexpr std::uint8_t kClearCtsRts = 4;
inline constexpr std::uint8_t kSetRi = 5;
inline constexpr std::uint8_t kClearRi = 6;
inline constexpr std::uint8_t kSetDcd = 7;
inline constexpr std::uint8_t kClearDcd = 8;

// Purge flags.
inline constexpr std::uint8_t kPurgeTransmit = 0x01;
inline constexpr std::uint8_t kPurgeReceive = 0x02;

// Driver port handles.
inline constexpr std::uint16_t kMaxPorts = 20;

}  // namespace platform::radio::drivers::rfcomm
