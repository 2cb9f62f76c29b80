// The seam between the Winsock calls and the address families behind them. Each socket is an
// object of its family; the calls find it by its SOCKET and pass the caller's arguments on.
// IPv4 is built in; another family (the radio's) registers its factory here, and the writer of
// its addresses as text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/winsock.h"

namespace platform::net {

// Results are 0 or a WSAE* number. The stream calls a family does not offer fail with
// WSAEOPNOTSUPP.
class SocketImpl {
 public:
  virtual ~SocketImpl() = default;
  virtual int Bind(const sockaddr* name, int nameLength) = 0;
  virtual int SendTo(const char* buffer, int length, int flags, const sockaddr* to, int toLength, int* sent) = 0;
  virtual int RecvFrom(char* buffer, int length, int flags, sockaddr* from, int* fromLength, int* received) = 0;
  virtual int GetSockName(sockaddr* name, int* nameLength) = 0;
  virtual int SetNonBlocking(bool nonBlocking) = 0;
  // Called by closesocket before the socket goes: a call blocked on it returns.
  virtual void Cancel() = 0;

  virtual int Connect(const sockaddr*, int) { return WSAEOPNOTSUPP; }
  virtual int Listen(int) { return WSAEOPNOTSUPP; }
  // The connection taken, as a socket of the family; name (when not null) gets the peer's address.
  virtual int Accept(std::unique_ptr<SocketImpl>*, sockaddr*, int*) { return WSAEOPNOTSUPP; }
  virtual int Send(const char* buffer, int length, int flags, int* sent) {
    return SendTo(buffer, length, flags, nullptr, 0, sent);
  }
  virtual int Recv(char* buffer, int length, int flags, int* received) {
    return RecvFrom(buffer, length, flags, nullptr, nullptr, received);
  }
  virtual int Shutdown(int) { return WSAEOPNOTSUPP; }
  virtual int SetOption(int, int, const char*, int) { return WSAENOPROTOOPT; }
  virtual int GetOption(int, int, char*, int*) { return WSAENOPROTOOPT; }
  // Waits up to waitMs (0xFFFFFFFF: without limit) until the socket is readable (data, the peer's
  // end, an error to report) or writable; *ready says whether it is. closesocket or shutdown by
  // another thread ends the wait with WSAEINTR.
  virtual int Poll(bool /*write*/, std::uint32_t /*waitMs*/, bool* /*ready*/) { return WSAEOPNOTSUPP; }
  // Waits up to waitMs for the connection's end without taking any of its data: *ended says
  // whether it ended, *error how (0 when the peer closed it). WSAEINTR once the socket is closed or
  // shut down here, WSAENOTCONN while it is not connected.
  virtual int WaitForEnd(std::uint32_t /*waitMs*/, bool* /*ended*/, int* /*error*/) { return WSAEOPNOTSUPP; }
};

using SocketFactory = int (*)(int type, int protocol, std::unique_ptr<SocketImpl>* out);
// An address of the family as text; 0 or a WSAE* number.
using AddressWriter = int (*)(const sockaddr* address, int length, std::string* text);

void RegisterAddressFamily(int family, SocketFactory factory, AddressWriter writer = nullptr);

}  // namespace platform::net
