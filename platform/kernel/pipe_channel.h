// One end of a named-pipe connection: a Unix stream socket carrying each write as a frame
// (32-bit little-endian length, then the bytes), so that message pipes keep their messages
// whole and a short read in message mode can leave the rest for the next one.
//
// Pipes are abstract Unix sockets named after the machine root and the pipe's upper-case name, so
// a pipe lives exactly as long as its listening socket (its server process) and needs no file.
// A client says hello with one byte ('C' to connect, 'P' to ask whether an instance is free); the
// server answers 'Y' or 'B' (busy), then a flags byte (1 = message pipe) and its default time-out
// (32 bits, little-endian). Both ends refuse a peer of another account.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/kernel/stream_objects.h"

struct sockaddr_un;

namespace platform::kernel::pipes {

inline constexpr char kHelloConnect = 'C';
inline constexpr char kHelloProbe = 'P';
inline constexpr char kAnswerYes = 'Y';
inline constexpr char kAnswerBusy = 'B';
inline constexpr std::size_t kAnswerSize = 6;
inline constexpr DWORD kDefaultWaitMs = 50;

// The pipe name of "\\.\pipe\name" ("pipe" without case); false for any other path.
bool PipeNameOf(std::u16string_view path, std::u16string* name);
// The abstract socket name (leading NUL included) of a pipe of this machine.
std::string SocketName(std::u16string_view pipeName);
// Fills the socket address of a pipe; returns its length.
unsigned MakeAddress(std::u16string_view pipeName, sockaddr_un* address);

struct Answer {
  bool free = false;
  bool messageType = false;
  DWORD defaultTimeOut = 0;
};
// Connects to the pipe's server and says hello; the socket (>= 0) or -1 with *error set
// (ERROR_FILE_NOT_FOUND when no server listens, ERROR_PIPE_BUSY when it answers busy to a
// connect, ERROR_ACCESS_DENIED when the server runs under another account).
int Hello(std::u16string_view pipeName, char hello, Answer* answer, DWORD* error);

// The rights of CreateFile that allow reading and writing a pipe.
inline constexpr DWORD kReadRights = 0x80000000u | 0x1;   // GENERIC_READ, FILE_READ_DATA
inline constexpr DWORD kWriteRights = 0x40000000u | 0x2;  // GENERIC_WRITE, FILE_WRITE_DATA

class PipeEnd : public StreamObject {
 public:
  PipeEnd(int fd, bool messageType, bool canRead, bool canWrite);
  ~PipeEnd() override;
  const char* TypeName() const override { return "Pipe"; }

  BOOL Read(void* buffer, DWORD size, DWORD* done) override;
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override;

  bool messageType() const { return messageType_; }
  bool messageRead() const;
  void SetMessageRead(bool on);

 protected:
  // Gives the end a connected socket and sends the greeting on it before anything this end
  // writes; or takes the socket away (a blocked read then ends). `attached` runs once the end
  // holds the socket and before the greeting goes out, so that whatever the peer does on the
  // greeting finds this end ready. Attach returns whether the greeting went out.
  bool Attach(int fd, const void* greeting, std::size_t size, const std::function<void()>& attached);
  void Detach();
  // The error of a read or write when no socket is attached.
  virtual DWORD UnattachedError(bool reading) const;

 private:
  int fd() const;

  const bool messageType_;
  const bool canRead_;
  const bool canWrite_;
  mutable std::mutex stateLock_;  // fd_, messageRead_
  int fd_;
  bool messageRead_ = false;
  std::mutex readLock_;  // one reader at a time; remaining_
  std::mutex writeLock_;
  DWORD remaining_ = 0;      // bytes of the current message not read yet
  bool inMessage_ = false;
};

}  // namespace platform::kernel::pipes
