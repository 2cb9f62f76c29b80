/*
 * Serves the machine's processes from a single poll loop. Run accepts clients and reads their
 * frames, and Handle applies each frame to the shared window list. Output goes through Queue,
 * which writes what the socket takes and leaves the rest for POLLOUT. A sent broadcast becomes one
 * call with a delivery per receiving process; Answer or Drop ends each delivery, and Settle
 * replies to the caller after the last one. Clients are erased only in Drop, which Run calls when
 * a read or write fails.
 */
#include "platform/user/desktop_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/base/file_lock.h"
#include "platform/base/name_case.h"
#include "platform/base/unix_socket.h"

namespace platform::user::desktop {

namespace {

// Window handles: even numbers in this range (32-bit values, as on Windows).
constexpr std::uint64_t kFirstHwnd = 0x10000;
// Exclusive: AddWindow goes back to kFirstHwnd before it would hand out this value.
constexpr std::uint64_t kHwndEnd = 0x7FFF0000;

// A process that does not read what it is sent is let go beyond this much.
constexpr std::size_t kMaxPendingOut = 256u << 20;

// An absent text matches every window; a given one must equal the whole text, ignoring case.
bool TextMatches(const std::optional<std::u16string>& wanted, const std::u16string& actual) {
  return !wanted || text::EqualNoCase(*wanted, actual);
}

}  // namespace

std::unique_ptr<DesktopServer> DesktopServer::Listen(const std::filesystem::path& folder, std::string* error) {
  // Nonblocking, because Accept loops until no connection is left and would otherwise hang the
  // service on the last turn.
  const int fd = ListenLocalSocket(folder / kSocketName, error, SOCK_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<DesktopServer>(new DesktopServer(folder, fd));
}

DesktopServer::DesktopServer(const std::filesystem::path& folder, int listenFd)
    : folder_(folder), listenFd_(listenFd) {
  // Handles of an earlier service of this machine are not met again soon: start elsewhere.
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The clock picks one of 0x7000 starting points, 0x10000 apart. Remainder 0 gives 0x10000 and
  // the largest, 0x6FFF, gives 0x70000000; both are even and below kHwndEnd.
  nextHwnd_ = kFirstHwnd + ((now >> 10) % 0x7000) * 0x10000;
}

DesktopServer::~DesktopServer() {
  for (auto& [id, client] : clients_) close(client.fd);
  if (listenFd_ >= 0) close(listenFd_);
}

void DesktopServer::Run(int startWaitMs) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (clients_.empty()) {
      // Before the first client has come, an empty service waits out startWaitMs, so that whoever
      // started it has time to connect. Once a client has been served, being empty is enough to
      // end.
      const bool waited = std::chrono::steady_clock::now() - started > std::chrono::milliseconds(startWaitMs);
      if ((served_ || waited) && Finished()) return;
    }
    // The two lists run in parallel, with the listening socket in slot 0. Ids are kept instead of
    // references because handling one client can drop another.
    std::vector<pollfd> fds;
    std::vector<int> ids;
    fds.push_back(pollfd{listenFd_, POLLIN, 0});
    ids.push_back(0);
    for (auto& [id, client] : clients_) {
      short events = POLLIN;
      // Asked for only with unsent bytes; a socket with room would otherwise make poll return at
      // once, over and over.
      if (client.out.size() > client.outStart) events |= POLLOUT;
      fds.push_back(pollfd{client.fd, events, 0});
      ids.push_back(id);
    }
    // With no clients, poll wakes every 200 ms so that the end conditions above are looked at
    // again.
    const int ready = poll(fds.data(), fds.size(), clients_.empty() ? 200 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) Accept();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      const int id = ids[i];
      // A client handled earlier in this round may have caused this one to be dropped, as a Check
      // does with an owner that hung up.
      if (!clients_.count(id)) continue;
      bool keep = true;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = ReadFrom(id);
      if (keep && clients_.count(id) && (fds[i].revents & POLLOUT)) keep = Flush(id);
      if (!keep) Drop(id);
    }
  }
}

bool DesktopServer::Finished() {
  // Under the start lock (made by whoever started this service), so that no process starts a
  // second service meanwhile; a process that connected just now keeps this one running. Nothing
  // is made or removed in the folder: the machine may be going away, and a socket file left
  // behind refuses connections, so the next process starts a new service.
  FileLock starting(folder_ / "start.lock", FileLock::kExclusive, FileLock::kOnlyIfPresent);
  pollfd pending{listenFd_, POLLIN, 0};
  if (poll(&pending, 1, 0) > 0) {
    Accept();
    // Accept may have turned the waiting connection away, which leaves the list empty and lets the
    // service end.
    if (!clients_.empty()) return false;
  }
  close(listenFd_);
  listenFd_ = -1;
  return true;
}

void DesktopServer::Accept() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only processes of the machine's own account are served (the socket's folder is private too).
    const auto peer = OwnAccountPeer(fd);
    if (!peer) {
      close(fd);
      continue;
    }
    Client client;
    client.fd = fd;
    client.pid = *peer;
    clients_.emplace(nextClient_++, std::move(client));
    served_ = true;
  }
}

// Reads until the socket has nothing more. False tells Run to drop the client, whether it closed,
// failed or sent something invalid.
bool DesktopServer::ReadFrom(int id) {
  for (;;) {
    Client& client = clients_.at(id);
    std::uint8_t buffer[65536];
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    client.in.Append(buffer, static_cast<std::size_t>(n));
    Frame frame;
    bool bad = false;
    while (clients_.at(id).in.Next(&frame, &bad))
      if (!Handle(id, frame)) return false;
    if (bad) return false;
  }
}

// Also true when the socket is full and bytes remain; Run then waits for POLLOUT. outStart marks
// what has been sent, so a partial send continues there without moving the buffer.
bool DesktopServer::Flush(int id) {
  Client& client = clients_.at(id);
  while (client.outStart < client.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error for that client; SIGPIPE would end
    // the whole service.
    const ssize_t n =
        send(client.fd, client.out.data() + client.outStart, client.out.size() - client.outStart, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    client.outStart += static_cast<std::size_t>(n);
  }
  client.out.clear();
  client.outStart = 0;
  return true;
}

void DesktopServer::Queue(int id, const Frame& frame) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  const auto data = EncodeFrame(frame);
  it->second.out.insert(it->second.out.end(), data.begin(), data.end());
  // Written at once where the socket takes it; the rest when poll says it can.
  if (!Flush(id) || it->second.out.size() - it->second.outStart > kMaxPendingOut) {
    // Only shut down, not dropped: callers such as Settle and Drop are still working on the
    // tables. Poll then reports the hang-up, and Run removes the client.
    shutdown(it->second.fd, SHUT_RDWR);
  }
}

void DesktopServer::Reply(int id, std::uint64_t request, std::uint32_t error, std::uint64_t value,
                          std::vector<std::uint64_t> results) {
  Frame reply;
  reply.type = FrameType::kReply;
  reply.id = request;
  reply.flags = error;
  reply.value = value;
  reply.results = std::move(results);
  Queue(id, reply);
}

// Asks with a zero timeout. POLLRDHUP shows that the peer closed its end even while bytes from it
// are still unread.
bool DesktopServer::HungUp(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return true;
  pollfd state{it->second.fd, POLLRDHUP, 0};
  return poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void DesktopServer::Drop(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  close(it->second.fd);
  clients_.erase(it);
  std::erase_if(windows_, [id](const WindowRecord& w) { return w.client == id; });
  // Calls this client made stay until their receivers are done, but -1 tells Settle that nobody
  // wants the reply.
  for (auto& [callId, call] : calls_)
    if (call.caller == id) call.caller = -1;
  // Collected first, since erasing from deliveries_ while iterating over it would invalidate the
  // iterator.
  std::vector<std::uint64_t> gone;
  for (const auto& [deliveryId, delivery] : deliveries_)
    if (delivery.client == id) gone.push_back(deliveryId);
  for (std::uint64_t deliveryId : gone) {
    const std::uint64_t call = deliveries_.at(deliveryId).call;
    deliveries_.erase(deliveryId);
    // A receiver that went away counts as one that answered without results, so the sender still
    // gets its reply.
    Settle(call, {});
  }
}

bool DesktopServer::Handle(int id, Frame& frame) {
  Client& client = clients_.at(id);
  if (!client.greeted) {
    // Another version gets no error frame; the connection just ends, and the process's Greet
    // returns false.
    if (frame.type != FrameType::kHello || frame.value != kProtocolVersion) return false;
    client.greeted = true;
    Frame welcome;
    welcome.type = FrameType::kWelcome;
    welcome.lParam = static_cast<std::uint64_t>(client.pid);
    Queue(id, welcome);
    return true;
  }
  switch (frame.type) {
    case FrameType::kAddWindow:
      AddWindow(id, frame);
      return true;
    case FrameType::kRemoveWindow:
      // The client is compared too, so a process can remove only its own windows.
      std::erase_if(windows_, [&](const WindowRecord& w) { return w.hwnd == frame.hwnd && w.client == id; });
      return true;
    case FrameType::kFind:
      Find(id, frame);
      return true;
    case FrameType::kBroadcast:
      Broadcast(id, frame);
      return true;
    case FrameType::kAnswer:
      Answer(id, frame);
      return true;
    case FrameType::kCheck: {
      const WindowRecord* window = FindWindowRecord(frame.hwnd);
      // An owner that has gone but whose end this loop has not read yet is no owner: a process
      // asks after its connection to the owner was lost.
      if (window && window->client != id && HungUp(window->client)) {
        Drop(window->client);
        // Drop erased the owner's windows and left the pointer stale. The new lookup gives null,
        // since a handle has only one record.
        window = FindWindowRecord(frame.hwnd);
      }
      if (!window) {
        Reply(id, frame.id, ERROR_INVALID_WINDOW_HANDLE);
        return true;
      }
      Frame reply;
      reply.type = FrameType::kReply;
      reply.id = frame.id;
      reply.value = window->thread;
      reply.lParam = static_cast<std::uint64_t>(clients_.at(window->client).pid);
      Queue(id, reply);
      return true;
    }
    default:
      return false;  // a kind only the service sends
  }
}

void DesktopServer::AddWindow(int id, const Frame& frame) {
  std::uint64_t hwnd = frame.hwnd;
  if (hwnd) {
    // A window of an earlier service of this machine, entered again under its handle.
    if (hwnd < kFirstHwnd || hwnd >= kHwndEnd || FindWindowRecord(hwnd)) {
      Reply(id, frame.id, ERROR_ALREADY_EXISTS);
      return;
    }
  } else {
    do {
      hwnd = nextHwnd_;
      // Steps by 2 to keep handles even. After 0x7FFEFFFE the next would be 0x7FFF0000, so it
      // wraps to 0x10000; the loop passes over handles still in use.
      nextHwnd_ = nextHwnd_ + 2 >= kHwndEnd ? kFirstHwnd : nextHwnd_ + 2;
    } while (FindWindowRecord(hwnd));
  }
  windows_.push_back(WindowRecord{hwnd, id, frame.thread, (frame.flags & kMessageOnly) != 0,
                                  frame.className.value_or(u""), frame.title.value_or(u"")});
  Reply(id, frame.id, 0, hwnd);
}

const DesktopServer::WindowRecord* DesktopServer::FindWindowRecord(std::uint64_t hwnd) const {
  for (const WindowRecord& window : windows_)
    if (window.hwnd == hwnd) return &window;
  return nullptr;
}

void DesktopServer::Find(int id, const Frame& frame) {
  // Walks from the back, so of several matches the window entered last is found. No match is still
  // a success, with value 0.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->messageOnly || !TextMatches(frame.className, it->className) || !TextMatches(frame.title, it->title))
      continue;
    Reply(id, frame.id, 0, it->hwnd);
    return;
  }
  Reply(id, frame.id, 0, 0);
}

// Gives 0 for a client that is no longer listed, which the receiving process's SenderOf treats as
// an unknown sender.
std::uint64_t DesktopServer::SenderPid(int id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? 0 : static_cast<std::uint64_t>(it->second.pid);
}

void DesktopServer::Broadcast(int id, Frame& frame) {
  const bool send = (frame.flags & kSendMode) != 0;
  const bool notification = (frame.flags & kNotification) != 0;
  // A set, so a process gets one delivery however many windows it has. Notifications also go to
  // greeted clients without windows, as the receiver picks the targets.
  std::set<int> receivers;
  for (const auto& [clientId, client] : clients_)
    if (client.greeted && notification) receivers.insert(clientId);
  for (const WindowRecord& window : windows_)
    if (!window.messageOnly) receivers.insert(window.client);
  std::uint64_t call = 0;
  if (send && !receivers.empty()) {
    // Calls and deliveries share one counter: with nextCall_ at 10 and three receivers, the call
    // is 10 and its deliveries 11, 12 and 13.
    call = nextCall_++;
    calls_.emplace(call, Call{id, frame.id, receivers.size()});
  }
  // Saved because the same frame is sent on with a delivery id in its place.
  const std::uint64_t request = frame.id;
  frame.type = FrameType::kDeliverBroadcast;
  frame.value = SenderPid(id);
  for (int receiver : receivers) {
    std::uint64_t delivery = 0;
    if (call) {
      delivery = nextCall_++;
      deliveries_.emplace(delivery, Delivery{call, receiver});
    }
    frame.id = delivery;
    Queue(receiver, frame);
  }
  // A post, or a send that reaches nobody, has no answers to wait for and is replied to at once.
  if (!call) Reply(id, request, 0);
}

void DesktopServer::Answer(int id, const Frame& frame) {
  auto it = deliveries_.find(frame.id);
  // Only the process the message went to answers it.
  if (it == deliveries_.end() || it->second.client != id) return;
  const std::uint64_t call = it->second.call;
  // Erased before settling, so a second answer with the same id finds nothing and cannot be
  // counted twice.
  deliveries_.erase(it);
  auto callIt = calls_.find(call);
  if (callIt == calls_.end()) return;
  Settle(call, frame.results);
}

// Adds one receiver's results and counts it off: with three receivers, pending goes from 3 to 0
// and the third call sends the reply. Results stand in the order in which the answers came.
void DesktopServer::Settle(std::uint64_t callId, const std::vector<std::uint64_t>& results) {
  auto it = calls_.find(callId);
  if (it == calls_.end()) return;
  Call& call = it->second;
  call.results.insert(call.results.end(), results.begin(), results.end());
  if (--call.pending > 0) return;
  if (call.caller >= 0) Reply(call.caller, call.request, 0, 0, std::move(call.results));
  calls_.erase(it);
}

}  // namespace platform::user::desktop
