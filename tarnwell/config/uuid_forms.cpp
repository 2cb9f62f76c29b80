/*
 * Converts UUIDs between the in-memory GUID, the stack's tSDP_UUID record and a bare 32-bit
 * number; it also formats radio addresses and tests a trust mask. The conversions turn on
 * BtIsBaseUuid: a UUID that differs from the base only in Data1 shrinks to that number, and Base
 * rebuilds the full UUID from it. No mutable state is shared, so calls may come in any order.
 */
#include "tarnwell/config/uuid_forms.h"

#include <cstdio>
#include <cstring>

namespace tarnwell {

namespace {

constexpr BYTE kBaseData4[8] = {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

GUID Base(DWORD data1) {
  GUID uuid{data1, 0, 0x1000, {}};
  std::memcpy(uuid.Data4, kBaseData4, 8);
  return uuid;
}

}  // namespace

BOOL BtIsBaseUuid(const GUID& uuid) {
  return uuid.Data2 == 0 && uuid.Data3 == 0x1000 && std::memcmp(uuid.Data4, kBaseData4, 8) == 0;
}

void BtUuidToSdpUuid(const GUID& uuid, tSDP_UUID* record) {
  *record = tSDP_UUID{};
  if (BtIsBaseUuid(uuid)) {
    // The shortest length that holds the number is chosen: 0x110B gives a 16-bit record, 0x12345 a
    // 32-bit one.
    if (uuid.Data1 < 0x10000) {
      record->len = LEN_UUID_16;
      record->uu.uuid16 = static_cast<std::uint16_t>(uuid.Data1);
    } else {
      record->len = LEN_UUID_32;
      record->uu.uuid32 = uuid.Data1;
    }
    return;
  }
  record->len = LEN_UUID_128;
  BYTE* out = record->uu.uuid128;
  // Data1 is a host-order integer, so shifts of 24, 16, 8 and 0 put it out most significant byte
  // first: 0x12345678 becomes 12 34 56 78.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(uuid.Data1 >> (24 - 8 * i));
  out[4] = static_cast<BYTE>(uuid.Data2 >> 8);
  out[5] = static_cast<BYTE>(uuid.Data2);
  out[6] = static_cast<BYTE>(uuid.Data3 >> 8);
  out[7] = static_cast<BYTE>(uuid.Data3);
  std::memcpy(out + 8, uuid.Data4, 8);
}

void BtSdpUuidToUuid(const tSDP_UUID& record, GUID* uuid) {
  if (record.len == LEN_UUID_16) {
    *uuid = Base(record.uu.uuid16);
    return;
  }
  if (record.len == LEN_UUID_32) {
    *uuid = Base(record.uu.uuid32);
    return;
  }
  const BYTE* in = record.uu.uuid128;
  // The first byte is widened before its shift, because a promoted int cannot hold 0x80 or more
  // shifted by 24.
  uuid->Data1 = static_cast<DWORD>(in[0]) << 24 | in[1] << 16 | in[2] << 8 | in[3];
  uuid->Data2 = static_cast<WORD>(in[4] << 8 | in[5]);
  uuid->Data3 = static_cast<WORD>(in[6] << 8 | in[7]);
  std::memcpy(uuid->Data4, in + 8, 8);
}

DWORD BtUuidToShort(const GUID& uuid) { return BtIsBaseUuid(uuid) ? uuid.Data1 : 0; }

void BtUuidFromShort(DWORD value, GUID* uuid) { *uuid = Base(value); }

std::string BtAddrToString(const BD_ADDR address) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  return text;
}

BOOL BtIsFullTrustMask(const BYTE mask[8]) {
  for (int i = 0; i < 8; ++i)
    if (mask[i] != 0xFF) return FALSE;
  return TRUE;
}

}  // namespace tarnwell
