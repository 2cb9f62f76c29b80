// The service records the library publishes: the eight raw records of its server classes, with the
// RFCOMM channel byte rewritten before each registration, and the set-service request that carries
// a raw record to the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// A BTH_SET_SERVICE with its record behind it, as WSASetService takes it in a blob.
class SetServiceBlob {
 public:
  // An empty record (for a deletion) when bytes is null.
  SetServiceBlob(const std::uint8_t* bytes, std::size_t size, ULONG serviceBits, HANDLE* recordHandle);
  BYTE* data() { return block_.data(); }
  ULONG size() const;

 private:
  ULONG version_ = 1;
  std::vector<BYTE> block_;
};

}  // namespace dunmere
