// The controller end on a stream socket. One thread per socket reads what the host sends and
// flushes what the host has not taken yet; writes from the air's loop go straight to the socket
// when it has room and never block.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/base/socket_io.h"
#include "platform/radio/air/platform_thread.h"
#include "platform/radio/air/transport.h"

namespace platform::air {

namespace {

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~SocketTransport() override {
    Close();
    thread_.Join();
    if (wake_ >= 0) close(wake_);
    close(fd_);
  }

  void Start(Callbacks callbacks) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      callbacks_ = std::move(callbacks);
    }
    thread_ = PlatformThread([this] { Serve(); });
  }

  void Write(hci::Bytes&& bytes) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_ || broken_) return;
    std::size_t sent = 0;
    if (PendingLocked() == 0) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        broken_ = true;  // the reader sees the end and reports it
        return;
      }
      sent = n > 0 ? static_cast<std::size_t>(n) : 0;
      if (sent == bytes.size()) return;
      Signal();  // the thread now watches for room
    }
    pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    if (PendingLocked() > kBacklogHigh) aboveHigh_ = true;
  }

  void Consumed(std::size_t bytes) override {
    std::lock_guard<std::mutex> guard(lock_);
    const bool wasFull = inFlight_ >= kInFlightLimit;
    inFlight_ -= std::min(bytes, inFlight_);
    if (wasFull && inFlight_ < kInFlightLimit) Signal();  // the thread reads again
  }

  std::size_t Backlog() const override {
    std::lock_guard<std::mutex> guard(lock_);
    return PendingLocked();
  }

  void Close() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    closed_ = true;
    callbacks_ = {};
    shutdown(fd_, SHUT_RDWR);
    Signal();
  }

 private:
  std::size_t PendingLocked() const { return pending_.size() - sentOffset_; }
  void Signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }

  // Sends what is pending; true when the socket failed.
  bool FlushLocked(std::function<void()>& drained) {
    while (PendingLocked() > 0) {
      const ssize_t n = send(fd_, pending_.data() + sentOffset_, PendingLocked(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return true;
      }
      sentOffset_ += static_cast<std::size_t>(n);
    }
    if (sentOffset_ > 0 && (PendingLocked() == 0 || sentOffset_ > pending_.size() / 2)) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sentOffset_));
      sentOffset_ = 0;
    }
    if (aboveHigh_ && PendingLocked() < kBacklogLow) {
      aboveHigh_ = false;
      drained = callbacks_.drained;
    }
    return false;
  }

  void Serve() {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
        if (inFlight_ >= kInFlightLimit) fds[0].events = 0;
        if (PendingLocked() > 0) fds[0].events |= POLLOUT;
      }
      int ready;
      {
        clock::ScopedOutsideBlock blocked;
        ready = poll(fds, 2, -1);
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        Lost();
        return;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
      }
      if (fds[0].revents & POLLOUT) {
        std::function<void()> drained;
        bool failed;
        {
          std::lock_guard<std::mutex> guard(lock_);
          failed = FlushLocked(drained);
          if (failed) broken_ = true;
        }
        if (drained) drained();
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR) && fds[0].events & POLLIN) {
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
          std::function<void(hci::Bytes &&)> received;
          {
            std::lock_guard<std::mutex> guard(lock_);
            received = callbacks_.received;
            inFlight_ += static_cast<std::size_t>(n);
          }
          if (received) received(hci::Bytes(buffer.begin(), buffer.begin() + n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          Lost();
          return;
        }
      }
    }
  }

  void Lost() {
    std::function<void()> closed;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (closed_) return;
      closed = callbacks_.closed;
      callbacks_ = {};
    }
    if (closed) closed();
  }

  const int fd_;
  const int wake_;
  mutable std::mutex lock_;
  Callbacks callbacks_;
  std::vector<std::uint8_t> pending_;
  std::size_t sentOffset_ = 0;
  std::size_t inFlight_ = 0;  // received, not yet handled by the air
  bool aboveHigh_ = false;
  bool closed_ = false;
  bool broken_ = false;
  PlatformThread thread_;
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
      const ssize_t n = recv(fd_, out.data(), out.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<long>(n);
      if (n == 0) return -1;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
  }

  void Close() override { shutdown(fd_, SHUT_RDWR); }

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<Transport> MakeSocketTransport(int fd) { return std::make_unique<SocketTransport>(fd); }
std::unique_ptr<HostLink> MakeSocketHostLink(int fd) { return std::make_unique<SocketHostLink>(fd); }

}  // namespace platform::air
