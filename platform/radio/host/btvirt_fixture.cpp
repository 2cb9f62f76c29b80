#include "platform/radio/host/btvirt_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/unix_socket.h"

namespace platform::radio::testing {

namespace {

// Whether the process listens on a Unix socket at the path. The socket file is there from the
// bind, a moment before the listen (a connection in between is refused), and a btvirt left over
// by another run may listen under the same name, its file long gone.
bool Listens(pid_t pid, const char* path) {
  std::set<std::string> sockets;  // inodes of the process's sockets
  std::error_code ec;
  std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && fd != std::filesystem::directory_iterator(); fd.increment(ec)) {
    const std::string target = std::filesystem::read_symlink(fd->path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
    ec.clear();
  }
  constexpr unsigned long kAcceptsConnections = 0x10000;  // __SO_ACCEPTCON in the flags column
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, name;
    if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> name) || name != path)
      continue;
    if ((std::strtoul(flags.c_str(), nullptr, 16) & kAcceptsConnections) && sockets.count(inode)) return true;
  }
  return false;
}

void RemoveSockets() {
  std::error_code ignored;
  for (const char* kind : {"amp", "bredr", "bredrle", "le", "mon"})
    std::filesystem::remove(std::string("/tmp/bt-server-") + kind, ignored);
}

}  // namespace

bool Btvirt::Start(std::string* error) {
  Stop();
  RemoveSockets();
  // The emulator ends with the test program, also when the program crashes or is killed: a
  // btvirt left behind would hold the fixed socket name that the next run needs.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = "no pipe for starting btvirt";
    return false;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between the fork and the exec.
    close(ready[0]);
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    char program[] = "btvirt";
    char server[] = "-s";
    char* argv[] = {program, server, nullptr};
    execvp(program, argv);
    const int failure = errno;
    [[maybe_unused]] const ssize_t told = write(ready[1], &failure, sizeof failure);
    _exit(127);
  }
  close(ready[1]);
  if (pid_ < 0) {
    close(ready[0]);
    pid_ = 0;
    *error = "btvirt could not be started";
    return false;
  }
  int execFailure = 0;
  const ssize_t got = read(ready[0], &execFailure, sizeof execFailure);  // ends at the exec
  close(ready[0]);
  if (got == sizeof execFailure) {
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    *error = "btvirt (bluez-test-tools) missing";
    return false;
  }
  const ULONGLONG until = GetTickCount64() + 10000;
  while (!Listens(pid_, kSocket)) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = 0;
      *error = "btvirt ended before serving " + std::string(kSocket);
      return false;
    }
    if (GetTickCount64() >= until) {
      *error = "btvirt did not serve " + std::string(kSocket);
      Stop();
      return false;
    }
    Sleep(20);
  }
  return true;
}

void Btvirt::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  RemoveSockets();
}

std::unique_ptr<air::HostLink> Btvirt::Connect() const {
  const int fd = ConnectLocalSocket(kSocket);
  if (fd < 0) return nullptr;
  return air::MakeSocketHostLink(fd);
}

}  // namespace platform::radio::testing
