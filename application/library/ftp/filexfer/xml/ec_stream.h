// The library's byte streams: ECBaseStream declares opening, closing, reading and writing;
// ECStream adds the buffer and string helpers every stream shares.
#pragma once

#include "application/library/ftp/filexfer/xml/ec_byte_array.h"
#include "application/library/ftp/filexfer/xml/ec_string.h"
#include "application/library/ftp/filexfer/xml/xml_codes.h"
#include "platform/base/types.h"

namespace ashgrove {

class ECBaseStream {
 public:
  virtual ~ECBaseStream() = default;
  virtual XmlResult Open(const WCHAR* name, const WCHAR* mode) = 0;
  virtual XmlResult Close() = 0;
  // The number of bytes read or written.
  virtual int Read(void* buffer, int n) = 0;
  virtual int Write(const void* bytes, int n) = 0;
};

class ECStream : public ECBaseStream {
 public:
  XmlResult Open(const WCHAR* name, const WCHAR* mode) override;
  XmlResult Close() override;
  // Reads up to n bytes into the array, which ends up holding exactly what was read.
  virtual int ReadBuffer(int n, ECByteArray& array);
  // Reads up to n UTF-16 units (2n bytes) into the string; a trailing odd byte is not part of it.
  // Returns the byte count, or XML_E_OUTOFMEMORY with the string unchanged.
  virtual int ReadString(int n, ECString& string);
  // Writes the text's units, two bytes each (little-endian), without a terminator; returns the
  // byte count, or XML_E_OUTOFMEMORY with nothing written.
  virtual int WriteString(const ECString& text);
  // The size in bytes; XML_NO_SIZE for a stream without one.
  virtual int GetSize();
};

}  // namespace ashgrove
