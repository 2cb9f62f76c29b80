// The radio's own message channel as its serial transports ("\\.\TOLVANEY", "\\.\MURRICAN") and
// its interface devices carry it. A message written to a transport goes to the radio the stack
// driver runs, as the vendor command that carries the radio's persistent-store channel (0xFC00,
// channel byte 0xC2); the radio's answer on that channel waits in the transport's queue until a
// timed read takes it. Requests (kestra_codes.h, transport::):
//   serial write (0x221C10): 32-bit transport id (KESTRA's), then the message;
//   serial read (0x221C30): 32-bit transport id, 32-bit time-out in ms;
//   interface write (0x221C08): the message; interface read (0x221C30): 32-bit time-out in ms.
// Another transport id, an empty message or one longer than 254 bytes: ERROR_INVALID_PARAMETER;
// the stack stopped: ERROR_NOT_READY. A read that finds no answer within its time-out succeeds
// with no bytes; an answer larger than the read's buffer stays queued (ERROR_INSUFFICIENT_BUFFER).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/types.h"

namespace platform::radio::drivers {

// queue: the transport's own name (its device name, or the interface device's instance id);
// withTransportId: the serial form of the blocks. nullopt for requests that are not the channel's.
std::optional<BOOL> TransportMessageRequest(const std::string& queue, bool withTransportId, DWORD code,
                                            const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                                            DWORD* returned);

}  // namespace platform::radio::drivers
