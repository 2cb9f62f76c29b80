/*
 * Computes and checks a one-byte CRC through a 256-entry table built at compile time. Sending and
 * checking run the same register over the covered bytes, and differ only in how they use the
 * result.
 */
#include "platform/radio/rfcomm/fcs.h"

#include <array>

namespace platform::radio::rfcomm {

namespace {

constexpr std::uint8_t kReflectedPolynomial = 0xE0;
// What the register holds after a frame and its correct check byte.
constexpr std::uint8_t kGoodRemainder = 0xCF;

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    // Bits leave at the low end. For i = 1 the steps give E0, 70, 38, 1C, 0E, 07, E3, 91, so entry
    // 1 is 0x91.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
    table[i] = static_cast<std::uint8_t>(crc);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();

std::uint8_t Register(std::span<const std::uint8_t> bytes, std::uint8_t crc) {
  for (std::uint8_t b : bytes) crc = kTable[crc ^ b];
  return crc;
}

}  // namespace

std::uint8_t ComputeFcs(std::span<const std::uint8_t> covered) {
  return static_cast<std::uint8_t>(0xFF - Register(covered, 0xFF));
}

bool FcsMatches(std::span<const std::uint8_t> covered, std::uint8_t fcs) {
  const std::uint8_t crc = Register(covered, 0xFF);
  // A correct check byte is the complement of crc, so crc ^ fcs is 0xFF whatever the data, and
  // entry 0xFF is 0xCF.
  return kTable[crc ^ fcs] == kGoodRemainder;
}

}  // namespace platform::radio::rfcomm
