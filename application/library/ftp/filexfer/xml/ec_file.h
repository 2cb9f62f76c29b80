// A stream over a file of the machine, opened with the C run-time's wide open.
#pragma once

#include <cstdio>

#include "application/library/ftp/filexfer/xml/ec_stream.h"

namespace ashgrove {

class ECFile : public ECStream {
 public:
  ECFile() = default;
  ECFile(const ECFile&) = delete;
  ECFile& operator=(const ECFile&) = delete;
  ~ECFile() override;

  // Opens the file in the C run-time's mode ("rb", "wb" ...), closing an open one first; 0, or
  // XML_E_FILE when it does not open (XML_E_OUTOFMEMORY when memory ran out on the way).
  XmlResult Open(const WCHAR* name, const WCHAR* mode) override;
  // 0; XML_E_FILE when closing fails or a write did not reach the file. The file is closed in
  // either case.
  XmlResult Close() override;
  int Read(void* buffer, int n) override;
  int Write(const void* bytes, int n) override;
  // The file's size; the position stays where it was.
  int GetSize() override;

 private:
  FILE* file_ = nullptr;
  bool writeFailed_ = false;
};

}  // namespace ashgrove
