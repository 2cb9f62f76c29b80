#include "platform/net/host_sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/winsock_errors.h"

namespace platform::net::host {

namespace {

int WsaError(int error) {
  switch (error) {
    case EINTR: return WSAEINTR;
    case EBADF: case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case ECONNREFUSED: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

sockaddr_in ToHost(Ipv4 a) {
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = a.port;
  sin.sin_addr.s_addr = a.address;
  return sin;
}

Ipv4 FromHost(const sockaddr_in& sin) { return Ipv4{sin.sin_addr.s_addr, sin.sin_port}; }

}  // namespace

int Open(bool stream, int* fd) {
  *fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  return *fd < 0 ? WsaError(errno) : 0;
}

int Bind(int fd, Ipv4 local) {
  sockaddr_in sin = ToHost(local);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0 ? 0 : WsaError(errno);
}

int SendTo(int fd, const void* data, std::size_t length, const Ipv4* to, int* sent) {
  ssize_t n;
  if (to) {
    sockaddr_in sin = ToHost(*to);
    n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  } else {
    n = ::send(fd, data, length, MSG_NOSIGNAL);
  }
  if (n < 0) return WsaError(errno);
  *sent = static_cast<int>(n);
  return 0;
}

int RecvFrom(int fd, void* data, std::size_t length, bool peek, Ipv4* from, int* received) {
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  iovec io{data, length};
  msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_name = &sin;
  msg.msg_namelen = sizeof sin;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  ssize_t n;
  do n = ::recvmsg(fd, &msg, peek ? MSG_PEEK : 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return WsaError(errno);
  *received = static_cast<int>(n);
  if (from) *from = FromHost(sin);
  return (msg.msg_flags & MSG_TRUNC) ? WSAEMSGSIZE : 0;
}

int LocalAddress(int fd, Ipv4* local) {
  sockaddr_in sin;
  socklen_t len = sizeof sin;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return WsaError(errno);
  *local = FromHost(sin);
  return 0;
}

int SetNonBlocking(int fd, bool nonBlocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return WsaError(errno);
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : WsaError(errno);
}

void Cancel(int fd) { ::shutdown(fd, SHUT_RDWR); }

void Close(int fd) { ::close(fd); }

}  // namespace platform::net::host
