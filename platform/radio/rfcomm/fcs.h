// The frame check sequence of RFCOMM frames: an 8-bit CRC (x^8 + x^2 + x + 1, bits taken least
// significant first, register preset to all ones, the complement sent).
#pragma once

#include <cstdint>
#include <span>

namespace platform::radio::rfcomm {

// The FCS byte to send after `covered`.
std::uint8_t ComputeFcs(std::span<const std::uint8_t> covered);
// Whether `fcs` is the right check byte for `covered`.
bool FcsMatches(std::span<const std::uint8_t> covered, std::uint8_t fcs);

}  // namespace platform::radio::rfcomm
