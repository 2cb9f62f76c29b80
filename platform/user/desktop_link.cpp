/*
 * Turns window calls into framed requests on one socket to the desktop service. A caller enters a
 * Completion in pending_ under a new id and writes the frame; the reader thread started by Connect
 * matches the reply by that id and wakes the caller. The same thread passes broadcasts to the
 * local windows and returns their results through Answer. When the socket ends, the reader fails
 * what is still pending and tries to move this process's windows to a new link. The holder's lock
 * guards which link is current, pendingLock_ the two request maps, writeLock_ the outgoing stream.
 */
#include "platform/user/desktop_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/clock.h"
#include "platform/base/local_service.h"
#include "platform/base/machine.h"
#include "platform/base/socket_io.h"
#include "platform/kernel/waits.h"
#include "platform/user/message_marshal.h"
#include "platform/user/notification_targets.h"
#include "platform/user/peer_links.h"
#include "platform/user/sending.h"
#include "platform/user/window_table.h"

#ifndef PLATFORM_DESKTOP_SERVER_PATH
#define PLATFORM_DESKTOP_SERVER_PATH ""
#endif

namespace platform::user {

namespace {

// Bounds the retries for a service that accepts the connection but goes away before its welcome. A
// connect that fails outright is not retried.
constexpr int kConnectAttempts = 4;

// The current link and the lock that guards it. Get and Restore both hold the lock across Connect,
// so two threads cannot build links at the same time.
struct LinkHolder {
  std::mutex lock;
  std::shared_ptr<DesktopLink> link;
  bool hooked = false;
};

LinkHolder& Holder() {
  static LinkHolder* holder = new LinkHolder;  // lives for the process
  return *holder;
}

// Asks for the machine root on each call instead of caching it, so a later Connect uses the root
// that is current then.
std::filesystem::path Folder() { return MachineRoot() / desktop::kFolderName; }

// The machine's desktop service, reached at its socket.
LocalServiceSpec ServiceSpec() {
  // The socket name and start.lock must match what DesktopServer uses in the same folder: it
  // listens on the one and takes the other before it ends.
  const std::filesystem::path folder = Folder();
  return LocalServiceSpec{
      .socket = folder / desktop::kSocketName,
      .program = LocalServiceProgram("PLATFORM_DESKTOP_PROGRAM", PLATFORM_DESKTOP_SERVER_PATH,
                                     "platform_desktop_server"),
      .arguments = {"--folder", folder.string()},
      .log = folder / "desktop.log",
      .lock = folder / "start.lock",
  };
}

// Says hello and reads the welcome; false when the service went away meanwhile.
bool Greet(int fd, desktop::FrameStream* stream) {
  desktop::Frame hello;
  hello.type = desktop::FrameType::kHello;
  hello.value = desktop::kProtocolVersion;
  const auto data = desktop::EncodeFrame(hello);
  if (!SendAll(fd, data.data(), data.size())) return false;
  clock::ScopedOutsideBlock blocked;
  for (;;) {
    desktop::Frame frame;
    bool bad = false;
    // Bytes that came in behind the welcome stay in the stream, which Connect moves into the link,
    // so the reader starts with them instead of losing them.
    if (stream->Next(&frame, &bad)) return frame.type == desktop::FrameType::kWelcome;
    if (bad) return false;
    std::uint8_t buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the service closed its end, for instance because it was finishing just as this
    // process connected. Connect then tries again.
    if (n <= 0) return false;
    stream->Append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::shared_ptr<DesktopLink> DesktopLink::Get(bool start) {
  LinkHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.lock);
  if (!holder.hooked) {
    holder.hooked = true;
    RegisterMachineResetHook([] {
      ForgetAllLocalWindows();
      // Declared before the guard and so destroyed after the lock is released. If this is the last
      // reference, the destructor joins the reader, and that wait must not happen under the
      // holder's lock.
      std::shared_ptr<DesktopLink> old;
      std::lock_guard<std::mutex> g(Holder().lock);
      old.swap(Holder().link);
    });
  }
  if (holder.link && !holder.link->broken_) return holder.link;
  auto link = Connect(start);
  if (!link) return nullptr;  // a broken link stays, so that its reader still restores it
  // The link broke and its reader has not restored it yet: this process's windows go to the
  // new one here, under their handles, as the reader would.
  if (holder.link)
    for (const auto& window : AllLocalWindows()) link->ReAddWindow(*window);
  // Restore compares the holder's link with its own, so after this assignment the old reader sees
  // that it was replaced and leaves the new link alone.
  holder.link = link;
  return link;
}

// May return null or a link that has already broken, since broken_ is not looked at here; a
// request on a broken link fails and does not reconnect.
std::shared_ptr<DesktopLink> DesktopLink::IfConnected() {
  LinkHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.lock);
  return holder.link;
}

std::shared_ptr<DesktopLink> DesktopLink::Connect(bool start) {
  const LocalServiceSpec spec = ServiceSpec();
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    std::string error;
    const int fd = start ? ConnectLocalService(spec, &error) : ConnectLocalSocket(spec.socket);
    if (fd < 0) break;
    desktop::FrameStream stream;
    if (Greet(fd, &stream)) {
      // The constructor is private, so make_shared cannot be used. A shared_ptr must own the link
      // before the reader starts, because Restore and Dispatch call weak_from_this.
      auto link = std::shared_ptr<DesktopLink>(new DesktopLink(fd, std::move(stream)));
      // The reader gets a raw pointer. A shared one would keep the link alive for as long as the
      // thread runs, and the destructor that stops the thread would never be reached.
      link->reader_ = std::thread([raw = link.get()] { raw->ReaderLoop(); });
      return link;
    }
    close(fd);  // the service was ending: try again
  }
  SetLastError(ERROR_PIPE_NOT_CONNECTED);
  return nullptr;
}

DesktopLink::DesktopLink(int fd, desktop::FrameStream stream) : fd_(fd), stream_(std::move(stream)) {}

// The order matters: closing_ keeps the reader from restoring, shutdown wakes it from recv, and
// the descriptor is closed last. Closed earlier, its number could be reused while the reader still
// reads from it.
DesktopLink::~DesktopLink() {
  closing_ = true;
  shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) {
    // Restore holds a reference on the reader thread, so the last one can be released there, and a
    // thread cannot join itself.
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  close(fd_);
}

// Sends the whole frame under the lock, since frames of two threads mixed on the stream could not
// be cut apart again. A failure stays in broken_, which makes later requests fail early and Get
// connect anew.
bool DesktopLink::Write(const desktop::Frame& frame) {
  const auto data = desktop::EncodeFrame(frame);
  std::lock_guard<std::mutex> guard(writeLock_);
  // Not marked as blocked outside the platform: it also runs as a thread ends, after the
  // thread's clock state has gone, and the service takes what it is sent at once.
  if (SendAll(fd_, data.data(), data.size())) return true;
  broken_ = true;
  return false;
}

std::shared_ptr<Completion> DesktopLink::Request(desktop::Frame& frame, std::uint64_t id) {
  auto completion = std::make_shared<Completion>();
  frame.id = id;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    // Entered before the write, or a fast reply could reach Dispatch with no entry to match and be
    // thrown away.
    pending_[frame.id] = completion;
  }
  // Pairs with ReaderLoop, which sets broken_ before it empties pending_. An entry made before
  // that is completed by the reader; one made after it sees broken_ here and is withdrawn. Testing
  // broken_ before the entry is made would leave a gap in which a waiter is never woken.
  if (broken_ || !Write(frame)) {
    Forget(frame.id);
    return nullptr;
  }
  return completion;
}

void DesktopLink::Forget(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(pendingLock_);
  pending_.erase(id);
}

// Waits without a deadline, relying on the reader to complete the entry with a reply or an error.
// It must not run on this link's own reader thread; Restore may use it because the new link has
// its own reader.
bool DesktopLink::AwaitReply(desktop::Frame& frame, std::shared_ptr<Completion>* reply, std::uint64_t id) {
  *reply = Request(frame, id);
  if (!*reply) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return false;
  }
  kernel::Waitable* objects[] = {reply->get()};
  kernel::WaitForObjects(objects, false, clock::kNoDeadline);
  if ((*reply)->error()) {
    SetLastError((*reply)->error());
    return false;
  }
  return true;
}

bool DesktopLink::AddWindow(const std::shared_ptr<Window>& window) {
  // Other processes reach the window here from the moment the service names it.
  if (!ListenForPeers()) return false;
  desktop::Frame frame;
  frame.type = desktop::FrameType::kAddWindow;
  frame.thread = window->threadId;
  frame.flags = window->messageOnly ? desktop::kMessageOnly : 0;
  frame.className = window->windowClass->name;
  frame.title = window->title;
  // The id is known before the request goes out, so the reader finds the window with the reply.
  const std::uint64_t id = nextId_++;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    adding_[id] = window;
  }
  std::shared_ptr<Completion> reply;
  const bool added = AwaitReply(frame, &reply, id);
  std::lock_guard<std::mutex> guard(pendingLock_);
  adding_.erase(id);
  return added;
}

// Copies the completions under the lock and waits outside it, because Dispatch needs the same lock
// to finish them.
void DesktopLink::AwaitWindowsBeingAdded() {
  std::vector<std::shared_ptr<Completion>> adding;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    for (const auto& [id, window] : adding_)
      if (auto it = pending_.find(id); it != pending_.end()) adding.push_back(it->second);
  }
  // Each ends with its reply or with the link (the reader completes whatever is left).
  for (const auto& completion : adding) {
    kernel::Waitable* objects[] = {completion.get()};
    kernel::WaitForObjects(objects, false, clock::kNoDeadline);
  }
}

// Carries no id and gets no reply. If the link is lost instead, the service removes this process's
// windows when it drops the client.
void DesktopLink::RemoveWindow(HWND window) {
  desktop::Frame frame;
  frame.type = desktop::FrameType::kRemoveWindow;
  frame.hwnd = reinterpret_cast<ULONG_PTR>(window);
  Write(frame);
}

// NULL covers two outcomes: the request failed and the last error is set, or the service found no
// match and answered 0, for which no error is set here.
HWND DesktopLink::Find(const std::optional<std::u16string>& className, const std::optional<std::u16string>& title) {
  desktop::Frame frame;
  frame.type = desktop::FrameType::kFind;
  frame.className = className;
  frame.title = title;
  std::shared_ptr<Completion> reply;
  if (!AwaitReply(frame, &reply)) return nullptr;
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(reply->result()));
}

bool DesktopLink::Check(HWND window, DWORD* threadId, DWORD* processId) {
  desktop::Frame frame;
  frame.type = desktop::FrameType::kCheck;
  frame.hwnd = reinterpret_cast<ULONG_PTR>(window);
  std::shared_ptr<Completion> reply;
  if (!AwaitReply(frame, &reply)) return false;
  if (threadId) *threadId = static_cast<DWORD>(reply->result());
  if (processId) *processId = static_cast<DWORD>(reply->extra());
  return true;
}

namespace {

// The sender pid of a delivery. One the service could not name counts as another process's,
// never as this one's (whose messages are 0 inside).
DWORD SenderOf(const desktop::Frame& frame) {
  constexpr DWORD kUnknownSender = 0xFFFFFFFF;
  // Checked before narrowing: 0x100000004 cast to a DWORD would become 4 and name some other
  // process.
  if (frame.value == 0 || frame.value >= kUnknownSender) return kUnknownSender;
  return static_cast<DWORD>(frame.value);
}

}  // namespace

// Unlike AwaitReply, this wait handles sent messages. A sent broadcast also reaches windows of the
// calling thread, and their answer is part of the reply being waited for.
std::shared_ptr<Completion> DesktopLink::Call(desktop::Frame& frame, std::uint64_t deadline) {
  if (!MarshalArgument(frame.message, static_cast<WPARAM>(frame.wParam), static_cast<LPARAM>(frame.lParam), &frame))
    return nullptr;
  auto reply = Request(frame);
  if (!reply) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return nullptr;
  }
  if (!WaitHandlingSent(*reply, deadline)) {
    // A late reply then finds no entry and is ignored. The service is not told, so receivers still
    // handle the message.
    Forget(frame.id);
    SetLastError(ERROR_TIMEOUT);
    return nullptr;
  }
  if (reply->error()) {
    SetLastError(reply->error());
    return nullptr;
  }
  return reply;
}

// Without send, the reply comes once the service has queued the deliveries. With it, the reply
// comes after the last receiver has answered or gone. `results` is written only on success.
bool DesktopLink::Broadcast(bool send, bool notification, UINT message, WPARAM wParam, LPARAM lParam,
                            std::uint64_t deadline, std::vector<std::uint64_t>* results) {
  auto frame = MessageFrame(desktop::FrameType::kBroadcast, nullptr, message, wParam, lParam);
  frame.flags = (send ? desktop::kSendMode : 0) | (notification ? desktop::kNotification : 0);
  auto reply = Call(frame, deadline);
  if (reply && results) *results = reply->results();
  return reply != nullptr;
}

void DesktopLink::Answer(std::uint64_t id, LRESULT result, DWORD error, std::vector<std::uint64_t> results) {
  desktop::Frame frame;
  frame.type = desktop::FrameType::kAnswer;
  frame.id = id;
  frame.value = static_cast<std::uint64_t>(result);
  frame.flags = error;
  frame.results = std::move(results);
  Write(frame);
}

void DesktopLink::ReaderLoop() {
  for (;;) {
    desktop::Frame frame;
    bool bad = false;
    while (stream_.Next(&frame, &bad)) Dispatch(frame);
    if (bad) break;
    std::uint8_t buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stream_.Append(buffer, static_cast<std::size_t>(n));
  }
  broken_ = true;
  std::map<std::uint64_t, std::shared_ptr<Completion>> left;
  {
    std::lock_guard<std::mutex> guard(pendingLock_);
    // Taken out under the lock but completed outside it, as a woken caller may want pendingLock_
    // at once; AddWindow does.
    left.swap(pending_);
  }
  for (auto& [id, completion] : left) completion->Complete(0, ERROR_PIPE_NOT_CONNECTED);
  // Must stay the last step: Restore may release the last reference and destroy this link, so no
  // member may be touched after it.
  if (!closing_) Restore();
}

void DesktopLink::Restore() {
  auto self = weak_from_this().lock();  // null while this link is being destroyed
  if (!self) return;
  LinkHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.lock);
  // Get has already put a new link in place, or a machine reset has cleared the holder.
  if (holder.link != self) return;
  auto windows = AllLocalWindows();
  if (windows.empty()) return;  // the next use connects
  auto link = Connect(true);
  if (!link) return;
  for (const auto& window : windows) link->ReAddWindow(*window);
  // The old link is still held by `self`, declared before the guard, so its destructor cannot run
  // until the holder's lock is free.
  holder.link = std::move(link);
}

// Sending the existing handle asks the service to keep it instead of choosing one. adding_ is not
// involved, since the window is already in the local table.
bool DesktopLink::ReAddWindow(const Window& window) {
  desktop::Frame frame;
  frame.type = desktop::FrameType::kAddWindow;
  frame.hwnd = reinterpret_cast<ULONG_PTR>(window.handle);
  frame.thread = window.threadId;
  frame.flags = window.messageOnly ? desktop::kMessageOnly : 0;
  frame.className = window.windowClass->name;
  frame.title = window.title;
  std::shared_ptr<Completion> reply;
  return AwaitReply(frame, &reply);
}

void DesktopLink::Dispatch(desktop::Frame& frame) {
  using desktop::FrameType;
  switch (frame.type) {
    case FrameType::kReply: {
      std::shared_ptr<Completion> completion;
      {
        std::lock_guard<std::mutex> guard(pendingLock_);
        auto it = pending_.find(frame.id);
        if (it == pending_.end()) return;  // a request given up on
        completion = std::move(it->second);
        pending_.erase(it);
        // Done before Complete wakes AddWindow and before the next frame is read, which may be a
        // broadcast meant for this window.
        if (auto adding = adding_.find(frame.id); adding != adding_.end() && frame.flags == 0) {
          adding->second->handle = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(frame.value));
          AddLocalWindow(adding->second);
        }
      }
      completion->Complete(static_cast<LRESULT>(frame.value), frame.flags, std::move(frame.results), frame.lParam);
      return;
    }
    case FrameType::kDeliverBroadcast: {
      LPARAM lParam = 0;
      std::shared_ptr<void> keep;
      const bool send = frame.id != 0;
      if (!UnmarshalArgument(frame, &lParam, &keep)) {
        // Answered even though it cannot be decoded: the service counts receivers down, and the
        // sender would otherwise keep waiting for this one.
        if (send) Answer(frame.id, 0, ERROR_INVALID_PARAMETER);
        return;
      }
      const auto wParam = static_cast<WPARAM>(frame.wParam);
      auto windows = (frame.flags & desktop::kNotification) ? NotificationTargets(frame.message, wParam, lParam)
                                                            : LocalBroadcastWindows();
      // Weak, so that a callback waiting on window threads does not keep the link alive. If the
      // link has gone, the service settles the delivery when it drops this client.
      std::weak_ptr<DesktopLink> self = weak_from_this();
      const std::uint64_t id = frame.id;
      BroadcastToWindows(windows, send, frame.message, wParam, lParam, std::move(keep),
                         [self, id, send](std::vector<std::uint64_t> results) {
                           if (!send) return;
                           if (auto link = self.lock()) link->Answer(id, 0, 0, std::move(results));
                         },
                         SenderOf(frame));
      return;
    }
    default:
      return;  // nothing else comes from the service
  }
}

}  // namespace platform::user
