#include "platform/radio/host/btvirt_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/unix_socket.h"

extern char** environ;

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
  char program[] = "btvirt";
  char server[] = "-s";
  char* argv[] = {program, server, nullptr};
  if (posix_spawnp(&pid_, "btvirt", nullptr, nullptr, argv, environ) != 0) {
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
