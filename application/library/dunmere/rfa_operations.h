// The operations the RFA_ exports carry out, which the BTRF_ exports share.
#pragma once

#include <functional>

#include "application/library/dunmere/dunmere_api.h"

namespace dunmere {

std::uint16_t RegisterServer(RfaChannel* channel, std::uint8_t service);
std::uint16_t OpenClient(const RfConnInfo& device, std::uint8_t service, RfaChannel* channel);
// Withdraws the first server entry of the class whose channel `owned` accepts.
std::uint16_t DeregisterServer(std::uint16_t classValue, const std::function<bool(RfaChannel*)>& owned);
std::uint16_t Send(RfaChannel* channel, const std::uint8_t* data, std::uint16_t length, void* cookie);
std::uint16_t Respond(RfaChannel* channel, bool accept);

}  // namespace dunmere
