// Service numbers 1 to 16 and the classes they name, and the class UUIDs on the base UUID.
#pragma once

#include <cstdint>

#include "platform/base/guid.h"

namespace dunmere {

// The class a server of the service registers (0 or above 16: dial-up networking).
std::uint16_t ServerClassOf(std::uint8_t service);
// The class a client of the service connects to: 9 and 14 exchanged, 16 becomes 2, 10 gives 0x111A.
std::uint16_t ClientClassOf(std::uint8_t service);
// BTRF_OpenClientChannel's class for the user's entry: the server column, but 10 gives 0x111A.
std::uint16_t UserEntryClassOf(std::uint8_t service);

GUID ClassGuid(std::uint16_t value);
// The 16-bit value of a class on the base UUID.
std::uint16_t ClassValue(const GUID& serviceClass);

}  // namespace dunmere
