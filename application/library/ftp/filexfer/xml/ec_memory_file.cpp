#include "application/library/ftp/filexfer/xml/ec_memory_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ashgrove {

XmlResult ECMemoryFile::Open(const WCHAR*, const WCHAR* mode) {
  const std::u16string_view m = mode != nullptr ? std::u16string_view(mode) : std::u16string_view();
  if (m.find(u'w') != std::u16string_view::npos && m.find(u'+') == std::u16string_view::npos) data_.SetSize(0);
  readPosition_ = 0;
  return XML_OK;
}

int ECMemoryFile::Read(void* buffer, int n) {
  if (buffer == nullptr) return GetSize();
  if (n <= 0 || readPosition_ >= data_.GetSize()) return 0;
  const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(n), data_.GetSize() - readPosition_);
  std::memcpy(buffer, data_.GetData() + readPosition_, count);
  readPosition_ += count;
  return static_cast<int>(count);
}

int ECMemoryFile::Write(const void* bytes, int n) {
  if (n <= 0) return 0;
  return data_.Write(data_.GetSize(), bytes, static_cast<std::uint32_t>(n)) == XML_OK ? n : 0;
}

}  // namespace ashgrove
