// A host's end of the controller link that writes everything crossing it to a btsnoop capture:
// wrap the link a host stack is given, and the capture holds that stack's whole HCI traffic.
//
//   auto writer = std::make_shared<BtsnoopWriter>();
//   if (auto path = CapturePath()) writer->Open(*path);
//   HostStack stack(CaptureHostLink(air.AttachInProcess(), writer), keys);
#pragma once

#include <memory>

#include "platform/radio/air/transport.h"
#include "platform/radio/capture/btsnoop_writer.h"

namespace platform::radio::capture {

// The bytes pass unchanged; whole H4 packets are written to the capture as they complete, in
// either direction. The writer is shared so that it outlives whichever of the two goes last.
std::unique_ptr<air::HostLink> CaptureHostLink(std::unique_ptr<air::HostLink> link,
                                               std::shared_ptr<BtsnoopWriter> writer);

}  // namespace platform::radio::capture
