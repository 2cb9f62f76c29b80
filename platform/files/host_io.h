// Reads and writes on host descriptors that ride over interrupted calls.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform::files {

// One read: the count (0 at the end), or -1 with errno set.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);
// Writes everything; false with errno set on failure, *written tells how much went out.
bool WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

}  // namespace platform::files
