// The device types that configuration records share with the stack: an address (most
// significant byte first), a class of device, a name (UTF-8) and a link key.
#pragma once

#include <cstdint>

namespace tarnwell {

using BD_ADDR = std::uint8_t[6];
using DEV_CLASS = std::uint8_t[3];
using BD_NAME = std::uint8_t[248];
using LINK_KEY = std::uint8_t[16];

}  // namespace tarnwell
