// The seam between the Winsock calls and the address families behind them. Each socket is an
// object of its family; the calls find it by its SOCKET and pass the caller's arguments on.
// IPv4 is built in; another family (the radio's) registers its factory here.
#pragma once

#include <memory>

#include "platform/net/winsock.h"

namespace platform::net {

// Results are 0 or a WSAE* number.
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
};

using SocketFactory = int (*)(int type, int protocol, std::unique_ptr<SocketImpl>* out);

void RegisterAddressFamily(int family, SocketFactory factory);

}  // namespace platform::net
