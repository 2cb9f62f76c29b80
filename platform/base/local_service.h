// A service of the machine reached over a Unix socket and started on first use: its program is
// started detached (own session, not our child for long, output in a log file) and says it
// listens by writing a byte to the descriptor given as "--ready-fd N". A lock file keeps two
// processes from starting it at once.
//
//   LocalServiceSpec spec{.socket = folder / "service.sock", .program = "/path/prog",
//                         .arguments = {"--folder", folder}, .log = folder / "prog.log",
//                         .lock = folder / "start.lock"};
//   if (!EnsureLocalService(spec, &error)) ...
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct LocalServiceSpec {
  std::filesystem::path socket;       // served when a connection there succeeds
  std::filesystem::path program;
  std::vector<std::string> arguments;  // "--ready-fd N" is added after these
  std::filesystem::path log;
  std::filesystem::path lock;
  int startWaitMs = 15000;
};

// A connected stream socket at the path (close-on-exec), or -1 with errno set.
int ConnectLocalSocket(const std::filesystem::path& path);

// Starts the program detached and waits until it is ready or the wait ends; true when the socket
// can then be reached.
bool StartLocalService(const LocalServiceSpec& spec, std::string* error);

// Makes sure somebody serves the socket: the lock file's folder is made owner-only when new; the
// program is started (under the lock) when nobody does.
bool EnsureLocalService(const LocalServiceSpec& spec, std::string* error);

// Holds an exclusive lock on a file (made owner-only when missing) for its life.
class ExclusiveFileLock {
 public:
  explicit ExclusiveFileLock(const std::filesystem::path& path);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace platform
