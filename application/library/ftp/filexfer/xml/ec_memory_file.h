// A stream over a byte array in memory.
#pragma once

#include <cstdint>

#include "application/library/ftp/filexfer/xml/ec_stream.h"

namespace ashgrove {

class ECMemoryFile : public ECStream {
 public:
  // A mode with "w" and without "+" empties the buffer; reading starts again at 0.
  XmlResult Open(const WCHAR* name, const WCHAR* mode) override;
  XmlResult Close() override { return XML_OK; }
  // Copies up to n bytes from the read position on; a null buffer returns the size instead.
  int Read(void* buffer, int n) override;
  // Appends at the end.
  int Write(const void* bytes, int n) override;
  int GetSize() override { return static_cast<int>(data_.GetSize()); }

  const ECByteArray& data() const { return data_; }

 private:
  ECByteArray data_;
  std::uint32_t readPosition_ = 0;
};

}  // namespace ashgrove
