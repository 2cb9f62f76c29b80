// The server side of named pipes: CreateNamedPipe, ConnectNamedPipe, DisconnectNamedPipe. The
// instances of one pipe share a listener: the pipe's socket and a thread that answers each
// client's hello and hands the connection to a free instance.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/name_case.h"
#include "platform/base/socket_io.h"
#include "platform/base/text.h"
#include "platform/base/unix_socket.h"
#include "platform/kernel/events.h"
#include "platform/kernel/named_pipes.h"
#include "platform/kernel/pipe_channel.h"

namespace platform::kernel::pipes {

namespace {

class ServerInstance;

class Listener {
 public:
  Listener(std::u16string key, int fd, DWORD maxInstances, bool messageType, DWORD defaultTimeOut)
      : key_(std::move(key)), fd_(fd), maxInstances_(maxInstances), messageType_(messageType),
        defaultTimeOut_(defaultTimeOut) {
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~Listener() {
    shutdown(fd_, SHUT_RDWR);  // ends the acceptor's accept()
    acceptor_.join();
    close(fd_);
  }

  DWORD maxInstances() const { return maxInstances_; }
  bool messageType() const { return messageType_; }
  std::mutex& lock() { return lock_; }
  std::vector<ServerInstance*>& instances() { return instances_; }  // lock held

 private:
  void Accept();
  void Answer(int client);

  const std::u16string key_;
  const int fd_;
  const DWORD maxInstances_;
  const bool messageType_;
  const DWORD defaultTimeOut_;
  std::mutex lock_;
  std::vector<ServerInstance*> instances_;
  std::thread acceptor_;
};

class ServerInstance final : public PipeEnd {
 public:
  enum class State { Listening, Connected, Disconnected };

  ServerInstance(std::shared_ptr<Listener> listener, bool canRead, bool canWrite)
      : PipeEnd(-1, listener->messageType(), canRead, canWrite), listener_(std::move(listener)),
        connected_(std::make_shared<LocalEvent>(true, false)) {}
  ~ServerInstance() override {
    std::lock_guard<std::mutex> guard(listener_->lock());
    auto& list = listener_->instances();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }

  // Listener lock held.
  State state() const { return state_; }
  // The client learns that it is connected only once the instance holds its socket and its
  // ConnectNamedPipe is woken: a client that then waits for the server's answer must not find
  // the server still counted as waiting for a client.
  void TakeClient(int fd, const std::uint8_t* answer, std::size_t size) {
    Attach(fd, answer, size, [this] {
      state_ = State::Connected;
      connected_->Set();
    });
  }

  BOOL Connect() {
    {
      std::lock_guard<std::mutex> guard(listener_->lock());
      if (state_ == State::Connected) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
      }
      state_ = State::Listening;
    }
    Waitable* objects[] = {connected_.get()};
    WaitForObjects(objects, false, platform::clock::kNoDeadline);
    return TRUE;
  }

  BOOL Disconnect() {
    {
      std::lock_guard<std::mutex> guard(listener_->lock());
      if (state_ == State::Listening) {  // no client to end; still free to the next one
        SetLastError(ERROR_PIPE_LISTENING);
        return FALSE;
      }
      state_ = State::Disconnected;
      connected_->Reset();
    }
    Detach();
    return TRUE;
  }

 private:
  DWORD UnattachedError(bool) const override {
    std::lock_guard<std::mutex> guard(listener_->lock());
    return state_ == State::Listening ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
  }

  std::shared_ptr<Listener> listener_;
  std::shared_ptr<LocalEvent> connected_;
  State state_ = State::Listening;
};

void Listener::Accept() {
  for (;;) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    Answer(client);
  }
}

void Listener::Answer(int client) {
  if (!OwnAccountPeer(client)) {
    close(client);
    return;
  }
  timeval patience{2, 0};  // a client that connects and says nothing does not hold the pipe up
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char hello = 0;
  if (!ReceiveAll(client, &hello, 1)) {
    close(client);
    return;
  }
  timeval forever{0, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
  std::lock_guard<std::mutex> guard(lock_);
  ServerInstance* free = nullptr;
  for (ServerInstance* instance : instances_)
    if (instance->state() == ServerInstance::State::Listening) {
      free = instance;
      break;
    }
  std::uint8_t reply[kAnswerSize];
  reply[0] = static_cast<std::uint8_t>(free ? kAnswerYes : kAnswerBusy);
  reply[1] = messageType_ ? 1 : 0;
  platform::bytes::StoreU32Le(reply + 2, defaultTimeOut_);
  if (hello == kHelloConnect && free) {
    free->TakeClient(client, reply, sizeof reply);
    return;
  }
  SendAll(client, reply, sizeof reply);
  close(client);
}

struct Pipes {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<Listener>> byName;
};

Pipes& P() {
  static Pipes* pipes = new Pipes;  // lives for the process
  return *pipes;
}

std::shared_ptr<Listener> Listen(const std::u16string& name, DWORD maxInstances, bool messageType, DWORD timeOut,
                                 DWORD* error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  sockaddr_un address;
  auto length = static_cast<socklen_t>(MakeAddress(name, &address));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 64) != 0) {
    *error = errno == EADDRINUSE ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
    close(fd);
    return nullptr;
  }
  return std::make_shared<Listener>(platform::text::Upcase(name), fd, maxInstances, messageType, timeOut);
}

HANDLE Create(const std::u16string& name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD timeOut) {
  const bool messageType = (pipeMode & PIPE_TYPE_MESSAGE) != 0;
  const DWORD access = openMode & PIPE_ACCESS_DUPLEX;
  if (access == 0 || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES || (pipeMode & PIPE_NOWAIT) ||
      ((pipeMode & PIPE_READMODE_MESSAGE) && !messageType)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Pipes& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  const std::u16string key = platform::text::Upcase(name);
  std::shared_ptr<Listener> listener = p.byName[key].lock();
  if (listener) {
    std::lock_guard<std::mutex> instances(listener->lock());
    if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (listener->instances().size() >= listener->maxInstances()) {
      SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    DWORD error = ERROR_SUCCESS;
    listener = Listen(name, maxInstances, messageType, timeOut, &error);
    if (!listener) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    p.byName[key] = listener;
  }
  auto instance = std::make_shared<ServerInstance>(listener, (access & PIPE_ACCESS_INBOUND) != 0,
                                                   (access & PIPE_ACCESS_OUTBOUND) != 0);
  instance->SetMessageRead((pipeMode & PIPE_READMODE_MESSAGE) != 0);
  {
    std::lock_guard<std::mutex> instances(listener->lock());
    listener->instances().push_back(instance.get());
  }
  HANDLE handle = InsertHandle(std::move(instance));
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateByPath(const std::u16string& path, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD timeOut) {
  std::u16string name;
  if (!PipeNameOf(path, &name) || name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return Create(name, openMode, pipeMode, maxInstances, timeOut);
}

std::shared_ptr<ServerInstance> InstanceOf(HANDLE handle) { return LookupHandleAs<ServerInstance>(handle); }

}  // namespace

}  // namespace platform::kernel::pipes

using namespace platform::kernel::pipes;

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD,
                        DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES) {
  return CreateByPath(platform::text::AnsiToUtf16(name ? name : ""), openMode, pipeMode, maxInstances,
                      defaultTimeOut);
}

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD,
                        DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES) {
  return CreateByPath(platform::text::FromWide(name), openMode, pipeMode, maxInstances, defaultTimeOut);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto instance = InstanceOf(pipe);
  return instance ? instance->Connect() : FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto instance = InstanceOf(pipe);
  return instance ? instance->Disconnect() : FALSE;
}
