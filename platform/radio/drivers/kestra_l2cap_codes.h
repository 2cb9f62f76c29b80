// The L2CAP requests of the stack driver KESTRA and of the Windows stack's L2CAP add-on driver
// ZYNL2CAP, their blocks and event records, and the 33-byte configuration record both carry: one
// home for the drivers here and the stack server's L2CAP interface. Little-endian, packed.
#pragma once

#include <cstdint>

#include "platform/base/bytes.h"
#include "platform/kernel/device_control.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::drivers {

// Stack driver functions (KestraCode).
namespace kestra {
inline constexpr DWORD kL2capStats = 0x118;
inline constexpr DWORD kL2capReadEvent = 0x120;
inline constexpr DWORD kL2capRegister = 0x121;
inline constexpr DWORD kL2capDeregister = 0x122;
inline constexpr DWORD kL2capConnectRsp = 0x124;
inline constexpr DWORD kL2capConfigReq = 0x125;
inline constexpr DWORD kL2capDisconnectReq = 0x127;
inline constexpr DWORD kL2capDisconnectRsp = 0x128;
inline constexpr DWORD kL2capDataWrite = 0x129;
inline constexpr DWORD kL2capTraceLevel = 0x12C;
inline constexpr DWORD kL2capAllocatePsm = 0x12E;
inline constexpr DWORD kL2capFreePsm = 0x12F;
}  // namespace kestra

namespace l2cap_block {
// Most answers: a 16-bit code (0 success) in 7 bytes.
inline constexpr std::uint32_t kAnswerSize = 7;
inline constexpr std::uint16_t kCodeOk = 0;
inline constexpr std::uint16_t kCodeFailed = 1;
inline constexpr std::uint16_t kCodeCongested = 0x1001;
inline constexpr std::uint32_t kConfigSize = 33;
inline constexpr std::uint32_t kConnectRspSize = 13;
inline constexpr std::uint32_t kMaxWriteData = 1691;
inline constexpr std::uint32_t kWriteHeadSize = 4;  // CID, length
inline constexpr std::uint32_t kStatsAnswerSize = 20;
// The read-event answer: status, 16 bits, data length, then the event record.
inline constexpr std::uint32_t kReadAnswerSize = 1791;
inline constexpr std::uint32_t kRecordOffset = 6;
inline constexpr std::uint16_t kReadEvent = 0;
inline constexpr std::uint16_t kReadNothing = 258;
// Offsets inside the event record.
inline constexpr std::uint32_t kRecordCid = 4;
inline constexpr std::uint32_t kRecordValue = 6;
inline constexpr std::uint32_t kRecordAddr = 8;
inline constexpr std::uint32_t kRecordIdentifier = 14;
inline constexpr std::uint32_t kRecordConfig = 8;  // the configuration record after its result
inline constexpr std::uint32_t kRecordData = 6;
}  // namespace l2cap_block

// A link's RSSI as the 32-bit signal strength of the channel statistics: sign-extended.
inline std::uint32_t SignalOfRssi(std::int8_t rssi) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(rssi));
}

// Event codes of the read-event answer.
namespace l2cap_event {
inline constexpr std::uint32_t kConnectCfm = 1;
inline constexpr std::uint32_t kConnectInd = 2;
inline constexpr std::uint32_t kConnectPending = 3;
inline constexpr std::uint32_t kConfigInd = 4;
inline constexpr std::uint32_t kConfigCfm = 5;
inline constexpr std::uint32_t kDisconnectInd = 6;
inline constexpr std::uint32_t kData = 7;
inline constexpr std::uint32_t kCongestion = 9;
inline constexpr std::uint32_t kDisconnectCfm = 10;
}  // namespace l2cap_event

// The configuration record: result, MTU present, MTU, QoS present, QoS flags, service type, token
// rate, token bucket size, peak bandwidth, latency, delay variation, flush time-out present, flush
// time-out, flags.
inline void StoreL2capConfig(std::uint8_t* p, const service::L2capAppConfig& c) {
  using namespace platform::bytes;
  StoreU16Le(p, c.result);
  p[2] = c.mtuPresent;
  StoreU16Le(p + 3, c.mtu);
  p[5] = c.qosPresent;
  p[6] = c.qosFlags;
  p[7] = c.serviceType;
  StoreU32Le(p + 8, c.tokenRate);
  StoreU32Le(p + 12, c.tokenBucketSize);
  StoreU32Le(p + 16, c.peakBandwidth);
  StoreU32Le(p + 20, c.latency);
  StoreU32Le(p + 24, c.delayVariation);
  p[28] = c.flushPresent;
  StoreU16Le(p + 29, c.flushTimeout);
  StoreU16Le(p + 31, c.flags);
}

inline service::L2capAppConfig LoadL2capConfig(const std::uint8_t* p) {
  using namespace platform::bytes;
  service::L2capAppConfig c;
  c.result = LoadU16Le(p);
  c.mtuPresent = p[2] != 0;
  c.mtu = LoadU16Le(p + 3);
  c.qosPresent = p[5] != 0;
  c.qosFlags = p[6];
  c.serviceType = p[7];
  c.tokenRate = LoadU32Le(p + 8);
  c.tokenBucketSize = LoadU32Le(p + 12);
  c.peakBandwidth = LoadU32Le(p + 16);
  c.latency = LoadU32Le(p + 20);
  c.delayVariation = LoadU32Le(p + 24);
  c.flushPresent = p[28] != 0;
  c.flushTimeout = LoadU16Le(p + 29);
  c.flags = LoadU16Le(p + 31);
  return c;
}

// The L2CAP add-on driver of the Windows stack, "\\.\ZYNL2CAP" (opened with overlapped I/O).
inline constexpr DWORD kZynL2capDeviceType = 0x08FB;
constexpr DWORD ZynL2capCode(DWORD function) {
  return CTL_CODE(kZynL2capDeviceType, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
namespace zynl2cap {
inline constexpr DWORD kAllocatePsm = 0x206;
inline constexpr DWORD kFreePsm = 0x207;
inline constexpr DWORD kRegisterServer = 0x208;
inline constexpr DWORD kDeregisterServer = 0x209;
inline constexpr DWORD kDisconnect = 0x20D;
inline constexpr DWORD kConnectRsp = 0x20E;
inline constexpr DWORD kWrite = 0x20F;
inline constexpr DWORD kRead = 0x210;
inline constexpr DWORD kStats = 0x211;
inline constexpr std::uint32_t kRegisterServerSize = 10;  // PSM, 8 zero bytes
inline constexpr std::uint32_t kConnectRspSize = 14;      // channel, result, zero, MTU, security flags
// The connect response's security flags: what the channel's link must have before it is accepted.
inline constexpr std::uint32_t kSecurityAuthentication = 0x20000;
inline constexpr std::uint32_t kSecurityEncryption = 0x40000;
inline constexpr std::uint32_t kWriteHeadSize = 8;        // channel, length
inline constexpr std::uint32_t kMaxData = 1691;
// A read's answer: message type (32), PSM (16), Windows device address (8 bytes), channel (32),
// data length (32), data.
inline constexpr std::uint32_t kReadAnswerSize = 1713;
inline constexpr std::uint32_t kReadType = 0;
inline constexpr std::uint32_t kReadPsm = 4;
inline constexpr std::uint32_t kReadAddress = 6;
inline constexpr std::uint32_t kReadChannel = 14;
inline constexpr std::uint32_t kReadLength = 18;
inline constexpr std::uint32_t kReadData = 22;
inline constexpr std::uint32_t kMessageConnect = 1;
inline constexpr std::uint32_t kMessageDisconnect = 2;
inline constexpr std::uint32_t kMessageData = 3;
inline constexpr std::uint32_t kStatsAnswerSize = 16;
inline constexpr std::uint16_t kDefaultMtu = 1013;
}  // namespace zynl2cap

}  // namespace platform::radio::drivers
