// The IPv4 address family: stream and datagram sockets over the host's. A connect waits for its
// outcome even on a non-blocking socket (WSAAsyncSelect makes it one and connects in the
// background).
#include <atomic>

#include "platform/net/address_family.h"
#include "platform/net/host_sockets.h"
#include "platform/net/inet_sockets.h"

namespace platform::net {

namespace {

// Owns the descriptor for its whole life: Cancel only wakes blocked calls, and the destructor
// closes it. Since winsock.cpp's calls hold a shared_ptr while they run, the descriptor's number
// cannot be reused under a call still blocked on it.
class InetSocket final : public SocketImpl {
 public:
  InetSocket(int fd, bool stream) : fd_(fd), stream_(stream) {}
  ~InetSocket() override { host::Close(fd_); }

  int Bind(const sockaddr* name, int nameLength) override {
    host::Ipv4 local;
    if (int err = Address(name, nameLength, &local)) return err;
    return host::Bind(fd_, local);
  }

  int SendTo(const char* buffer, int length, int, const sockaddr* to, int toLength, int* sent) override {
    // A null buffer is accepted only with length 0, so an empty datagram can be sent. The check
    // for a negative length must precede the cast to size_t, which would turn -1 into a huge
    // length.
    if (length < 0 || (!buffer && length > 0)) return WSAEFAULT;
    host::Ipv4 peer;
    // A stream ignores the destination altogether, even a malformed one; a datagram without one
    // goes to the host with a null address.
    if (stream_ || !to) return Finish(host::SendTo(fd_, buffer, static_cast<std::size_t>(length), nullptr, sent));
    if (int err = Address(to, toLength, &peer)) return err;
    return Finish(host::SendTo(fd_, buffer, static_cast<std::size_t>(length), &peer, sent));
  }

  int RecvFrom(char* buffer, int length, int flags, sockaddr* from, int* fromLength, int* received) override {
    if (length < 0 || (!buffer && length > 0)) return WSAEFAULT;
    // Checked before receiving, so a bad address buffer does not cost the caller a datagram.
    if (from && (!fromLength || *fromLength < static_cast<int>(sizeof(sockaddr_in)))) return WSAEFAULT;
    host::Ipv4 peer;
    int err = host::RecvFrom(fd_, buffer, static_cast<std::size_t>(length), (flags & MSG_PEEK) != 0, &peer, received);
    // WSAEMSGSIZE goes on past this line: the buffer holds the start of the datagram, and the
    // sender's address is still filled in before the error is returned.
    if (err && err != WSAEMSGSIZE) return Finish(err);
    // A receive that Cancel woke may come back without an error; reporting it as success with 0
    // bytes would look like the peer's close.
    if (canceled_) return WSAEINTR;
    if (from) {
      Fill(peer, from);
      *fromLength = sizeof(sockaddr_in);
    }
    return err;
  }

  int GetSockName(sockaddr* name, int* nameLength) override {
    if (!name || !nameLength || *nameLength < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
    host::Ipv4 local;
    if (int err = host::LocalAddress(fd_, &local)) return err;
    if (local.port == 0 && local.address == 0) return WSAEINVAL;  // not bound yet
    Fill(local, name);
    *nameLength = sizeof(sockaddr_in);
    return 0;
  }

  int SetNonBlocking(bool nonBlocking) override { return host::SetNonBlocking(fd_, nonBlocking); }

  void Cancel() override {
    // Set before the host call, so that a call woken by it already sees the flag and reports
    // WSAEINTR.
    canceled_ = true;
    host::Cancel(fd_);
  }

  int Connect(const sockaddr* name, int nameLength) override {
    if (!stream_) return WSAEOPNOTSUPP;
    host::Ipv4 peer;
    if (int err = Address(name, nameLength, &peer)) return err;
    return Finish(host::Connect(fd_, peer));
  }

  int Listen(int backlog) override {
    if (!stream_) return WSAEOPNOTSUPP;
    // Zero and negative backlogs become 1; larger values reach the host unchanged.
    return host::Listen(fd_, backlog < 1 ? 1 : backlog);
  }

  int Accept(std::unique_ptr<SocketImpl>* out, sockaddr* name, int* nameLength) override {
    if (!stream_) return WSAEOPNOTSUPP;
    if (name && (!nameLength || *nameLength < static_cast<int>(sizeof(sockaddr_in)))) return WSAEFAULT;
    int accepted = -1;
    host::Ipv4 peer;
    if (int err = host::Accept(fd_, &accepted, &peer)) return Finish(err);
    *out = std::make_unique<InetSocket>(accepted, true);
    if (name) {
      Fill(peer, name);
      *nameLength = sizeof(sockaddr_in);
    }
    return 0;
  }

  int Shutdown(int how) override {
    const int err = host::Shutdown(fd_, how);
    if (!err) shutHere_ = true;
    return err;
  }

  int Poll(bool write, std::uint32_t waitMs, bool* ready) override {
    // Only a shutdown made during the wait counts as an interruption. On a socket shut down
    // earlier, the wait reports readiness as usual.
    const bool shutBefore = shutHere_;
    const int err = host::Wait(fd_, write, waitMs, ready);
    // A close or shutdown from another thread wakes the wait; it reports the interruption.
    if (canceled_ || (shutHere_ && !shutBefore)) return WSAEINTR;
    return err;
  }

  int WaitForEnd(std::uint32_t waitMs, bool* ended, int* error) override {
    if (canceled_ || shutHere_) return WSAEINTR;
    host::Ipv4 peer;
    // An unconnected stream is refused here, which ends a watch started too early; winsock.cpp
    // starts another once a background connect succeeds.
    if (!stream_ || host::PeerAddress(fd_, &peer) != 0) return WSAENOTCONN;
    bool lost = false;
    if (int err = host::WaitForHangUp(fd_, waitMs, ended, &lost)) return Finish(err);
    // Asked again because our own close or shutdown can also end the wait, and must not pass for
    // the peer's close.
    if (canceled_ || shutHere_) return WSAEINTR;
    *error = *ended && lost ? WSAECONNRESET : 0;
    return 0;
  }

 private:
  static int Address(const sockaddr* name, int nameLength, host::Ipv4* out) {
    if (!name || nameLength < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(name);
    if (sin->sin_family != AF_INET) return WSAEAFNOSUPPORT;
    // Address and port are copied without swapping, here and in Fill, as both sides keep them in
    // network byte order.
    out->address = sin->sin_addr.s_addr;
    out->port = sin->sin_port;
    return 0;
  }

  static void Fill(const host::Ipv4& address, sockaddr* out) {
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    *sin = sockaddr_in{};
    sin->sin_family = AF_INET;
    sin->sin_port = address.port;
    sin->sin_addr.s_addr = address.address;
  }

  // Replaces whatever error the host gave by WSAEINTR once the socket is cancelled; success stays
  // 0.
  int Finish(int err) const { return err && canceled_ ? WSAEINTR : err; }

  int fd_;
  bool stream_;
  std::atomic<bool> canceled_{false};
  std::atomic<bool> shutHere_{false};  // shut down by a call of this process
};

int MakeInetSocket(int type, int protocol, std::unique_ptr<SocketImpl>* out) {
  bool stream = type == SOCK_STREAM;
  if (type != SOCK_STREAM && type != SOCK_DGRAM) return WSAESOCKTNOSUPPORT;
  // Protocol 0 means the type's own: TCP for a stream, UDP for a datagram. A mismatch such as
  // SOCK_STREAM with IPPROTO_UDP is refused before a descriptor is opened.
  if (protocol != 0 && protocol != (stream ? IPPROTO_TCP : IPPROTO_UDP)) return WSAEPROTONOSUPPORT;
  int fd = -1;
  if (int err = host::Open(stream, &fd)) return err;
  *out = std::make_unique<InetSocket>(fd, stream);
  return 0;
}

}  // namespace

SocketFactory InetSocketFactory() { return MakeInetSocket; }

}  // namespace platform::net
