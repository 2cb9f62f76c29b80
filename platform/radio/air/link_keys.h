// The key arithmetic of legacy pairing and authentication as the air plays it. The exchange has
// the real shape: an initialisation key from the PIN, the claimant's address and a random number;
// each side's random key part sent masked with its own initialisation key; a combination key from
// both parts and both addresses; a challenge answered with a signed response. Where the radio's
// own ciphers would stand, a keyed 128-bit hash (SipHash) stands instead: the keys never leave
// the air except as link keys handed to the hosts, so only their behaviour matters (the same PIN
// on both sides gives both the same key; another PIN, another key; a new pairing, a new key).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/radio/air/air_types.h"
#include "platform/radio/air/hci_fields.h"

namespace platform::air {

using Random128 = std::array<std::uint8_t, 16>;

// SipHash-2-4 of data under a 128-bit key.
std::uint64_t SipHash(const std::array<std::uint8_t, 16>& key, std::span<const std::uint8_t> data);

// The initialisation key from a PIN (1 to 16 bytes), the claimant's address and IN_RAND.
hci::LinkKey InitKey(std::span<const std::uint8_t> pin, const BdAddr& claimant, const Random128& inRand);
// One device's contribution to the combination key: its LK_RAND bound to its address.
hci::LinkKey KeyPart(const Random128& lkRand, const BdAddr& owner);
// The combination key from both contributions.
hci::LinkKey CombinationKey(const hci::LinkKey& partA, const hci::LinkKey& partB);
// The signed response to a challenge AU_RAND, by the claimant at the given address.
std::uint32_t SignedResponse(const hci::LinkKey& key, const Random128& auRand, const BdAddr& claimant);
// Masks (and unmasks) a random number with a key, as LK_RAND travels.
Random128 Mask(const Random128& value, const hci::LinkKey& key);

}  // namespace platform::air
