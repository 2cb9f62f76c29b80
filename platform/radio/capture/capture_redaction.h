// What a capture must not keep: the link keys and PINs that cross HCI during pairing.
#pragma once

#include <cstdint>
#include <span>

#include "platform/radio/air/hci_constants.h"

namespace platform::radio::capture {

// Overwrites with zeros, in place, the link keys and PINs an H4 packet carries (Link Key Request
// Reply, PIN Code Request Reply, Write Stored Link Key, Link Key Notification, Return Link Keys);
// every length and every other byte stays, so decoders read the packet as before. Truncated
// packets are blanked as far as they go.
void BlankSecrets(std::span<std::uint8_t> h4Packet);

}  // namespace platform::radio::capture
