// The stack driver's L2CAP over the machine's radio service: PSMs allocated by service id,
// registered PSMs whose channels' steps are read one event record at a time by the stack's reader
// of that PSM, and the stack's answers. The driver's interface has no configuration response: the
// driver accepts the peer's configuration itself and reports it as a configuration indication.
#pragma once

#include <memory>

#include "platform/kernel/device_control.h"
#include "platform/radio/drivers/kestra_rfcomm.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::drivers {

bool IsKestraL2capFunction(DWORD function);

// One L2CAP request: FALSE with the last error set when it fails.
BOOL KestraL2capControl(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                        DWORD* returned, const RadioClientSource& client);

// The stack stops: every registration and allocated PSM is given back; waiting reads answer
// with nothing.
void EndKestraL2cap(const std::shared_ptr<service::RadioClient>& client);

}  // namespace platform::radio::drivers
