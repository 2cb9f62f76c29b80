#include "application/library/ftp/filexfer/xml/ec_stream.h"

#include <string>
#include <vector>

namespace ashgrove {

XmlResult ECStream::Open(const WCHAR*, const WCHAR*) { return XML_OK; }

XmlResult ECStream::Close() { return XML_OK; }

int ECStream::ReadBuffer(int n, ECByteArray& array) {
  if (n <= 0) {
    array.SetSize(0);
    return 0;
  }
  if (array.SetSize(static_cast<std::uint32_t>(n)) != XML_OK) return 0;
  const int read = Read(array.GetData(), n);
  array.SetSize(read > 0 ? static_cast<std::uint32_t>(read) : 0);
  return read > 0 ? read : 0;
}

int ECStream::ReadString(int n, ECString& string) {
  if (n <= 0) {
    string = std::u16string_view();
    return 0;
  }
  return XmlNoThrow([&] {
    std::vector<BYTE> bytes(static_cast<std::size_t>(n) * 2);
    std::u16string text;
    text.reserve(static_cast<std::size_t>(n));
    const int read = Read(bytes.data(), static_cast<int>(bytes.size()));
    for (int i = 0; i + 1 < read; i += 2)
      text.push_back(
          static_cast<char16_t>(bytes[static_cast<std::size_t>(i)] | (bytes[static_cast<std::size_t>(i) + 1] << 8)));
    string = std::move(text);
    return read > 0 ? read : 0;
  });
}

int ECStream::WriteString(const ECString& text) {
  return XmlNoThrow([&] {
    std::vector<BYTE> bytes;
    bytes.reserve(static_cast<std::size_t>(text.GetLength()) * 2);
    for (char16_t unit : text.view()) {
      bytes.push_back(static_cast<BYTE>(unit & 0xFF));
      bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return Write(bytes.data(), static_cast<int>(bytes.size()));
  });
}

int ECStream::GetSize() { return XML_NO_SIZE; }

}  // namespace ashgrove
