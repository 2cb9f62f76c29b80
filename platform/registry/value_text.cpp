/*
 * Converts text values between the stored bytes and UTF-16 units in a fixed byte order, whatever
 * the host's own.
 */
#include "platform/registry/value_text.h"

#include "platform/base/bytes.h"
#include "platform/registry/registry.h"

namespace platform::registry {

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::u16string TextFromBytes(std::string_view data) {
  // The division rounds down: 5 bytes give 2 units. Terminators are kept as ordinary units.
  std::u16string text(data.size() / 2, u'\0');
  const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes::LoadU16Le(raw + 2 * i));
  return text;
}

std::string BytesFromText(std::u16string_view text) {
  // Two bytes a unit: u'A' (0x0041) becomes 41 00.
  std::string out(text.size() * 2, '\0');
  auto* raw = reinterpret_cast<std::uint8_t*>(out.data());
  for (std::size_t i = 0; i < text.size(); ++i) bytes::StoreU16Le(raw + 2 * i, text[i]);
  return out;
}

}  // namespace platform::registry
