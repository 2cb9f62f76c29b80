/*
 * Wraps the host's IPv4 socket calls so that they report failure as a WSAE* number and success as
 * 0. Sockets are plain descriptors that the caller owns, from Open or Accept until Close. Failed
 * calls have their errno translated by WsaError at once, and the calls that wait for an event
 * share one poll helper. Addresses pass through as Ipv4 values that keep the network byte order of
 * sockaddr_in, so no code here swaps bytes.
 */
#include "platform/net/host_sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/net/winsock_errors.h"

namespace platform::net::host {

namespace {

// Errors not listed become WSAEINVAL, so a failure never comes out as 0. EAGAIN also covers
// EWOULDBLOCK, which has the same value on Linux and could not be a second label.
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

// poll takes a signed int, where a negative value means no limit. Finite waits are therefore
// capped: 0x80000000 becomes 2147483647 ms instead of turning negative and waiting forever.
int PollTimeout(std::uint32_t waitMs) { return waitMs == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<std::uint32_t>(waitMs, INT_MAX)); }

// Polls once for the events; *revents 0 when the wait ran out.
int PollFor(int fd, short events, std::uint32_t waitMs, short* revents) {
  // poll can also report POLLERR, POLLHUP and POLLNVAL, which need not be asked for, so callers
  // may see bits beyond events.
  pollfd entry{fd, events, 0};
  int n;
  do n = ::poll(&entry, 1, PollTimeout(waitMs));
  while (n < 0 && errno == EINTR);
  if (n < 0) return WsaError(errno);
  // A descriptor that is not open shows up here, not as a failure of poll.
  if (entry.revents & POLLNVAL) return WSAENOTSOCK;
  *revents = n > 0 ? entry.revents : 0;
  return 0;
}

}  // namespace

// SOCK_CLOEXEC keeps the descriptor from passing to programs the process starts. On failure *fd is
// negative.
int Open(bool stream, int* fd) {
  *fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  return *fd < 0 ? WsaError(errno) : 0;
}

int Bind(int fd, Ipv4 local) {
  sockaddr_in sin = ToHost(local);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0 ? 0 : WsaError(errno);
}

// A null address sends to the connected peer. MSG_NOSIGNAL turns a write to a closed connection
// into an error; without it SIGPIPE would by default end the process. On a stream *sent may be
// less than length.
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

// Uses recvmsg because its msg_flags tell when a datagram was cut off.
int RecvFrom(int fd, void* data, std::size_t length, bool peek, Ipv4* from, int* received) {
  sockaddr_in sin;
  // A stream does not fill in the sender, so *from is then all zero.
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
  // A cut datagram still delivers what fitted: 100 bytes into a buffer of 60 give *received 60
  // together with WSAEMSGSIZE.
  return (msg.msg_flags & MSG_TRUNC) ? WSAEMSGSIZE : 0;
}

// After a bind to port 0 this is how the port the system chose is found.
int LocalAddress(int fd, Ipv4* local) {
  sockaddr_in sin;
  socklen_t len = sizeof sin;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return WsaError(errno);
  *local = FromHost(sin);
  return 0;
}

int PeerAddress(int fd, Ipv4* peer) {
  sockaddr_in sin;
  socklen_t len = sizeof sin;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return WsaError(errno);
  *peer = FromHost(sin);
  return 0;
}

int Connect(int fd, Ipv4 peer) {
  sockaddr_in sin = ToHost(peer);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) return 0;
  // A non-blocking socket is still connecting at this point; the code below waits for the outcome,
  // so the caller gets the final result either way.
  if (errno != EINPROGRESS) return WsaError(errno);
  short revents = 0;
  if (int err = PollFor(fd, POLLOUT, 0xFFFFFFFFu, &revents)) return err;
  int error = 0;
  socklen_t len = sizeof error;
  // Writable only means that the attempt is over. SO_ERROR says how it ended, with 0 for
  // connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return WsaError(errno);
  return error ? WsaError(error) : 0;
}

int Listen(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : WsaError(errno); }

int Accept(int fd, int* accepted, Ipv4* peer) {
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  socklen_t len = sizeof sin;
  int n;
  // The close-on-exec flag is not inherited from the listening socket, so it is asked for again.
  do n = ::accept4(fd, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0) return WsaError(errno);
  *accepted = n;
  *peer = FromHost(sin);
  return 0;
}

int Shutdown(int fd, int how) {
  // 0 ends receiving, 1 ends sending, and any other value ends both.
  const int host = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(fd, host) == 0 ? 0 : WsaError(errno);
}

// Running out of time is no error: the result is 0 with *ready false. An error or hang-up counts
// as ready, so that the next call on the socket can report it.
int Wait(int fd, bool write, std::uint32_t waitMs, bool* ready) {
  short revents = 0;
  if (int err = PollFor(fd, write ? POLLOUT : POLLIN, waitMs, &revents)) return err;
  *ready = revents != 0;
  return 0;
}

int WaitForHangUp(int fd, std::uint32_t waitMs, bool* ended, bool* lost) {
  short revents = 0;
  // Does not ask for POLLIN, so data waiting to be read does not end the wait.
  if (int err = PollFor(fd, POLLRDHUP, waitMs, &revents)) return err;
  // A reset shows as an error; the peer's close as its half of the connection hung up. Neither
  // takes data or the pending error that a later recv reports.
  *lost = (revents & POLLERR) != 0;
  *ended = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  return 0;
}

int SetNonBlocking(int fd, bool nonBlocking) {
  // The current flags are read first so that only O_NONBLOCK changes.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return WsaError(errno);
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : WsaError(errno);
}

// Shuts the socket down without closing it, which wakes calls blocked on it while the descriptor
// stays valid for them.
void Cancel(int fd) { ::shutdown(fd, SHUT_RDWR); }

// The system may give the same number to the next descriptor opened, so no call may still be using
// it.
void Close(int fd) { ::close(fd); }

}  // namespace platform::net::host
