// The request codes and block layouts of the AV add-on driver ZYNAVDT that Windows-stack mode
// uses: one home for both sides (the driver here, the stack server's lower edge). Blocks are
// little-endian with their fields packed; offsets are byte offsets.
#pragma once

#include <cstdint>

#include "platform/kernel/device_control.h"

namespace platform::radio::drivers {

inline constexpr DWORD kZynavdtDeviceType = 0xF8ED;

constexpr DWORD ZynavdtCode(DWORD function) {
  return CTL_CODE(kZynavdtDeviceType, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

namespace zynavdt {
// The voice links' parameters, from the next link on: the parameters block, no output.
inline constexpr DWORD kScoSetParameters = ZynavdtCode(0x31F);
// Opens a SCO channel to the peer: its 8-byte Windows address, no output.
inline constexpr DWORD kScoOpenChannel = ZynavdtCode(0x320);
// Ends sniff mode on the link to the peer: its BD_ADDR (6 bytes, most significant first), no output.
inline constexpr DWORD kCancelSniff = ZynavdtCode(0x32F);

// The parameters block: 0 transmit bandwidth (32 bits); 4 receive bandwidth (32 bits); 8 maximum
// latency (16 bits, 0 for "any"); 10 packet types (16 bits, HV1 0x01 ... EV5 0x20); 12 voice
// setting (16 bits); 16 retransmission effort (32 bits); 20 not used (32 bits).
inline constexpr std::uint32_t kScoParametersBlockSize = 24;

static_assert(kScoSetParameters == 0xF8ED0C7C && kScoOpenChannel == 0xF8ED0C80 && kCancelSniff == 0xF8ED0CBC);
}  // namespace zynavdt

}  // namespace platform::radio::drivers
