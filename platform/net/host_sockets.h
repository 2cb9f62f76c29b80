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
// WSAENOTCONN when the socket has no peer.
int PeerAddress(int fd, Ipv4* peer);
// Connects; on a non-blocking socket it waits for the outcome all the same.
int Connect(int fd, Ipv4 peer);
int Listen(int fd, int backlog);
// The connection taken (a blocking socket of its own) and the peer's address.
int Accept(int fd, int* accepted, Ipv4* peer);
// how: 0 receive, 1 send, 2 both (Winsock's SD_ values).
int Shutdown(int fd, int how);
// Waits up to waitMs (0xFFFFFFFF: without limit) until the socket is readable (data, a connection
// to accept, the peer's end, an error) or writable.
int Wait(int fd, bool write, std::uint32_t waitMs, bool* ready);
// Waits up to waitMs for the connection's end without taking its data: *ended, and *lost when it
// ended in an error (a reset) rather than the peer's close.
int WaitForHangUp(int fd, std::uint32_t waitMs, bool* ended, bool* lost);
int SetNonBlocking(int fd, bool nonBlocking);
void Cancel(int fd);
void Close(int fd);

}  // namespace platform::net::host
