// The raw service records of the library's server classes as the stack is handed them; the byte
// at channelOffset is the RFCOMM channel, rewritten before each registration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace dunmere {

struct RawRecord {
  std::uint16_t serviceClass;
  std::uint8_t* bytes;
  std::size_t size;
  std::size_t channelOffset;
  ULONG serviceBits;  // class-of-device service bits (bits 13..23 shifted down by 13)
};

// The raw record of a class, or null (classes without one register Windows' default record).
const RawRecord* RawRecordOf(std::uint16_t serviceClass);

}  // namespace dunmere
