// The two single-byte code pages a default machine uses, built in so that it needs no locale
// data: Windows-1252 (ANSI) and 437 (OEM). Every byte maps to one UTF-16 unit; the five bytes
// that 1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same
// value, as Windows maps them, so that any byte string survives a round trip.
#pragma once

#include <optional>

#include "platform/base/types.h"

namespace platform::text::tables {

class SingleByteTable {
 public:
  virtual ~SingleByteTable() = default;
  virtual char16_t ToUnicode(unsigned char byte) const = 0;
  virtual std::optional<unsigned char> FromUnicode(char16_t unit) const = 0;
};

// The built-in table of a code page (1252 or 437), or null.
const SingleByteTable* Find(UINT codePage);

}  // namespace platform::text::tables
