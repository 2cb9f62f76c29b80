// Unix stream sockets named by a path, for the services of a machine and their clients. A path
// too long for a socket address is reached through its folder ("/proc/self/fd/N/name"), so that
// deep machine roots work too.
//
//   const int listening = ListenLocalSocket(folder / "service.sock", &error);
//   const int fd = ConnectLocalSocket(folder / "service.sock");
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The address of a socket file, with the folder it is reached through held open while it lives.
class UnixSocketAddress {
 public:
  explicit UnixSocketAddress(const std::filesystem::path& path);
  ~UnixSocketAddress();
  UnixSocketAddress(const UnixSocketAddress&) = delete;
  UnixSocketAddress& operator=(const UnixSocketAddress&) = delete;

  // False for an empty path, or one that cannot be named even through its folder.
  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folder_ = -1;
  bool valid_ = false;
};

// A listening socket at the path (a stale file there is replaced), usable by its owner only;
// `typeFlags` adds socket type flags (SOCK_NONBLOCK). -1 with *error when it cannot be made.
int ListenLocalSocket(const std::filesystem::path& path, std::string* error, int typeFlags = 0);

// A connected stream socket at the path (close-on-exec), or -1 with errno set.
int ConnectLocalSocket(const std::filesystem::path& path);

// The process at the other end of a connected socket when it runs under this process's account;
// nullopt for another account's, or when the socket cannot tell.
std::optional<pid_t> OwnAccountPeer(int fd);

}  // namespace platform
