#include "platform/radio/air/air_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/base/clock.h"
#include "platform/radio/air/air_server.h"
#include "platform/radio/air/unix_socket.h"

namespace platform::air {

namespace {

constexpr int kStartWaitMs = 15000;

std::filesystem::path ServerProgram() {
  if (const char* env = std::getenv("PLATFORM_AIR_PROGRAM"); env && *env) return env;
#ifdef PLATFORM_AIR_SERVER_PATH
  if (std::filesystem::exists(PLATFORM_AIR_SERVER_PATH)) return PLATFORM_AIR_SERVER_PATH;
#endif
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "platform_air_server";
}

bool Reachable(const std::filesystem::path& folder) {
  const int fd = ConnectUnix(folder / kControlSocketName);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Holds an exclusive lock on a file for its life.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) : fd_(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    clock::ScopedOutsideBlock blocked;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Starts the server detached from this process (its own session, not our child for long), and
// waits until it says it listens or ends.
bool StartServer(const std::filesystem::path& folder, std::string* error) {
  const std::string program = ServerProgram().string();
  const std::string folderText = folder.string();
  const std::string log = (folder / "air.log").string();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string readyText = std::to_string(ready[1]);
  const char* argv[] = {program.c_str(), "--folder", folderText.c_str(), "--ready-fd", readyText.c_str(), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe after fork in a threaded process from here on.
    setsid();
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
    if (null >= 0) dup2(null, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    fcntl(ready[1], F_SETFD, 0);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(ready[1]);
  if (child < 0) {
    close(ready[0]);
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  char byte = 0;
  pollfd pfd{ready[0], POLLIN, 0};
  {
    clock::ScopedOutsideBlock blocked;
    if (poll(&pfd, 1, kStartWaitMs) > 0) {
      [[maybe_unused]] ssize_t n = read(ready[0], &byte, 1);
    }
  }
  close(ready[0]);
  if (Reachable(folder)) return true;
  *error = "the air server " + program + " did not start (see " + log + ")";
  return false;
}

}  // namespace

std::filesystem::path AirFolder() {
  if (const char* env = std::getenv("PLATFORM_AIR"); env && *env) return env;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "tarnwell" / "air";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "state" / "tarnwell" / "air";
  return std::filesystem::temp_directory_path() / "tarnwell-air";
}

bool EnsureServed(const std::filesystem::path& folder, std::string* error) {
  if (Reachable(folder)) return true;
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 0700);
  FileLock starting(folder / "start.lock");
  if (!starting.held()) {
    *error = "cannot use the air folder " + folder.string();
    return false;
  }
  // Whoever held the lock before may have started it meanwhile.
  if (Reachable(folder)) return true;
  return StartServer(folder, error);
}

std::unique_ptr<HostLink> ConnectController(const std::filesystem::path& folder, std::string* error) {
  if (!EnsureServed(folder, error)) return nullptr;
  const int fd = ConnectUnix(folder / kHciSocketName);
  if (fd < 0) {
    *error = "cannot reach the air at " + folder.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return MakeSocketHostLink(fd);
}

std::unique_ptr<ControlClient> ControlClient::Connect(const std::filesystem::path& folder, std::string* error) {
  if (!EnsureServed(folder, error)) return nullptr;
  const int fd = ConnectUnix(folder / kControlSocketName);
  if (fd < 0) {
    *error = "cannot reach the air's control at " + folder.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<ControlClient>(new ControlClient(fd));
}

ControlClient::~ControlClient() { close(fd_); }

bool ControlClient::Request(std::string_view line, std::vector<std::string>* lines, std::string* error) {
  lines->clear();
  std::string request(line);
  request += '\n';
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n;
    {
      clock::ScopedOutsideBlock blocked;
      n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "the air's control went away";
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (reply == "ok") return true;
      if (reply.rfind("error", 0) == 0) {
        *error = reply;
        return false;
      }
      lines->push_back(std::move(reply));
    }
    char buffer[1024];
    ssize_t n;
    {
      clock::ScopedOutsideBlock blocked;
      n = recv(fd_, buffer, sizeof buffer, 0);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "the air's control went away";
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

BdAddr MachineRadioAddress(const std::filesystem::path& machineRoot) {
  const std::filesystem::path file = machineRoot / "radio-address";
  {
    std::ifstream in(file);
    std::string text;
    if (in >> text) {
      if (auto addr = BdAddr::Parse(text); addr && !addr->IsZero()) return *addr;
    }
  }
  std::random_device device;
  BdAddr addr;
  for (;;) {
    addr = BdAddr::FromValue((static_cast<std::uint64_t>(device()) << 32 | device()) & 0x0000FFFFFFFFFFFFULL);
    const std::uint64_t lap = addr.Value() & 0xFFFFFF;
    if (!addr.IsZero() && (lap < 0x9E8B00 || lap > 0x9E8B3F)) break;  // the inquiry access codes are reserved
  }
  std::error_code ec;
  std::filesystem::create_directories(machineRoot, ec);
  std::ofstream(file) << addr.ToString() << "\n";
  return addr;
}

}  // namespace platform::air
