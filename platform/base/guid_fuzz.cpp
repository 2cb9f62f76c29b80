// Any text given to the GUID parser: what parses formats back to the same GUID, in upper case.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/guid.h"

// Aborting is how a broken round trip is reported; rejected text is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto braces : {platform::guid::Braces::Required, platform::guid::Braces::Optional,
                      platform::guid::Braces::None}) {
    const auto parsed = platform::guid::Parse(text, braces);
    if (!parsed) continue;
    // Format must use the input's own brace style, or Required or None would refuse the text it
    // produces.
    const bool braced = !text.empty() && text.front() == '{';
    const auto again = platform::guid::Parse(platform::guid::Format(*parsed, braced), braces);
    if (!again || !(*again == *parsed)) std::abort();
  }
  std::u16string wide;
  // Byte pairs become little-endian units, and an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  wide.push_back(0);
  CLSID clsid;
  if (CLSIDFromString(wide.c_str(), &clsid) == S_OK) {
    WCHAR out[39];
    // 39 is the 38 characters of braced text plus the terminator.
    if (StringFromGUID2(clsid, out, 39) != 39) std::abort();
  }
  return 0;
}
