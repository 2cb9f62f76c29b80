// The controller end on a stream socket, all of it on the air's loop: the loop watches the socket,
// reads what the host sends and flushes what the host has not taken yet; writes go straight to
// the socket when it has room and never block.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/base/socket_io.h"
#include "platform/radio/air/event_loop.h"
#include "platform/radio/air/transport.h"

namespace platform::air {

namespace {

class SocketTransport final : public Transport {
 public:
  SocketTransport(int fd, EventLoop& loop) : fd_(fd), loop_(loop) {}

  ~SocketTransport() override {
    Close();
    close(fd_);
  }

  void Start(Callbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    watched_ = Events();
    watch_ = loop_.Watch(fd_, watched_, [this](short revents) { OnReady(revents); });
  }

  void Write(hci::Bytes&& bytes) override {
    if (closed_ || broken_) return;
    std::size_t sent = 0;
    if (Pending() == 0) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        broken_ = true;  // the reading side sees the end and reports it
        return;
      }
      sent = n > 0 ? static_cast<std::size_t>(n) : 0;
      if (sent == bytes.size()) return;
    }
    pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    if (Pending() > kBacklogHigh) aboveHigh_ = true;
    Rewatch();  // now for room as well
  }

  void Consumed(std::size_t bytes) override {
    inFlight_ -= std::min(bytes, inFlight_);
    Rewatch();  // reading again once below the limit
  }

  std::size_t Backlog() const override { return Pending(); }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    callbacks_ = {};
    shutdown(fd_, SHUT_RDWR);
    EndWatch();
  }

 private:
  std::size_t Pending() const { return pending_.size() - sentOffset_; }

  // What the loop waits for: bytes while the air keeps up, room while some are pending.
  short Events() const {
    short events = 0;
    if (inFlight_ < kInFlightLimit) events |= POLLIN;
    if (Pending() > 0 && !broken_) events |= POLLOUT;
    return events;
  }

  void Rewatch() {
    if (watch_ == 0 || Events() == watched_) return;
    watched_ = Events();
    loop_.SetWatchEvents(watch_, watched_);
  }

  void EndWatch() {
    if (watch_ == 0) return;  // never started, or ended already
    loop_.Unwatch(watch_);
    watch_ = 0;
  }

  // Sends what is pending; true when the socket failed.
  bool Flush() {
    while (Pending() > 0) {
      const ssize_t n = send(fd_, pending_.data() + sentOffset_, Pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return true;
      }
      sentOffset_ += static_cast<std::size_t>(n);
    }
    if (sentOffset_ > 0 && (Pending() == 0 || sentOffset_ > pending_.size() / 2)) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sentOffset_));
      sentOffset_ = 0;
    }
    return false;
  }

  // On the loop. The callbacks post to the loop in turn, so none of them comes back here.
  void OnReady(short revents) {
    if (revents & POLLOUT) {
      if (Flush()) broken_ = true;
      if (aboveHigh_ && Pending() < kBacklogLow) {
        aboveHigh_ = false;
        if (callbacks_.drained) callbacks_.drained();
      }
    }
    if (revents & (POLLIN | POLLHUP | POLLERR) && watched_ & POLLIN) {
      const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (n > 0) {
        inFlight_ += static_cast<std::size_t>(n);
        if (callbacks_.received) callbacks_.received(hci::Bytes(buffer_.begin(), buffer_.begin() + n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        return Lost();
      }
    }
    Rewatch();
  }

  void Lost() {
    EndWatch();
    if (closed_) return;
    std::function<void()> closed = std::move(callbacks_.closed);
    callbacks_ = {};
    if (closed) closed();
  }

  const int fd_;
  EventLoop& loop_;
  Callbacks callbacks_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::vector<std::uint8_t> pending_;
  std::size_t sentOffset_ = 0;
  std::size_t inFlight_ = 0;  // received, not yet handled by the air
  bool aboveHigh_ = false;
  bool closed_ = false;
  bool broken_ = false;
  EventLoop::WatchId watch_ = 0;
  short watched_ = 0;
};

class SocketHostLink final : public HostLink {
 public:
  explicit SocketHostLink(int fd) : fd_(fd) {}
  ~SocketHostLink() override {
    Close();
    close(fd_);
  }

  bool Send(hci::ByteSpan bytes) override {
    clock::ScopedOutsideBlock blocked;
    return SendAll(fd_, bytes.data(), bytes.size());
  }

  long Receive(std::span<std::uint8_t> out, std::uint64_t deadline) override {
    if (deadline == 0 || clock::NowMs() >= deadline) return ReceiveNow(out);
    for (;;) {
      const DWORD left = clock::RemainingMs(deadline);
      pollfd pfd{fd_, POLLIN, 0};
      int ready;
      {
        clock::ScopedOutsideBlock blocked;
        ready = poll(&pfd, 1, left == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(left, 0x7FFFFFFF)));
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (ready == 0) {
        if (clock::NowMs() >= deadline) return 0;
        continue;
      }
      if (const long n = ReceiveNow(out); n != 0) return n;
    }
  }

  void Close() override { shutdown(fd_, SHUT_RDWR); }

 private:
  // What the socket holds now, without waiting: 0 when nothing, -1 at its end.
  long ReceiveNow(std::span<std::uint8_t> out) {
    const ssize_t n = recv(fd_, out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) return -1;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }

  const int fd_;
};

}  // namespace

std::unique_ptr<Transport> MakeSocketTransport(int fd, EventLoop& loop) {
  return std::make_unique<SocketTransport>(fd, loop);
}
std::unique_ptr<HostLink> MakeSocketHostLink(int fd) { return std::make_unique<SocketHostLink>(fd); }

}  // namespace platform::air
