// The stack driver's RFCOMM ports over the machine's radio service: ports 1 to 20 opened as
// clients or listening servers, their data, signals and counts, server channel numbers, and the
// blocking port-result read that hands each port's events and management codes to its reader.
#pragma once

#include <functional>
#include <memory>

#include "platform/kernel/device_control.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::drivers {

// The radio service client of the running stack; null while the stack is stopped. A port opened
// under one client ends when the stack stops or a new one starts.
using RadioClientSource = std::function<std::shared_ptr<service::RadioClient>()>;

// Ends every port opened under the client, whose stack stopped: their numbers are free again.
void EndKestraPorts(const std::shared_ptr<service::RadioClient>& client);

// True for the functions of kestra_rfcomm_codes.h.
bool IsKestraRfcommFunction(DWORD function);

// One RFCOMM request: FALSE with the last error set when it fails.
BOOL KestraRfcommControl(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                         DWORD* returned, const RadioClientSource& client);

}  // namespace platform::radio::drivers
