// WBXML global tokens and multi-byte integers (big-endian groups of 7 bits, bit 0x80 on every
// byte but the last).
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace tarnwell {

inline constexpr BYTE WBXML_SWITCH_PAGE = 0x00;
inline constexpr BYTE WBXML_END = 0x01;
inline constexpr BYTE WBXML_ENTITY = 0x02;
inline constexpr BYTE WBXML_STR_I = 0x03;
inline constexpr BYTE WBXML_LITERAL = 0x04;
inline constexpr BYTE WBXML_EXT_I_0 = 0x40;
inline constexpr BYTE WBXML_EXT_I_2 = 0x42;
inline constexpr BYTE WBXML_PI = 0x43;
inline constexpr BYTE WBXML_EXT_T_0 = 0x80;
inline constexpr BYTE WBXML_EXT_T_2 = 0x82;
inline constexpr BYTE WBXML_STR_T = 0x83;
inline constexpr BYTE WBXML_EXT_0 = 0xC0;
inline constexpr BYTE WBXML_EXT_2 = 0xC2;
inline constexpr BYTE WBXML_OPAQUE = 0xC3;
inline constexpr BYTE WBXML_TAG_CONTENT = 0x40;     // bit of a tag byte: content follows
inline constexpr BYTE WBXML_TAG_ATTRIBUTES = 0x80;  // bit of a tag byte: attributes follow
inline constexpr BYTE WBXML_CHARSET_UTF8 = 0x6A;

// The longest multi-byte integer the toolkit reads or writes (values below 2^32).
inline constexpr size_t WBXML_MB_MAX = 5;

// Writes `value` in the fewest groups into `out` (room for WBXML_MB_MAX bytes); returns the
// number of bytes written.
inline size_t WbxmlWriteMb(DWORD value, BYTE* out) {
  BYTE groups[WBXML_MB_MAX];
  size_t n = 0;
  do {
    groups[n++] = static_cast<BYTE>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  return n;
}

}  // namespace tarnwell
