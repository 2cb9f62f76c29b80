/*
 * Serves radio requests to local processes over a Unix socket. An acceptor thread starts a thread
 * for each accepted connection, which reads a frame, has Handle parse and dispatch it, and writes
 * the answer back. Open objects are kept as handles marked with their owner's pid; lock_ guards
 * the tables of handles and connections, while work on the radio goes to the stack's loop through
 * stack_.Call. When a process's last connection ends, ProcessGone gives back what was recorded for
 * it. Serve comes first, ServeUntilStopped waits for the end, and Stop joins the threads and
 * closes what is left.
 */
#include "platform/radio/service/radio_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unix_socket.h"

namespace platform::radio::service {

RadioService::RadioService(RadioStack& stack, ServiceLifetime& lifetime) : stack_(stack), lifetime_(lifetime) {
  SubscribeStack();
  // A service without its radio has nothing to serve: it ends, and its clients see it go as they
  // see any service end (their connections close; nothing answers at the socket).
  stack_.Call([this] {
    stack_.host().SetRadioGoneHandler([this] {
      // Set before Stop, so that whoever the stop wakes already finds the reason.
      radioGone_ = true;
      lifetime_.Stop();
    });
  });
}

RadioService::~RadioService() { Stop(); }

bool RadioService::Serve(const std::filesystem::path& socketPath, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(socketPath.parent_path(), ec);
  // Set explicitly because create_directories leaves an existing directory's mode as it was.
  chmod(socketPath.parent_path().c_str(), 0700);
  // Non-blocking because AcceptLoop accepts while holding lock_: a client that gave up between
  // poll and accept4 must not leave it waiting there.
  listenFd_ = ListenLocalSocket(socketPath, error, SOCK_NONBLOCK);
  if (listenFd_ < 0) return false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void RadioService::AcceptLoop() {
  while (!stopping_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    int ready;
    {
      clock::ScopedOutsideBlock blocked;
      // The 200 ms limit lets the loop notice stopping_ and join finished threads even when nobody
      // connects.
      ready = poll(&pfd, 1, 200);
    }
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> guard(lock_);
      done.swap(finished_);
    }
    // Joined without lock_: a thread in finished_ may still need that lock to lower leaving_, and
    // joining under it would deadlock.
    for (auto& thread : done) thread.join();
    if (ready <= 0) continue;
    // Under the lock, so that the service is either idle or has the connection.
    std::lock_guard<std::mutex> guard(lock_);
    if (!listening_) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const auto peer = OwnAccountPeer(fd);
    if (!peer) {
      close(fd);
      continue;
    }
    ++connectionsOf_[*peer];
    // The new thread is entered while lock_ is held. Even if its client leaves at once, it waits
    // for the lock in ServeConnection and then finds its entry.
    connections_.emplace(fd, std::thread([this, fd, pid = *peer] { ServeConnection(fd, pid); }));
  }
}

// Handles a connection's requests one after another, so a request that waits holds up only its own
// connection.
void RadioService::ServeConnection(int fd, pid_t pid) {
  Bytes body;
  while (!stopping_ && ReadFrame(fd, body)) {
    if (!WriteFrame(fd, Handle(pid, body))) break;
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = connections_.find(fd);
    if (it != connections_.end()) {
      // A thread cannot join itself, so it leaves its thread object for AcceptLoop or Stop. If
      // Stop has already taken it, there is no entry to move.
      finished_.push_back(std::move(it->second));
      connections_.erase(it);
    }
    // With two connections of one process, the first to end takes the count from 2 to 1 and cleans
    // up nothing; the second reaches 0. leaving_ then keeps the service from looking idle until
    // ProcessGone is done.
    last = --connectionsOf_[pid] == 0;
    if (last) {
      connectionsOf_.erase(pid);
      ++leaving_;
    }
  }
  // Closed only after the entry is gone from connections_: the system may reuse the number at
  // once, and the new connection needs that key free.
  close(fd);
  if (last) {
    ProcessGone(pid);
    std::lock_guard<std::mutex> guard(lock_);
    --leaving_;
  }
  lifetime_.Wake();
}

bool RadioService::ServeUntilStopped(std::uint64_t idleMs) {
  return lifetime_.Run(idleMs, [this] { return HasClients(); }, [this] { return StopListeningIfIdle(); });
}

bool RadioService::HasClients() {
  std::lock_guard<std::mutex> guard(lock_);
  return !connections_.empty() || leaving_ > 0;
}

// Checks and closes under the lock that AcceptLoop accepts under, so no connection can slip in
// between. A client still waiting in the socket's queue also counts as work and makes this return
// false.
bool RadioService::StopListeningIfIdle() {
  std::lock_guard<std::mutex> guard(lock_);
  pollfd waiting{listenFd_, POLLIN, 0};
  if (!connections_.empty() || leaving_ > 0 || poll(&waiting, 1, 0) > 0) return false;
  // Refused from now on; the acceptor leaves. Whoever is refused starts the next service.
  shutdown(listenFd_, SHUT_RDWR);
  listening_ = false;
  return true;
}

// Takes everything the process owned out of the tables under lock_, then closes it without the
// lock. The shared pointers in held keep the handles alive after they leave the table.
void RadioService::ProcessGone(pid_t pid) {
  std::vector<std::shared_ptr<ServiceHandle>> held;
  std::set<std::uint8_t> channels;
  std::set<std::uint32_t> records;
  bool unregister = false;
  bool hadBits = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = handles_.begin(); it != handles_.end();) {
      if (it->second->owner == pid) {
        held.push_back(it->second);
        it = handles_.erase(it);
      } else {
        ++it;
      }
    }
    channels = std::move(channelsOf_[pid]);
    channelsOf_.erase(pid);
    records = std::move(recordsOf_[pid]);
    recordsOf_.erase(pid);
    // The erase stands on the left so that it runs for every record; after the first hit, hadBits
    // on the left would short-circuit and leave the remaining entries behind.
    for (auto record : records) hadBits = serviceBitsOf_.erase(record) != 0 || hadBits;
    if (securityApplication_ == pid) {
      securityApplication_ = 0;
      unregister = true;
    }
  }
  // One task on the stack's loop: a peer that sees the process's ports close finds its channels
  // already free.
  for (auto& handle : held) handle->mailbox.Close();
  stack_.Call([&] {
    for (auto& handle : held) CloseOnLoop(*handle);
    for (auto channel : channels) stack_.rfcomm().FreeChannel(channel);
    for (auto record : records) stack_.records().RemoveRecord(record);
    // Its questions are refused from now on, as with no application at all.
    if (unregister) InstallSecurityApplication(false);
  });
  if (unregister) questions_.Update([&] { pendingQuestions_.clear(); });
  if (hadBits) WriteEffectiveClassOfDevice();
}

// Only the first call does the work, so the destructor may follow an explicit Stop. The acceptor
// is joined before the connections are gathered, so none can be added afterwards.
void RadioService::Stop() {
  if (stopping_.exchange(true)) return;
  stack_.Call([this] { stack_.host().SetRadioGoneHandler({}); });
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) close(listenFd_);
  questions_.Close();
  scoArrivals_.Close();
  std::vector<std::shared_ptr<ServiceHandle>> held;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Shutdown ends a blocked read but keeps the descriptor open; its own thread closes it.
    for (auto& [fd, thread] : connections_) shutdown(fd, SHUT_RDWR);
    for (auto& [id, handle] : handles_) held.push_back(handle);
  }
  for (auto& handle : held) handle->mailbox.Close();
  // Takes one thread at a time and joins it without lock_, which the thread needs in order to
  // finish.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!finished_.empty()) {
        thread = std::move(finished_.back());
        finished_.pop_back();
      } else if (!connections_.empty()) {
        thread = std::move(connections_.begin()->second);
        connections_.erase(connections_.begin());
      } else {
        break;
      }
    }
    if (thread.joinable()) thread.join();
  }
  for (auto& handle : held) CloseHandle(handle);
  std::lock_guard<std::mutex> guard(lock_);
  handles_.clear();
}

// Gives out the next free id, skipping zero and ids still in use: with 1 and 2 open and
// nextHandle_ at 1, the new handle gets 3 and nextHandle_ becomes 4.
std::uint32_t RadioService::Add(std::shared_ptr<ServiceHandle> handle) {
  std::lock_guard<std::mutex> guard(lock_);
  while (nextHandle_ == 0 || handles_.count(nextHandle_)) ++nextHandle_;
  const std::uint32_t id = nextHandle_++;
  handles_.emplace(id, std::move(handle));
  return id;
}

void RadioService::CloseHandle(const std::shared_ptr<ServiceHandle>& handle) {
  handle->mailbox.Close();
  stack_.Call([&] { CloseOnLoop(*handle); });
}

// Runs on the stack's loop. During Stop a handle can come here twice, from ProcessGone and from
// Stop's own list; the port and channel pointers are reset so that the second pass skips them. The
// branch with the empty body does its closing in the condition.
void RadioService::CloseOnLoop(ServiceHandle& handle) {
  if (auto* port = dynamic_cast<PortHandle*>(&handle)) {
    if (port->port) port->port->Close();
    port->port.reset();
  } else if (auto* channel = dynamic_cast<L2capChannelHandle*>(&handle)) {
    if (channel->channel) {
      // Events are detached first, so that the disconnect does not report back to a handle being
      // closed.
      channel->channel->SetEvents({});
      channel->channel->Disconnect();
    }
    channel->channel.reset();
  } else if (auto* listener = dynamic_cast<L2capListenerHandle*>(&handle)) {
    stack_.host().l2cap().StopListening(listener->psm);
    if (listener->allocated) stack_.host().l2cap().FreePsm(listener->psm);
    std::lock_guard<std::mutex> guard(listener->mailbox.lock());
    for (auto& waiting : listener->accepted) waiting->Disconnect();
    listener->accepted.clear();
  } else if (CloseL2capAppOnLoop(handle)) {
  } else if (auto* sco = dynamic_cast<ScoHandle*>(&handle)) {
    bool open = false;
    {
      std::lock_guard<std::mutex> guard(sco->mailbox.lock());
      // Copied out so that the mailbox lock is not held during the disconnect; a link already
      // closed is not disconnected again.
      open = !sco->closed;
    }
    if (open) stack_.host().links().DisconnectSco(sco->sco);
  }
}

std::uint64_t RadioService::Deadline(std::uint32_t timeoutMs) const {
  return clock::DeadlineAfter(static_cast<DWORD>(timeoutMs));
}

Bytes RadioService::Handle(pid_t client, ByteSpan body) {
  auto request = ParseRequest(body);
  Answer answer;
  if (!request) {
    answer.status = ERROR_INVALID_DATA;
  } else {
    FieldReader in(request->payload);
    Dispatch(client, request->code, in, answer);
  }
  // A failed answer carries no fields, so whatever was written to answer.out before the failure is
  // dropped. CallAndRead likewise reads no fields on failure.
  if (answer.status != ERROR_SUCCESS) return MakeAnswer(answer.status, {});
  return MakeAnswer(answer.status, answer.out.bytes());
}

// Offers the request to each group in turn until one returns true to claim it. Closing a handle is
// dealt with here, as it applies to every kind; an unclaimed code gets ERROR_INVALID_FUNCTION.
void RadioService::Dispatch(pid_t client, Request code, FieldReader& in, Answer& answer) {
  if (DeviceRequest(client, code, in, answer) || SecurityRequest(client, code, in, answer) ||
      LocalRequest(client, code, in, answer) || EventRequest(client, code, in, answer) ||
      RfcommRequest(client, code, in, answer) || L2capRequest(client, code, in, answer) ||
      SdpRequest(client, code, in, answer) || ScoRequest(client, code, in, answer) ||
      LinkRequest(code, in, answer) || L2capAppRequest(client, code, in, answer) ||
      RemoteFeaturesRequest(code, in, answer) || ForeignL2capRequest(code, in, answer) ||
      RawHciRequest(code, in, answer))
    return;
  if (code == Request::kCloseHandle) {
    const std::uint32_t id = in.U32Le();
    if (!in.Whole()) {
      answer.status = ERROR_INVALID_PARAMETER;
      return;
    }
    std::shared_ptr<ServiceHandle> handle;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = handles_.find(id);
      // Another process's id is answered like an unknown one. Erasing under the lock lets just one
      // of two simultaneous closes succeed.
      if (it != handles_.end() && it->second->owner == client) {
        handle = it->second;
        handles_.erase(it);
      }
    }
    if (!handle) {
      answer.status = ERROR_INVALID_HANDLE;
      return;
    }
    CloseHandle(handle);
    return;
  }
  answer.status = ERROR_INVALID_FUNCTION;
}

// Returns null for an unknown id, another process's handle or one of a different type. The shared
// pointer keeps the handle alive for the caller even if it is closed meanwhile.
template <class T>
std::shared_ptr<T> RadioService::Find(pid_t client, std::uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = handles_.find(id);
  if (it == handles_.end() || it->second->owner != client) return nullptr;
  return std::dynamic_pointer_cast<T>(it->second);
}

// The template's body is in this source file, so the types other source files look up are
// instantiated here; a new handle type needs its own line.
template std::shared_ptr<PortHandle> RadioService::Find<PortHandle>(pid_t, std::uint32_t);
template std::shared_ptr<L2capListenerHandle> RadioService::Find<L2capListenerHandle>(pid_t, std::uint32_t);
template std::shared_ptr<L2capChannelHandle> RadioService::Find<L2capChannelHandle>(pid_t, std::uint32_t);
template std::shared_ptr<ScoHandle> RadioService::Find<ScoHandle>(pid_t, std::uint32_t);
template std::shared_ptr<L2capAppHandle> RadioService::Find<L2capAppHandle>(pid_t, std::uint32_t);
template std::shared_ptr<DeviceEventsHandle> RadioService::Find<DeviceEventsHandle>(pid_t, std::uint32_t);

}  // namespace platform::radio::service
