// Conversions between the forms of UUIDs (the 16-byte in-memory UUID and the stack's UUID
// record), the text form of a radio address, and the full-trust test of a trusted-service mask.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

inline constexpr std::uint16_t LEN_UUID_16 = 2;
inline constexpr std::uint16_t LEN_UUID_32 = 4;
inline constexpr std::uint16_t LEN_UUID_128 = 16;

// The stack's UUID record: the length (2, 4 or 16), then a 16-bit or 32-bit number (host order)
// or 16 bytes, most significant first.
struct tSDP_UUID {
  std::uint16_t len;
  union {
    std::uint16_t uuid16;
    std::uint32_t uuid32;
    std::uint8_t uuid128[16];
  } uu;
};

// On the base UUID: Data2 0, Data3 0x1000, Data4 80 00 00 80 5F 9B 34 FB.
BOOL BtIsBaseUuid(const GUID& uuid);
void BtUuidToSdpUuid(const GUID& uuid, tSDP_UUID* record);
void BtSdpUuidToUuid(const tSDP_UUID& record, GUID* uuid);
// Data1 on the base, else 0.
DWORD BtUuidToShort(const GUID& uuid);
void BtUuidFromShort(DWORD value, GUID* uuid);
// The same, as a value.
inline GUID BtUuidOfShort(DWORD value) {
  GUID uuid{};
  BtUuidFromShort(value, &uuid);
  return uuid;
}

// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string BtAddrToString(const BD_ADDR address);

// True when both 32-bit halves of the 8-byte mask are all ones.
BOOL BtIsFullTrustMask(const BYTE mask[8]);

}  // namespace tarnwell
