// The byte orders of the Windows radio stack (least significant byte first) against the
// server's (most significant first).
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

void BdAddrToMs(const BD_ADDR address, UINT8 out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = 0;
  for (int i = 0; i < 6; ++i) out[i] = address[5 - i];
}

void MsToBdAddr(const UINT8 windowsAddress[8], BD_ADDR out) {
  for (int i = 0; i < 6; ++i) out[i] = windowsAddress[5 - i];
}

std::uint64_t BdAddrToMsValue(const BD_ADDR address) {
  std::uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | address[i];
  return value;
}

void MsValueToBdAddr(std::uint64_t value, BD_ADDR out) {
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<UINT8>(value);
    value >>= 8;
  }
}

DWORD DevClassToMs(const DEV_CLASS devClass) {
  return static_cast<DWORD>(devClass[2]) | (static_cast<DWORD>(devClass[1]) << 8) |
         (static_cast<DWORD>(devClass[0]) << 16);
}

void MsToDevClass(DWORD classOfDevice, DEV_CLASS out) {
  out[0] = static_cast<UINT8>(classOfDevice >> 16);
  out[1] = static_cast<UINT8>(classOfDevice >> 8);
  out[2] = static_cast<UINT8>(classOfDevice);
}

}  // namespace tarnwell
