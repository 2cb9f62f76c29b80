// The set-service request that carries a record to the stack (the raw records of raw_records.h,
// ZYN_SDP_AddRecord's records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/types.h"

namespace dunmere {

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
