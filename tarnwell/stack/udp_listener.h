// Test support: a UDP listener on a loopback address of the test's own, read with the host's
// sockets (independently of the platform's Winsock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell::testing {

class UdpListener {
 public:
  // Binds 127.0.0.x:port, x chosen at random from 2..250 until an address nobody else listens on
  // is found (ten tries); ok() tells.
  explicit UdpListener(std::uint16_t port);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  // The bound address as a number whose high byte is the first part of the dotted form.
  std::uint32_t address() const { return address_; }
  // The next datagram, or nullopt when none comes within timeout_ms (host time).
  std::optional<std::string> Receive(int timeout_ms = 5000);
  // True when no datagram is waiting (checked without blocking).
  bool Empty();

 private:
  int fd_ = -1;
  std::uint32_t address_ = 0;
};

}  // namespace tarnwell::testing
