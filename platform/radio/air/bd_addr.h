// A radio device address: six bytes, most significant first (as the system's BD_ADDR holds it and
// as people write it, "00:1A:7D:DA:71:13"). The HCI wire carries it the other way round; the
// field codec turns it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::hci {

struct BdAddr {
  std::array<std::uint8_t, 6> bytes{};

  // "00:1A:7D:DA:71:13", upper case.
  std::string ToString() const;
  // Accepts six two-digit hexadecimal bytes separated by ':' or '-', or twelve digits in a row.
  static std::optional<BdAddr> Parse(std::string_view text);
  // The 48-bit value: bytes[0] in bits 40-47.
  std::uint64_t Value() const;
  static BdAddr FromValue(std::uint64_t value);

  bool IsZero() const { return Value() == 0; }
  friend auto operator<=>(const BdAddr&, const BdAddr&) = default;
};

}  // namespace platform::hci
