// Fixed-width scalar names used throughout the stack layers.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace tarnwell {

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using INT8 = std::int8_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;

}  // namespace tarnwell
