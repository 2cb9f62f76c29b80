// The Linux side of IPv4 sockets, in plain types so that its users need no Linux socket header.
// Addresses and ports are in network byte order; results are 0 or a WSAE* number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::net::host {

struct Ipv4 {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

int Open(bool stream, int* fd);
int Bind(int fd, Ipv4 local);
int SendTo(int fd, const void* data, std::size_t length, const Ipv4* to, int* sent);
// Reports WSAEMSGSIZE (with the buffer filled) when the datagram was larger than the buffer.
int RecvFrom(int fd, void* data, std::size_t length, bool peek, Ipv4* from, int* received);
int LocalAddress(int fd, Ipv4* local);
int SetNonBlocking(int fd, bool nonBlocking);
void Cancel(int fd);
void Close(int fd);

}  // namespace platform::net::host
