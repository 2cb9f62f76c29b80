#include "application/library/ftp/filexfer/xml/ec_byte_array.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ashgrove {

XmlResult ECByteArray::SetSize(std::uint32_t size, bool doubling) {
  if (size == 0) {
    data_.reset();
    size_ = capacity_ = 0;
    return XML_OK;
  }
  if (size > capacity_) {
    const std::uint64_t doubled = static_cast<std::uint64_t>(capacity_) * 2;
    const std::uint32_t capacity =
        doubling ? static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(doubled, size), UINT32_MAX))
                 : size;
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[capacity]);
    if (!data) return XML_E_OUTOFMEMORY;
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  size_ = size;
  return XML_OK;
}

XmlResult ECByteArray::Write(std::uint32_t offset, const void* bytes, std::uint32_t n) {
  if (n == 0) return XML_OK;
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + n;
  if (end > UINT32_MAX) return XML_E_OUTOFMEMORY;
  if (end > size_) {
    const std::uint32_t oldSize = size_;
    if (XmlResult r = SetSize(static_cast<std::uint32_t>(end)); r != XML_OK) return r;
    // A gap between the old end and the offset reads as zeros.
    if (offset > oldSize) std::memset(data_.get() + oldSize, 0, offset - oldSize);
  }
  std::memcpy(data_.get() + offset, bytes, n);
  return XML_OK;
}

}  // namespace ashgrove
