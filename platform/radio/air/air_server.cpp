#include "platform/radio/air/air_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/socket_io.h"
#include "platform/base/unix_socket.h"

namespace platform::air {

namespace {

constexpr std::size_t kMaxRequestLine = 4096;

bool WriteAll(int fd, const std::string& text) {
  clock::ScopedOutsideBlock blocked;
  return SendAll(fd, text.data(), text.size());
}

}  // namespace

std::unique_ptr<AirServer> AirServer::Start(Air& air, const std::filesystem::path& folder, ServiceLifetime& lifetime,
                                             std::string* error) {
  const int hci = ListenLocalSocket(folder / kHciSocketName, error, SOCK_NONBLOCK);
  if (hci < 0) return nullptr;
  const int control = ListenLocalSocket(folder / kControlSocketName, error, SOCK_NONBLOCK);
  if (control < 0) {
    close(hci);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::unique_ptr<AirServer>(new AirServer(air, folder, lifetime, hci, control, wake));
}

AirServer::AirServer(Air& air, std::filesystem::path folder, ServiceLifetime& lifetime, int hciFd, int controlFd,
                     int wakeFd)
    : air_(air),
      folder_(std::move(folder)),
      lifetime_(lifetime),
      hciFd_(hciFd),
      controlFd_(controlFd),
      wakeFd_(wakeFd) {
  listener_ = PlatformThread([this] { Listen(); });
}

AirServer::~AirServer() {
  RequestStop();
  listener_.Join();
  std::error_code ec;
  std::filesystem::remove(folder_ / kHciSocketName, ec);
  std::filesystem::remove(folder_ / kControlSocketName, ec);
  close(hciFd_);
  close(controlFd_);
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (Session& session : sessions_) shutdown(session.fd, SHUT_RDWR);
  }
  Reap(true);
  close(wakeFd_);
}

void AirServer::RequestStop() {
  stop_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  lifetime_.Stop();
}

bool AirServer::Run(std::uint64_t idleMs) {
  return lifetime_.Run(idleMs, [this] { return HasClients(); }, [this] { return StopListeningIfIdle(); });
}

bool AirServer::HasClients() {
  Reap(false);
  std::lock_guard<std::mutex> guard(lock_);
  return HasClientsLocked();
}

bool AirServer::HasClientsLocked() {
  for (const Session& session : sessions_)
    if (!session.done) return true;
  return air_.ControllerCount() > 0;
}

bool AirServer::StopListeningIfIdle() {
  std::lock_guard<std::mutex> guard(lock_);
  pollfd waiting[2] = {{hciFd_, POLLIN, 0}, {controlFd_, POLLIN, 0}};
  if (HasClientsLocked() || poll(waiting, 2, 0) > 0) return false;
  // Refused from now on; the listener leaves. Whoever is refused starts the next air.
  shutdown(hciFd_, SHUT_RDWR);
  shutdown(controlFd_, SHUT_RDWR);
  listening_ = false;
  return true;
}

void AirServer::Reap(bool all) {
  std::list<Session> finished;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto next = std::next(it);
      // A session that ended a stopping server keeps its stream until the sockets are gone.
      if (all || (it->done && !stop_)) finished.splice(finished.end(), sessions_, it);
      it = next;
    }
  }
  for (Session& session : finished) {
    session.thread.Join();
    close(session.fd);
  }
}

void AirServer::Listen() {
  while (!stop_) {
    pollfd fds[3] = {{hciFd_, POLLIN, 0}, {controlFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready;
    {
      clock::ScopedOutsideBlock blocked;
      ready = poll(fds, 3, -1);
    }
    if (ready < 0 && errno != EINTR) return;
    if (stop_) return;
    // Under the lock, so that the server is either idle or has the connection.
    std::lock_guard<std::mutex> guard(lock_);
    if (!listening_) return;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(hciFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) air_.AttachSocket(fd);
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Session& session = sessions_.emplace_back();
        session.fd = fd;
        session.thread = PlatformThread([this, &session] { Serve(session); });
      }
    }
  }
}

void AirServer::Serve(Session& session) {
  std::string pending;
  char buffer[1024];
  for (;;) {
    ssize_t n;
    {
      clock::ScopedOutsideBlock blocked;
      n = recv(session.fd, buffer, sizeof buffer, 0);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    bool shutdown = false;
    bool alive = true;
    while (alive && (end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      alive = WriteAll(session.fd, air_.Control(line, &shutdown));
    }
    if (alive && pending.size() > kMaxRequestLine) {
      WriteAll(session.fd, "error request too long\n");
      alive = false;
    }
    if (shutdown) RequestStop();
    if (!alive || shutdown) break;
  }
  session.done = true;
  lifetime_.Wake();
}

}  // namespace platform::air
