#include "platform/base/socket_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace platform {

namespace {

// Watchers left waiting beyond this many end. More than two, so that a watcher finishing its
// work while the next one takes the next request does not make a thread come and go each time.
constexpr int kMaxIdleWatchers = 4;

}  // namespace

// The process's watchers: one epoll set, the sockets in it by key, and the threads waiting on it.
struct SocketWatchers {
  std::mutex mutex;
  int epoll = -1;
  std::uint64_t nextKey = 1;
  std::map<std::uint64_t, std::weak_ptr<WatchedSocket>> sockets;
  int idle = 0;  // threads in (or on their way to) epoll_wait

  static SocketWatchers& Get() {
    static auto* watchers = new SocketWatchers;  // lives for the process, as its threads do
    return *watchers;
  }

  // mutex held.
  void StartThread() {
    ++idle;
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    for (;;) {
      epoll_event event{};
      const int n = epoll_wait(epoll, &event, 1, -1);
      if (n < 0 && errno == EINTR) continue;
      std::shared_ptr<WatchedSocket> socket;
      {
        std::lock_guard lock(mutex);
        --idle;
        const std::uint64_t key = event.data.u64;  // the event is packed: copied, not referred to
        if (n == 1)
          if (auto it = sockets.find(key); it != sockets.end()) socket = it->second.lock();
      }
      std::function<void()> work;
      if (socket && socket->ClaimForWatcher()) {
        work = socket->handler_();
        socket->Release();
      }
      socket.reset();
      if (work) {
        {
          // The work may block: another thread waits for the sockets meanwhile.
          std::lock_guard lock(mutex);
          if (idle == 0) StartThread();
        }
        work();
        work = nullptr;
      }
      std::lock_guard lock(mutex);
      if (idle >= kMaxIdleWatchers) return;
      ++idle;
    }
  }
};

std::shared_ptr<WatchedSocket> WatchedSocket::Make(int fd, Handler handler) {
  return std::shared_ptr<WatchedSocket>(new WatchedSocket(fd, std::move(handler)));
}

void WatchedSocket::Watch() {
  std::lock_guard own(mutex_);
  if (stopped_ || key_ != 0) return;
  SocketWatchers& watchers = SocketWatchers::Get();
  std::lock_guard lock(watchers.mutex);
  if (watchers.epoll < 0) watchers.epoll = epoll_create1(EPOLL_CLOEXEC);
  key_ = watchers.nextKey++;
  watchers.sockets[key_] = weak_from_this();
  armed_ = !reading_ && watched_;
  epoll_event event{};
  event.events = (armed_ ? static_cast<std::uint32_t>(EPOLLIN) : 0u) | EPOLLONESHOT;
  event.data.u64 = key_;
  if (watchers.epoll < 0 || epoll_ctl(watchers.epoll, EPOLL_CTL_ADD, fd_, &event) != 0) {
    watchers.sockets.erase(key_);
    stopped_ = true;
    return;
  }
  if (watchers.idle == 0) watchers.StartThread();
}

WatchedSocket::~WatchedSocket() {
  Stop();
  close(fd_);
}

void WatchedSocket::Update() {
  if (key_ == 0) return;  // not in the set yet: Watch() arms it as it should be
  const bool arm = !reading_ && watched_ && !stopped_;
  if (arm == armed_) return;
  armed_ = arm;
  epoll_event event{};
  event.events = (arm ? static_cast<std::uint32_t>(EPOLLIN) : 0u) | EPOLLONESHOT;
  event.data.u64 = key_;
  epoll_ctl(SocketWatchers::Get().epoll, EPOLL_CTL_MOD, fd_, &event);
}

bool WatchedSocket::TryClaim() {
  std::lock_guard lock(mutex_);
  if (reading_ || stopped_) return false;
  reading_ = true;
  Update();  // a watcher is not woken by what this thread reads
  return true;
}

bool WatchedSocket::ClaimForWatcher() {
  std::lock_guard lock(mutex_);
  armed_ = false;  // the event disarmed it
  if (reading_ || stopped_) return false;  // the reader arms it again when it is done
  reading_ = true;
  return true;
}

void WatchedSocket::Release() {
  std::lock_guard lock(mutex_);
  reading_ = false;
  Update();
}

void WatchedSocket::SetWatched(bool watched) {
  std::lock_guard lock(mutex_);
  watched_ = watched;
  Update();
}

void WatchedSocket::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (key_ == 0) return;
  }
  SocketWatchers& watchers = SocketWatchers::Get();
  std::lock_guard lock(watchers.mutex);
  epoll_ctl(watchers.epoll, EPOLL_CTL_DEL, fd_, nullptr);
  watchers.sockets.erase(key_);
}

}  // namespace platform
