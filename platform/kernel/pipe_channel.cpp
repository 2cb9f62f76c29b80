/*
 * Derives a pipe's socket address from its name, opens the client side of a connection, and moves
 * framed data over a connected socket. Hello yields a descriptor, which a PipeEnd takes through
 * its constructor or Attach and closes at the end. Read and Write each hold their own lock for the
 * whole call, so one reader and one writer can work at once; a third lock guards just the
 * descriptor and the read mode. Where locks nest, the order is read, write, state. Read keeps its
 * place within a frame between calls.
 */
#include "platform/kernel/pipe_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/base/name_case.h"
#include "platform/base/socket_io.h"
#include "platform/base/unix_socket.h"
#include "platform/kernel/named_pipes.h"

namespace platform::kernel::pipes {

namespace {

std::uint64_t Fnv(const void* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  // FNV-1a: xor first, then multiply, wrapping modulo 2^64. Server and client compute it
  // separately, so a change here makes them miss each other's sockets.
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

std::string Hex(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

bool WaitReadable(int fd) {
  platform::clock::ScopedOutsideBlock outside(fd);
  pollfd p{fd, POLLIN, 0};
  // A signal only restarts the wait. A hang-up ends it too, so true does not promise data; the
  // receive that follows finds out.
  while (poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

bool PipeNameOf(std::u16string_view path, std::u16string* name) {
  constexpr std::u16string_view kPrefix = u"\\\\.\\PIPE\\";
  // Strictly longer than the nine-character prefix, so the bare prefix with no name behind it is
  // refused.
  if (path.size() <= kPrefix.size() || platform::text::Upcase(path.substr(0, kPrefix.size())) != kPrefix) return false;
  *name = std::u16string(path.substr(kPrefix.size()));
  return true;
}

std::string SocketName(std::u16string_view pipeName) {
  const std::string root = platform::MachineRoot().string();
  const std::u16string upper = platform::text::Upcase(pipeName);
  std::string name(1, '\0');
  // Hashing keeps the length fixed: 1 + 14 + 16 + 1 + 16 = 48 bytes, which fits sun_path however
  // long the pipe name or root is. The upper-case form makes "Jobs" and "JOBS" one pipe.
  name += "tarnwell-pipe-" + Hex(Fnv(root.data(), root.size())) + "-" +
          Hex(Fnv(upper.data(), upper.size() * sizeof(char16_t)));
  return name;
}

unsigned MakeAddress(std::u16string_view pipeName, sockaddr_un* address) {
  const std::string socketName = SocketName(pipeName);
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::copy(socketName.begin(), socketName.end(), address->sun_path);
  // In an abstract address every byte within the length belongs to the name, so passing the size
  // of the whole structure would add trailing zeros and name a different socket.
  return static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + socketName.size());
}

int Hello(std::u16string_view pipeName, char hello, Answer* answer, DWORD* error) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return -1;
  }
  sockaddr_un address;
  auto length = static_cast<socklen_t>(MakeAddress(pipeName, &address));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    *error = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  // Pipes connect only processes of one account (abstract socket names are open to every local
  // account, so both ends check).
  if (!OwnAccountPeer(fd)) {
    close(fd);
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  std::uint8_t reply[kAnswerSize];
  // The listener answers at once, whatever the time (a busy pipe says so), so the wait for its
  // answer does not let a virtual clock run on.
  bool ok = SendAll(fd, &hello, 1) && ReceiveAll(fd, reply, sizeof reply);
  if (!ok) {
    close(fd);
    *error = ERROR_FILE_NOT_FOUND;  // the server went away meanwhile
    return -1;
  }
  answer->free = reply[0] == static_cast<std::uint8_t>(kAnswerYes);
  answer->messageType = (reply[1] & 1) != 0;
  answer->defaultTimeOut = platform::bytes::LoadU32Le(reply + 2);
  // Busy is a failure only for a connect. A probe gets its socket back with free false, and the
  // caller has to close it as after any success.
  if (hello == kHelloConnect && !answer->free) {
    close(fd);
    *error = ERROR_PIPE_BUSY;
    return -1;
  }
  return fd;
}

PipeEnd::PipeEnd(int fd, bool messageType, bool canRead, bool canWrite)
    : messageType_(messageType), canRead_(canRead), canWrite_(canWrite), fd_(fd) {}

PipeEnd::~PipeEnd() {
  if (fd_ >= 0) close(fd_);
}

bool PipeEnd::messageRead() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return messageRead_;
}

void PipeEnd::SetMessageRead(bool on) {
  std::lock_guard<std::mutex> guard(stateLock_);
  messageRead_ = on;
}

int PipeEnd::fd() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return fd_;
}

bool PipeEnd::Attach(int fd, const void* greeting, std::size_t size, const std::function<void()>& attached) {
  // Held until the greeting is out: a Write that starts once the socket is visible waits here and
  // cannot get its frame in ahead of the greeting.
  std::lock_guard<std::mutex> writing(writeLock_);
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    fd_ = fd;
  }
  attached();
  return SendAll(fd, greeting, size);
}

void PipeEnd::Detach() {
  int old = -1;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Done under the state lock alone, because a blocked reader holds readLock_ and waiting for
    // that lock first would never end. The descriptor stays open for now, so its number cannot be
    // reused under a call still working with it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);  // wakes a blocked reader
  }
  // Once no call uses the socket any more, close it.
  std::lock_guard<std::mutex> reading(readLock_);
  std::lock_guard<std::mutex> writing(writeLock_);
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    old = fd_;
    fd_ = -1;
  }
  // The next socket attached starts at a frame boundary; a leftover count would make Read take its
  // first header for data.
  remaining_ = 0;
  inMessage_ = false;
  if (old >= 0) close(old);
}

DWORD PipeEnd::UnattachedError(bool reading) const { return reading ? ERROR_BROKEN_PIPE : ERROR_NO_DATA; }

BOOL PipeEnd::Read(void* buffer, DWORD size, DWORD* done) {
  if (done) *done = 0;
  if (!canRead_) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(readLock_);
  const int socket = fd();
  if (socket < 0) {
    SetLastError(UnattachedError(true));
    return FALSE;
  }
  const bool messageMode = messageRead();
  auto* out = static_cast<char*>(buffer);
  DWORD got = 0;
  // A 10-byte message read with size 4 in message mode gives 4 bytes and ERROR_MORE_DATA, again 4
  // with ERROR_MORE_DATA, then 2 and TRUE; remaining_ goes 6, 2, 0. In byte mode the first call
  // returns TRUE with 4 bytes, and the next one goes on from the 6 left.
  for (;;) {
    if (!inMessage_) {
      std::uint8_t header[4];
      bool ok = WaitReadable(socket) && ReceiveAll(socket, header, sizeof header);
      if (!ok) {
        if (done) *done = got;
        // Bytes gathered from earlier frames in byte mode are still delivered; the next call meets
        // the closed socket and reports it.
        if (got > 0) return TRUE;
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      remaining_ = platform::bytes::LoadU32Le(header);
      inMessage_ = true;
    }
    DWORD take = std::min(size - got, remaining_);
    if (take > 0) {
      bool ok = WaitReadable(socket) && ReceiveAll(socket, out + got, take);
      if (!ok) {
        inMessage_ = false;
        remaining_ = 0;
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      got += take;
      remaining_ -= take;
    }
    if (remaining_ == 0) inMessage_ = false;
    if (messageMode) {
      if (done) *done = got;
      if (inMessage_) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
      }
      return TRUE;
    }
    // Byte mode: the rest of this message, then further messages only while they are there
    // already (an empty message is skipped).
    if (got == size) break;
    // With nothing read yet the loop goes round and blocks for the next header, so an empty
    // message does not end a byte-mode read with zero bytes.
    if (!inMessage_ && got > 0 && !Readable(socket)) break;
  }
  if (done) *done = got;
  return TRUE;
}

BOOL PipeEnd::Write(const void* buffer, DWORD size, DWORD* done) {
  if (done) *done = 0;
  if (!canWrite_) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(writeLock_);
  const int socket = fd();
  if (socket < 0) {
    SetLastError(UnattachedError(false));
    return FALSE;
  }
  std::uint8_t header[4];
  platform::bytes::StoreU32Le(header, size);
  // Header and data go out in two sends, and writeLock_ keeps another writer's frame from landing
  // between them. A write of size 0 sends a header alone, which a message-mode reader gets as an
  // empty message.
  if (!SendAll(socket, header, sizeof header) || !SendAll(socket, buffer, size)) {
    SetLastError(ERROR_NO_DATA);
    return FALSE;
  }
  if (done) *done = size;
  return TRUE;
}

}  // namespace platform::kernel::pipes
