/*
 * Converts UUIDs between their short and 128-bit forms by writing the short value over the first
 * four bytes of the base, or reading it back from there.
 */
#include "platform/radio/sdp/uuid.h"

#include <algorithm>
#include <cstdio>

#include "platform/base/bytes.h"

namespace platform::radio::sdp {

namespace {
constexpr std::array<std::uint8_t, 16> kBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
}

Uuid Uuid::From32(std::uint32_t value) {
  // For example, 0x1101 becomes 00001101-0000-1000-8000-00805F9B34FB.
  auto bytes = kBase;
  bytes::StoreU32Be(bytes.data(), value);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::FromBytes(std::span<const std::uint8_t> data) {
  switch (data.size()) {
    case 2:
      return From16(bytes::LoadU16Be(data.data()));
    case 4:
      return From32(bytes::LoadU32Be(data.data()));
    case 16: {
      std::array<std::uint8_t, 16> bytes{};
      std::copy(data.begin(), data.end(), bytes.begin());
      return Uuid(bytes);
    }
    default:
      return std::nullopt;
  }
}

// The first four bytes hold the value, so only the other twelve must match.
bool Uuid::OnBase() const { return std::equal(bytes_.begin() + 4, bytes_.end(), kBase.begin() + 4); }

std::optional<std::uint32_t> Uuid::As32() const {
  if (!OnBase()) return std::nullopt;
  return bytes::LoadU32Be(bytes_.data());
}

std::optional<std::uint16_t> Uuid::As16() const {
  auto value = As32();
  // 0x00011101 on the base has a 32-bit form but no 16-bit one.
  if (!value || *value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::string Uuid::ToString() const {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Dashes before these bytes group the digits 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(digits, sizeof digits, "%02X", bytes_[i]);
    text += digits;
  }
  return text;
}

}  // namespace platform::radio::sdp
