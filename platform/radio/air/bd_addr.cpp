#include "platform/radio/air/bd_addr.h"

#include <cstdio>

namespace platform::hci {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string BdAddr::ToString() const {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return text;
}

std::optional<BdAddr> BdAddr::Parse(std::string_view text) {
  const bool separated = text.size() == 17;
  if (!separated && text.size() != 12) return std::nullopt;
  BdAddr addr;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (separated && i > 0) {
      if (text[pos] != ':' && text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int high = HexDigit(text[pos]);
    const int low = HexDigit(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    addr.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    pos += 2;
  }
  return addr;
}

std::uint64_t BdAddr::Value() const {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

BdAddr BdAddr::FromValue(std::uint64_t value) {
  BdAddr addr;
  for (int i = 5; i >= 0; --i) {
    addr.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return addr;
}

}  // namespace platform::hci
