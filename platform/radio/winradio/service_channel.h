// The RFCOMM channel of a peer's service, found by its service class in the peer's SDP records
// (the channel of the first record whose protocol descriptor list names RFCOMM).
#pragma once

#include <cstdint>

#include "platform/base/guid.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::winradio {

// A service class identifier as an SDP UUID (the GUID's fields in network order).
sdp::Uuid UuidOfGuid(const GUID& guid);
GUID GuidOfUuid(const sdp::Uuid& uuid);

// 0 with *channel, or a WSAE* number: WSAETIMEDOUT when the peer could not be reached,
// WSAEADDRNOTAVAIL when it has no such record, WSAENETDOWN when the radio service failed.
int FindServiceChannel(service::RadioClient& radio, const BdAddr& peer, const GUID& serviceClass,
                       std::uint8_t* channel);

}  // namespace platform::radio::winradio
