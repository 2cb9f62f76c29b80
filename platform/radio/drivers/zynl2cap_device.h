// The Windows stack's L2CAP add-on driver "\\.\ZYNL2CAP" over the machine's radio service
// (requests in kestra_l2cap_codes.h). A handle registers servers for PSMs; the connections,
// disconnections and data of their channels are the answers of the reads it keeps pending
// (overlapped I/O), in order. The driver configures each channel itself: the connect response
// sends the local MTU, accepts the peer's, and answers once both are agreed. PSMs allocated for a
// service id belong to the process until freed; channels and servers end with their handle.
#pragma once

#include <memory>

#include "platform/kernel/stream_objects.h"

namespace platform::radio::drivers {

std::shared_ptr<kernel::StreamObject> OpenZynL2cap();

}  // namespace platform::radio::drivers
