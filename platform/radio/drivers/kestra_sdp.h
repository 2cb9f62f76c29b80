// The stack driver's SDP server and client over the machine's radio service: records built
// attribute by attribute and published in the service's SDP database after each change, and up to
// four searches of a peer's records whose results are read record by record and attribute by
// attribute through cookies.
//
// Attribute filters of a search are single attribute ids; a search without any asks for every
// attribute. A search without UUIDs looks for every record (L2CAP). Attribute values are answered
// in the form the stack keeps them: integers of 1, 2 and 4 bytes and 16- and 32-bit UUIDs as
// little-endian numbers (UUIDs in their shortest form), other values as their bytes; a sequence's
// value is the cookie of its first member.
#pragma once

#include <memory>

#include "platform/kernel/device_control.h"
#include "platform/radio/drivers/kestra_rfcomm.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::drivers {

bool IsKestraSdpFunction(DWORD function);

// One SDP request: FALSE with the last error set when it fails.
BOOL KestraSdpControl(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                      DWORD* returned, const RadioClientSource& client);

// The stack stops: waiting searches answer empty, every search and record is forgotten and the
// records are withdrawn from the service.
void EndKestraSdp(const std::shared_ptr<service::RadioClient>& client);

// Test setting: the driver reports interface version kFixedSearchVersion and refuses the
// variable start-search form with ERROR_INSUFFICIENT_BUFFER.
void SetKestraFixedSearchOnly(bool on);
bool KestraFixedSearchOnly();

}  // namespace platform::radio::drivers
