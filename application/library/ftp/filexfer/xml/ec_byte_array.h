// A growable byte buffer: a size within a capacity that doubles (or grows exactly) when passed.
#pragma once

#include <cstdint>
#include <memory>

#include "application/library/ftp/filexfer/xml/xml_codes.h"
#include "platform/base/types.h"

namespace ashgrove {

class ECByteArray {
 public:
  BYTE* GetData() { return data_.get(); }
  const BYTE* GetData() const { return data_.get(); }
  std::uint32_t GetSize() const { return size_; }
  std::uint32_t GetCapacity() const { return capacity_; }

  // A size within the capacity only changes the size; a larger one reallocates to the larger of
  // twice the capacity and the size (exactly the size without doubling), keeping the bytes. Size
  // 0 releases the storage.
  XmlResult SetSize(std::uint32_t size, bool doubling = true);
  // Writes n bytes at offset, growing as needed; the size becomes offset + n when that is larger.
  XmlResult Write(std::uint32_t offset, const void* bytes, std::uint32_t n);

 private:
  std::unique_ptr<BYTE[]> data_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace ashgrove
