// Test support: BlueZ's SDP library as an independent reader of a record's bytes. Kept apart from
// the platform's headers, whose Windows names (SOL_RFCOMM) BlueZ's headers define otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dunmere::testing {

struct BluezReading {
  bool parsed = false;      // sdp_extract_pdu made a record
  int scanned = 0;          // the bytes it read
  int rfcommChannel = -1;   // sdp_get_proto_port's channel of the access protocols, or -1
};

BluezReading ReadWithBluez(const std::uint8_t* record, std::size_t size);

}  // namespace dunmere::testing
