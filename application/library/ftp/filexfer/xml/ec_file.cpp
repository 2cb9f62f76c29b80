#include "application/library/ftp/filexfer/xml/ec_file.h"

#include "platform/files/crt_files.h"

namespace ashgrove {

ECFile::~ECFile() { Close(); }

XmlResult ECFile::Open(const WCHAR* name, const WCHAR* mode) {
  Close();
  if (name == nullptr || mode == nullptr) return XML_E_FILE;
  writeFailed_ = false;
  return XmlNoThrow([&] {
    file_ = crt::_wfopen(name, mode);
    return file_ != nullptr ? XML_OK : XML_E_FILE;
  });
}

XmlResult ECFile::Close() {
  if (file_ == nullptr) return XML_OK;
  // fclose releases the stream even when it fails, so the handle is never kept for a second try.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  const bool failed = !closed || writeFailed_;
  writeFailed_ = false;
  return failed ? XML_E_FILE : XML_OK;
}

int ECFile::Read(void* buffer, int n) {
  if (file_ == nullptr || buffer == nullptr || n <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(n), file_));
}

int ECFile::Write(const void* bytes, int n) {
  if (file_ == nullptr || bytes == nullptr || n <= 0) return 0;
  const std::size_t written = std::fwrite(bytes, 1, static_cast<std::size_t>(n), file_);
  if (written != static_cast<std::size_t>(n)) writeFailed_ = true;
  return static_cast<int>(written);
}

int ECFile::GetSize() {
  if (file_ == nullptr) return XML_NO_SIZE;
  const long position = std::ftell(file_);
  if (position < 0 || std::fseek(file_, 0, SEEK_END) != 0) return XML_NO_SIZE;
  const long size = std::ftell(file_);
  std::fseek(file_, position, SEEK_SET);
  return size < 0 ? XML_NO_SIZE : static_cast<int>(size);
}

}  // namespace ashgrove
