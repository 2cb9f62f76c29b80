// Arbitrary bytes through the UTF-8 and UTF-16 decoders and the code-page conversions.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // UTF-8: strict succeeds only on valid input, which then round-trips; lenient always gives
  // something that is valid.
  const auto strict = platform::text::Utf8ToUtf16Strict(bytes);
  const auto lenient = platform::text::Utf8ToUtf16(bytes);
  if (strict) {
    Check(*strict == lenient);
    Check(platform::text::Utf16ToUtf8Strict(*strict) == bytes);
  }
  Check(platform::text::Utf16ToUtf8Strict(lenient).has_value());

  // UTF-16 from the same bytes taken in pairs.
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  Check(platform::text::Utf8ToUtf16Strict(platform::text::Utf16ToUtf8(units)).has_value());

  // A code page chosen by the first byte, through the Windows calls: the size query agrees with
  // the conversion.
  static const UINT kCodePages[] = {1252, 437, 932, 936, 949, 950, 1251, 65000, 54936, 50220, 65001, 28605};
  const UINT codePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  if (bytes.empty() || bytes.size() > 1 << 16) return 0;
  const int length = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (needed == 0) return 0;  // nothing but shift sequences
  std::vector<WCHAR> wide(static_cast<std::size_t>(needed));
  Check(MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), needed) == needed);
  const int back = WideCharToMultiByte(codePage, 0, wide.data(), needed, nullptr, 0, nullptr, nullptr);
  Check(back > 0);
  std::vector<char> narrow(static_cast<std::size_t>(back));
  Check(WideCharToMultiByte(codePage, 0, wide.data(), needed, narrow.data(), back, nullptr, nullptr) == back);
  return 0;
}
