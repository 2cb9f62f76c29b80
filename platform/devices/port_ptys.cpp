/*
 * Gives an opened COM port a pseudo-terminal, keeps the controlling descriptor in a locked map and
 * publishes the terminal's path in the registry and as a link. OpenPortPty builds these in that
 * order and CloseLocked undoes them. PortPtyMaster answers from the map, so it knows this
 * process's ports, while PortPtyPath reads the registry.
 */
#include "platform/devices/port_ptys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/machine.h"
#include "platform/devices/device_list.h"
#include "platform/devices/ports.h"

namespace platform::devices {

namespace {

struct Ptys {
  std::mutex lock;
  std::map<int, int> masters;  // port -> controlling descriptor
};

Ptys& P() {
  static Ptys* ptys = new Ptys;  // lives for the process
  return *ptys;
}

std::filesystem::path LinkOf(int port) {
  return platform::MachineRoot() / "devices" / ("COM" + std::to_string(port));
}

void Record(int port, const std::string* path) {
  const std::string instance = PortInstance(port);
  HKEY key = nullptr;
  // Having no such port is tolerated, as the device may have been removed while its pty was open.
  if (instance.empty() || OpenHardwareKey(instance, KEY_ALL_ACCESS, true, &key) != ERROR_SUCCESS) return;
  if (path)
    RegSetValueExA(key, "PtyPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path->c_str()),
                   static_cast<DWORD>(path->size() + 1));
  else
    RegDeleteValueA(key, "PtyPath");
  RegCloseKey(key);
}

// Lock held.
void CloseLocked(Ptys& p, int port) {
  auto it = p.masters.find(port);
  if (it == p.masters.end()) return;
  close(it->second);
  p.masters.erase(it);
  // The error_code overload does not throw, so closing goes on when the link is already gone.
  std::error_code ignored;
  std::filesystem::remove(LinkOf(port), ignored);
  Record(port, nullptr);
}

}  // namespace

bool OpenPortPty(int port) {
  Ptys& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  // Opening twice keeps the first descriptor; one close then ends it.
  if (p.masters.count(port)) return true;
  if (PortInstance(port).empty()) return false;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return false;
  }
  // Raw bytes both ways, as a serial line carries them.
  termios mode{};
  if (tcgetattr(master, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(master, TCSANOW, &mode);
  }
  const std::string path = name;
  std::error_code error;
  std::filesystem::create_directories(LinkOf(port).parent_path(), error);
  // A link left by an earlier process must go first, since create_symlink fails on an existing
  // name.
  std::filesystem::remove(LinkOf(port), error);
  std::filesystem::create_symlink(path, LinkOf(port), error);
  p.masters[port] = master;
  Record(port, &path);
  return true;
}

void ClosePortPty(int port) {
  Ptys& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  CloseLocked(p, port);
}

void CloseAllPortPtys() {
  Ptys& p = P();
  // The mutex is not recursive, so the loop uses CloseLocked and not ClosePortPty. Each round
  // erases the first entry, which ends the loop.
  std::lock_guard<std::mutex> guard(p.lock);
  while (!p.masters.empty()) CloseLocked(p, p.masters.begin()->first);
}

int PortPtyMaster(int port) {
  Ptys& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.masters.find(port);
  return it == p.masters.end() ? -1 : it->second;
}

std::optional<std::string> PortPtyPath(int port) {
  const std::string instance = PortInstance(port);
  HKEY key = nullptr;
  if (instance.empty() || OpenHardwareKey(instance, KEY_READ, false, &key) != ERROR_SUCCESS) return std::nullopt;
  auto path = ReadText(key, "PtyPath");
  RegCloseKey(key);
  return path;
}

}  // namespace platform::devices
