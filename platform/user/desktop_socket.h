// Writing to the desktop service's sockets (made and reached through platform/base/unix_socket.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::user::desktop {

// Writes all of the bytes (blocking); false when the peer went away.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace platform::user::desktop
