// A connected socket read by whichever thread needs what comes next. A thread that waits for an
// answer on the socket takes the read role and reads the answer itself (no other thread is woken
// to hand it over); while no thread holds the role, the process's watcher threads wait for the
// socket and read it. Whoever holds the role reads without blocking and hands on what it read.
//
//   auto socket = WatchedSocket::Make(fd, [weak] { ... read, handle; return work or nullptr; });
//   owner->socket = socket;
//   socket->Watch();
//   if (socket->TryClaim()) { ... poll(socket->fd()), read, handle ...; socket->Release(); }
//
// The watchers: one epoll set per process with a small pool of threads; a socket is armed once at
// a time (EPOLLONESHOT), so one watcher reads it. Work a handler returns runs on the watcher
// after the role was given back, so it may block: the pool keeps a thread waiting meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class WatchedSocket : public std::enable_shared_from_this<WatchedSocket> {
 public:
  // Called by a watcher holding the read role, when the socket can be read or has ended. Reads
  // what is there without blocking; returns what should run once the role is given back (empty:
  // nothing). It calls Stop() when the socket is finished.
  using Handler = std::function<std::function<void()>()>;

  // Takes the socket (closed with the last reference); the watchers wait for it from Watch() on.
  static std::shared_ptr<WatchedSocket> Make(int fd, Handler handler);
  void Watch();
  ~WatchedSocket();
  WatchedSocket(const WatchedSocket&) = delete;
  WatchedSocket& operator=(const WatchedSocket&) = delete;

  int fd() const { return fd_; }
  // The calling thread becomes the reader; false when another thread reads now or the socket is
  // no longer watched.
  bool TryClaim();
  // Gives the role back (the watchers take over, at once when bytes wait).
  void Release();
  // Whether the watchers read the socket while no thread holds the role (from the start: yes). A
  // socket on which nothing comes unasked is left unwatched, which spares its readers the work of
  // taking it from the watchers and giving it back.
  void SetWatched(bool watched);
  // No more watching (the socket ended, or its owner goes). Any thread, more than once.
  void Stop();

 private:
  WatchedSocket(int fd, Handler handler) : fd_(fd), handler_(std::move(handler)) {}
  friend struct SocketWatchers;
  // A watcher saw the socket ready: true with the role taken.
  bool ClaimForWatcher();
  // mutex_ held: arms the socket in the epoll set when it should be, or disarms it.
  void Update();

  const int fd_;
  Handler handler_;
  std::uint64_t key_ = 0;
  std::mutex mutex_;
  bool reading_ = false;  // mutex_
  bool stopped_ = false;  // mutex_
  bool watched_ = true;   // mutex_
  bool armed_ = false;    // mutex_
};

}  // namespace platform
