#include "platform/user/peer_links.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/base/socket_io.h"
#include "platform/base/socket_watch.h"
#include "platform/base/unix_socket.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/user/completion.h"
#include "platform/user/desktop_link.h"
#include "platform/user/desktop_protocol.h"
#include "platform/user/message_marshal.h"
#include "platform/user/message_queue.h"
#include "platform/user/messages.h"
#include "platform/user/sending.h"
#include "platform/user/window_table.h"

namespace platform::user {

namespace {

namespace fs = std::filesystem;

// Routes remembered beyond this many are forgotten all at once.
constexpr std::size_t kMaxRoutes = 4096;

fs::path PeerFolder() { return MachineRoot() / desktop::kFolderName / "peers"; }
fs::path PeerSocket(DWORD pid) { return PeerFolder() / (std::to_string(pid) + ".sock"); }

// One connection to another process of the machine.
class PeerLink : public std::enable_shared_from_this<PeerLink> {
 public:
  // Takes the connected socket; `greeted`: this side connected and said hello itself.
  static std::shared_ptr<PeerLink> Start(int fd, DWORD peer, bool greeted);

  DWORD peer() const { return peer_; }
  int fd() const { return fd_; }
  WatchedSocket& socket() { return *socket_; }
  // With the read role: reads what arrived (waiting for it when `wait`) and handles it.
  void ReadArrived(bool wait);
  bool alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
  }
  // Sends the request and waits for its reply, handling messages sent to the calling thread
  // meanwhile (`handleSent`: a send does, a post does not). False with *error on failure.
  bool Call(desktop::Frame& frame, bool handleSent, std::uint64_t deadline, LRESULT* result, DWORD* error);
  // The connection is dropped (as if the peer had gone).
  void End();

 private:
  PeerLink(int fd, DWORD peer, bool greeted) : fd_(fd), peer_(peer), greeted_(greeted) {}
  void Handle(desktop::Frame& frame);
  void Reply(std::uint64_t id, LRESULT result, DWORD error);
  bool Write(const desktop::Frame& frame);
  // The calling thread reads the connection until the reply came, the deadline passed or another
  // thread should read; false when it could not take the reading.
  bool ReadUntilAnswered(Completion& reply, bool handleSent, std::uint64_t deadline);

  const int fd_;
  const DWORD peer_;
  std::shared_ptr<WatchedSocket> socket_;  // set once, before the watchers see it
  // The reader's:
  bool greeted_;
  desktop::FrameStream input_;

  mutable std::mutex mutex_;
  bool alive_ = true;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Completion>> pending_;
  std::shared_ptr<PeerLink> self_;  // the link lives while the connection does
  std::mutex writeLock_;
};

struct Peers {
  std::mutex mutex;
  fs::path root;                          // the machine the state below belongs to
  std::shared_ptr<WatchedSocket> listener;
  std::map<DWORD, std::shared_ptr<PeerLink>> links;  // the one to use for each process
  std::vector<std::weak_ptr<PeerLink>> open;          // every connection, both ways
  std::map<std::uint64_t, DWORD> routes;  // window -> owning process, as the service said
  bool hooked = false;
};

Peers& ThePeers() {
  static auto* peers = new Peers;  // lives for the process
  return *peers;
}

// mutex held: the state belongs to the current machine from now on.
void ForMachine(Peers& peers) {
  const fs::path root = MachineRoot();
  if (peers.root == root) return;
  peers.root = root;
  if (peers.listener) peers.listener->Stop();
  peers.listener = nullptr;
  peers.links.clear();  // each link ends with its connection
  peers.open.clear();
  peers.routes.clear();
}

void Forget(DWORD pid, const std::shared_ptr<PeerLink>& link) {
  Peers& peers = ThePeers();
  std::lock_guard lock(peers.mutex);
  if (auto it = peers.links.find(pid); it != peers.links.end() && it->second == link) peers.links.erase(it);
}

std::shared_ptr<PeerLink> PeerLink::Start(int fd, DWORD peer, bool greeted) {
  std::shared_ptr<PeerLink> link(new PeerLink(fd, peer, greeted));
  link->self_ = link;
  std::weak_ptr<PeerLink> weak = link;
  link->socket_ = WatchedSocket::Make(fd, [weak]() -> std::function<void()> {
    if (auto self = weak.lock()) self->ReadArrived(false);
    return nullptr;
  });
  link->socket_->Watch();
  Peers& peers = ThePeers();
  std::lock_guard lock(peers.mutex);
  std::erase_if(peers.open, [](const std::weak_ptr<PeerLink>& each) { return each.expired(); });
  peers.open.push_back(link);
  return link;
}

void PeerLink::End() {
  std::map<std::uint64_t, std::shared_ptr<Completion>> left;
  std::shared_ptr<PeerLink> self;
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return;
    alive_ = false;
    left.swap(pending_);
    self = std::move(self_);  // every caller holds the link too
  }
  socket_->Stop();
  shutdown(fd_, SHUT_RDWR);
  for (auto& [id, completion] : left) completion->Complete(0, ERROR_INVALID_WINDOW_HANDLE);
  Forget(peer_, self);
}

bool PeerLink::Write(const desktop::Frame& frame) {
  const auto data = desktop::EncodeFrame(frame);
  bool sent;
  {
    std::lock_guard guard(writeLock_);
    sent = SendAll(fd_, data.data(), data.size());
  }
  if (!sent) End();
  return sent;
}

void PeerLink::Reply(std::uint64_t id, LRESULT result, DWORD error) {
  desktop::Frame frame;
  frame.type = desktop::FrameType::kReply;
  frame.id = id;
  frame.value = static_cast<std::uint64_t>(result);
  frame.flags = error;
  Write(frame);
}

void PeerLink::ReadArrived(bool wait) {
  bool ended = false;
  int flags = wait ? 0 : MSG_DONTWAIT;
  for (;; flags = MSG_DONTWAIT) {
    std::uint8_t buffer[65536];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, flags);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      ended = true;
      break;
    }
    input_.Append(buffer, static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < sizeof buffer) break;
  }
  desktop::Frame frame;
  bool bad = false;
  while (!bad && input_.Next(&frame, &bad)) {
    if (!greeted_) {
      // The connecting side says hello first, with the version it speaks.
      bad = frame.type != desktop::FrameType::kHello || frame.value != desktop::kProtocolVersion;
      greeted_ = true;
      continue;
    }
    Handle(frame);
    if (!alive()) return;
  }
  if (bad || ended) End();
}

void PeerLink::Handle(desktop::Frame& frame) {
  using desktop::FrameType;
  const HWND hwnd = AsHwnd(frame.hwnd);
  // A window of this process that the service has named to the peer but whose handle this
  // process has not read yet is found once it has.
  auto findWindow = [hwnd] {
    auto window = FindLocalWindow(hwnd);
    if (window) return window;
    if (auto service = DesktopLink::IfConnected()) {
      service->AwaitWindowsBeingAdded();
      window = FindLocalWindow(hwnd);
    }
    return window;
  };
  switch (frame.type) {
    case FrameType::kReply: {
      std::shared_ptr<Completion> completion;
      {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(frame.id);
        if (it == pending_.end()) return;  // a request given up on
        completion = std::move(it->second);
        pending_.erase(it);
      }
      completion->Complete(static_cast<LRESULT>(frame.value), frame.flags);
      return;
    }
    case FrameType::kPost: {
      auto window = findWindow();
      DWORD error = ERROR_INVALID_WINDOW_HANDLE;
      if (window)
        error = PostToLocalWindow(*window, frame.message, static_cast<WPARAM>(frame.wParam),
                                  static_cast<LPARAM>(frame.lParam), peer_)
                    ? 0
                    : GetLastError();
      Reply(frame.id, 0, error);
      return;
    }
    case FrameType::kSend: {
      auto window = findWindow();
      LPARAM lParam = 0;
      std::shared_ptr<void> keep;
      if (!window) {
        Reply(frame.id, 0, ERROR_INVALID_WINDOW_HANDLE);
      } else if (!UnmarshalArgument(frame, &lParam, &keep)) {
        Reply(frame.id, 0, ERROR_INVALID_PARAMETER);
      } else {
        // Never run here: the reading thread may be a sender waiting in its own call, which
        // handles the message with the rest of what is sent to it.
        std::weak_ptr<PeerLink> weak = weak_from_this();
        const std::uint64_t id = frame.id;
        QueueSentMessage(window, frame.message, static_cast<WPARAM>(frame.wParam), lParam, std::move(keep),
                         [weak, id](LRESULT result, DWORD error) {
                           if (auto link = weak.lock()) link->Reply(id, result, error);
                         },
                         peer_);
      }
      return;
    }
    default:
      End();  // nothing else passes between two processes
      return;
  }
}

bool PeerLink::ReadUntilAnswered(Completion& reply, bool handleSent, std::uint64_t deadline) {
  // The virtual clock's idle detection sees only the platform's waits: there, the reply is left
  // to the watchers.
  if (clock::IsVirtual() || !socket_->TryClaim()) return false;
  auto& queue = CurrentQueue();
  const int wake = handleSent ? queue->BeginSocketWait() : -1;
  for (;;) {
    if (handleSent && queue->HasSent()) {
      // A procedure run now may send on this connection too: it reads for itself.
      socket_->Release();
      HandleSentMessages();
      if (!socket_->TryClaim()) break;
      continue;
    }
    if (reply.done() || !alive()) {
      socket_->Release();
      break;
    }
    pollfd ready[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    const DWORD left = clock::RemainingMs(deadline);
    const int n = poll(ready, wake >= 0 ? 2 : 1, left == INFINITE ? -1 : static_cast<int>(left));
    if (n == 0 || (n < 0 && errno != EINTR)) {
      socket_->Release();
      break;
    }
    if (ready[1].revents & POLLIN) {
      eventfd_t value;
      eventfd_read(wake, &value);
    }
    if (ready[0].revents) ReadArrived(false);
  }
  if (handleSent) queue->EndSocketWait();
  return true;
}

bool PeerLink::Call(desktop::Frame& frame, bool handleSent, std::uint64_t deadline, LRESULT* result,
                    DWORD* error) {
  auto reply = std::make_shared<Completion>();
  {
    std::lock_guard lock(mutex_);
    if (!alive_) {
      *error = ERROR_INVALID_WINDOW_HANDLE;
      return false;
    }
    frame.id = nextId_++;
    pending_[frame.id] = reply;
  }
  if (!Write(frame)) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  ReadUntilAnswered(*reply, handleSent, deadline);
  kernel::Waitable* objects[] = {reply.get()};
  const bool answered = handleSent ? WaitHandlingSent(*reply, deadline)
                                   : kernel::WaitForObjects(objects, false, deadline) == WAIT_OBJECT_0;
  if (!answered) {
    std::lock_guard lock(mutex_);
    pending_.erase(frame.id);
    *error = ERROR_TIMEOUT;
    return false;
  }
  *result = reply->result();
  *error = reply->error();
  return *error == 0;
}

// Takes the connections that wait at the listening socket.
void AcceptPeers(int listening) {
  for (;;) {
    const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only processes of the machine's own account (the folder is private too).
    const auto peer = OwnAccountPeer(fd);
    if (!peer) {
      close(fd);
      continue;
    }
    auto link = PeerLink::Start(fd, static_cast<DWORD>(*peer), false);
    Peers& peers = ThePeers();
    std::lock_guard lock(peers.mutex);
    auto& known = peers.links[static_cast<DWORD>(*peer)];
    if (!known || !known->alive()) known = std::move(link);
  }
}

// The connection to the process, made when there is none. Null when the process does not answer.
std::shared_ptr<PeerLink> LinkTo(DWORD pid) {
  Peers& peers = ThePeers();
  {
    std::lock_guard lock(peers.mutex);
    ForMachine(peers);
    if (auto it = peers.links.find(pid); it != peers.links.end() && it->second->alive()) return it->second;
  }
  const int fd = ConnectLocalSocket(PeerSocket(pid));
  if (fd < 0) return nullptr;
  // The process listening there must be the one asked for, under this account.
  const auto peer = OwnAccountPeer(fd);
  desktop::Frame hello;
  hello.type = desktop::FrameType::kHello;
  hello.value = desktop::kProtocolVersion;
  const auto data = desktop::EncodeFrame(hello);
  if (!peer || static_cast<DWORD>(*peer) != pid || !SendAll(fd, data.data(), data.size())) {
    close(fd);
    return nullptr;
  }
  auto link = PeerLink::Start(fd, pid, true);
  std::lock_guard lock(peers.mutex);
  auto& known = peers.links[pid];
  if (!known || !known->alive()) known = link;
  return link;
}

// The process that owns the window: remembered, or asked of the desktop service (`fresh`).
std::optional<DWORD> OwnerOf(HWND window, bool fresh) {
  Peers& peers = ThePeers();
  const std::uint64_t key = HwndValue(window);
  if (!fresh) {
    std::lock_guard lock(peers.mutex);
    ForMachine(peers);
    if (auto it = peers.routes.find(key); it != peers.routes.end()) return it->second;
  }
  auto service = DesktopLink::Get(false);
  DWORD pid = 0;
  if (!service || !service->Check(window, nullptr, &pid) || pid == 0 || pid == GetCurrentProcessId())
    return std::nullopt;
  std::lock_guard lock(peers.mutex);
  ForMachine(peers);
  if (peers.routes.size() >= kMaxRoutes) peers.routes.clear();
  peers.routes[key] = pid;
  return pid;
}

void ForgetRoute(HWND window) {
  Peers& peers = ThePeers();
  std::lock_guard lock(peers.mutex);
  peers.routes.erase(HwndValue(window));
}

// Waits, up to the deadline and at most a few seconds, until a process whose connection was lost
// has ended: from then on every connection it had is closed, the desktop service's included, so
// the service no longer names it as any window's owner.
void AwaitProcessEnd(DWORD pid, std::uint64_t deadline) {
  constexpr DWORD kMostMs = 5000;
  const int process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (process < 0) return;  // gone already
  const DWORD left = clock::RemainingMs(deadline);
  {
    clock::ScopedOutsideBlock blocked;
    pollfd ended{process, POLLIN, 0};
    while (poll(&ended, 1, static_cast<int>(left < kMostMs ? left : kMostMs)) < 0 && errno == EINTR) {
    }
  }
  close(process);
}

// Carries the request to the window's process and back. A remembered owner that no longer has
// the window (its handle passed to another process's window after the service was restarted) is
// asked of the service again; a message no procedure took can be carried again safely.
bool CarryToOwner(HWND window, desktop::Frame& frame, bool handleSent, std::uint64_t deadline, LRESULT* result) {
  *result = 0;
  std::optional<DWORD> tried;
  for (bool fresh : {false, true}) {
    const auto owner = OwnerOf(window, fresh);
    if (!owner || owner == tried) break;
    tried = owner;
    DWORD error = ERROR_INVALID_WINDOW_HANDLE;
    if (auto link = LinkTo(*owner)) {
      if (link->Call(frame, handleSent, deadline, result, &error)) return true;
      if (error != ERROR_INVALID_WINDOW_HANDLE) {
        SetLastError(error);
        return false;
      }
      if (!link->alive()) AwaitProcessEnd(*owner, deadline);
    }
    ForgetRoute(window);
  }
  *result = 0;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace

bool ListenForPeers() {
  Peers& peers = ThePeers();
  std::lock_guard lock(peers.mutex);
  if (!peers.hooked) {
    peers.hooked = true;
    RegisterMachineResetHook([] {
      Peers& p = ThePeers();
      std::lock_guard l(p.mutex);
      ForMachine(p);
    });
  }
  ForMachine(peers);
  if (peers.listener) return true;
  std::error_code ignored;
  fs::create_directories(PeerFolder(), ignored);
  std::string failure;
  const int fd = ListenLocalSocket(PeerSocket(GetCurrentProcessId()), &failure, SOCK_NONBLOCK);
  if (fd < 0) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return false;
  }
  peers.listener = WatchedSocket::Make(fd, [fd]() -> std::function<void()> {
    AcceptPeers(fd);
    return nullptr;
  });
  peers.listener->Watch();
  return true;
}

bool SendToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::uint64_t deadline,
                        LRESULT* result) {
  auto frame = MessageFrame(desktop::FrameType::kSend, window, message, wParam, lParam);
  if (!MarshalArgument(message, wParam, lParam, &frame)) {
    *result = 0;
    return false;
  }
  return CarryToOwner(window, frame, true, deadline, result);
}

bool PostToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto frame = MessageFrame(desktop::FrameType::kPost, window, message, wParam, lParam);
  LRESULT ignored = 0;
  return CarryToOwner(window, frame, false, clock::kNoDeadline, &ignored);
}

bool ReadPeersUntilInput(const MessageFilter& filter) {
  if (clock::IsVirtual()) return false;
  std::vector<std::shared_ptr<PeerLink>> links;
  {
    Peers& peers = ThePeers();
    std::lock_guard lock(peers.mutex);
    for (const auto& each : peers.open)
      if (auto link = each.lock(); link && link->alive()) links.push_back(std::move(link));
  }
  std::erase_if(links, [](const std::shared_ptr<PeerLink>& link) { return !link->socket().TryClaim(); });
  if (links.empty()) return false;
  auto& queue = CurrentQueue();
  queue->WaitFor(QS_ALLINPUT, filter);
  const int wake = queue->BeginSocketWait();
  std::vector<pollfd> ready;
  while (!queue->HasInput()) {
    ready.clear();
    for (const auto& link : links) ready.push_back(pollfd{link->fd(), POLLIN, 0});
    if (wake >= 0) ready.push_back(pollfd{wake, POLLIN, 0});
    const DWORD left = clock::RemainingMs(queue->NextTimerDue(filter));
    const int n = poll(ready.data(), ready.size(), left == INFINITE ? -1 : static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (wake >= 0 && (ready.back().revents & POLLIN)) {
      eventfd_t value;
      eventfd_read(wake, &value);
    }
    bool ended = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (!ready[i].revents) continue;
      links[i]->ReadArrived(false);
      ended = ended || !links[i]->alive();
    }
    if (ended) break;  // its descriptor is of no more use: the next wait starts afresh
  }
  queue->EndSocketWait();
  for (const auto& link : links) link->socket().Release();
  return true;
}

}  // namespace platform::user
