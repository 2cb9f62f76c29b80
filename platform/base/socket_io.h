// Whole transfers on a connected stream socket. They block without marking it: a caller whose
// wait should count as blocked outside the platform holds a clock::ScopedOutsideBlock.
#pragma once

#include <cstddef>

namespace platform {

// Sends or receives exactly size bytes (sends raise no SIGPIPE); false on error or end of stream.
bool SendAll(int fd, const void* data, std::size_t size);
bool ReceiveAll(int fd, void* data, std::size_t size);

}  // namespace platform
