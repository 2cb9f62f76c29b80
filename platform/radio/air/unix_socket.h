// Unix stream sockets by path, for the served air and its clients.
#pragma once

#include <filesystem>
#include <string>

namespace platform::air {

// A listening socket at the path (a stale file there is replaced), readable and writable by its
// owner only; -1 with *error when it cannot be made.
int ListenUnix(const std::filesystem::path& path, std::string* error);
// A connected socket, or -1 with errno set.
int ConnectUnix(const std::filesystem::path& path);

}  // namespace platform::air
