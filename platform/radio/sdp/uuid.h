// Service UUIDs: 128-bit values, most significant byte first, with the 16- and 32-bit short forms
// that stand for a UUID on the base 00000000-0000-1000-8000-00805F9B34FB. Two UUIDs are equal
// when their 128-bit forms are, whatever form each arrived in.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::radio::sdp {

class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid From16(std::uint16_t value) { return From32(value); }
  static Uuid From32(std::uint32_t value);
  // The value of a UUID element's data: 2, 4 or 16 big-endian bytes; nullopt for other sizes.
  static std::optional<Uuid> FromBytes(std::span<const std::uint8_t> data);

  const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
  // Whether the UUID lies on the base (its short forms exist).
  bool OnBase() const;
  // The short forms, when the UUID is on the base and its value fits.
  std::optional<std::uint16_t> As16() const;
  std::optional<std::uint32_t> As32() const;
  // "0000110A-0000-1000-8000-00805F9B34FB".
  std::string ToString() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace platform::radio::sdp
