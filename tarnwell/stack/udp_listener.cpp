#include "tarnwell/stack/udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace tarnwell::testing {

UdpListener::UdpListener(std::uint16_t port) {
  std::random_device seed;
  std::uniform_int_distribution<std::uint32_t> host(2, 250);
  for (int attempt = 0; attempt < 10 && fd_ < 0; ++attempt) {
    const std::uint32_t address = 0x7F000000u | host(seed);
    // No SO_REUSEADDR: an address another test program listens on already is refused, not
    // shared (the datagrams would go to one of the two), and another one is tried.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      fd_ = fd;
      address_ = address;
    } else {
      ::close(fd);
    }
  }
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> UdpListener::Receive(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  char buffer[70000];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool UdpListener::Empty() {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) <= 0;
}

}  // namespace tarnwell::testing
