#include "platform/com/local_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/file_lock.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/base/unix_socket.h"
#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/program_registry.h"
#include "platform/registry/registry.h"

namespace platform::com {

namespace fs = std::filesystem;

namespace {

fs::path ComFolder() { return MachineRoot() / "com"; }
fs::path ClassFolder() { return ComFolder() / "classes"; }
fs::path ClassEntry(REFCLSID clsid) { return ClassFolder() / platform::guid::Format(clsid); }

struct Listeners {
  std::mutex mutex;
  std::map<fs::path, fs::path> byRoot;  // machine root -> this process's socket there
  std::map<fs::path, std::shared_ptr<Channel>> clients;  // server socket -> connection
};

Listeners& TheListeners() {
  static auto* listeners = new Listeners;
  return *listeners;
}

void AcceptLoop(int fd) {
  for (;;) {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    Channel::Start(client);
  }
}

// This process's socket on the current machine, listening from the first call on.
std::optional<fs::path> OwnSocket() {
  Listeners& listeners = TheListeners();
  std::lock_guard lock(listeners.mutex);
  const fs::path root = MachineRoot();
  if (auto it = listeners.byRoot.find(root); it != listeners.byRoot.end()) return it->second;
  std::error_code error;
  fs::create_directories(ClassFolder(), error);
  const fs::path path = ComFolder() / (std::to_string(::getpid()) + ".sock");
  std::string failure;
  const int fd = ListenLocalSocket(path, &failure);
  if (fd < 0) return std::nullopt;
  std::thread(AcceptLoop, fd).detach();
  listeners.byRoot[root] = path;
  return path;
}

std::optional<fs::path> ReadEntry(REFCLSID clsid) {
  std::ifstream in(ClassEntry(clsid));
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  return fs::path(line);
}

void RemoveEntryIf(REFCLSID clsid, const fs::path& socket) {
  if (ReadEntry(clsid) == socket) {
    std::error_code error;
    fs::remove(ClassEntry(clsid), error);
  }
}

std::shared_ptr<Channel> Connect(const fs::path& socket) {
  Listeners& listeners = TheListeners();
  std::lock_guard lock(listeners.mutex);
  if (auto it = listeners.clients.find(socket); it != listeners.clients.end()) {
    if (it->second->alive()) return it->second;
    listeners.clients.erase(it);
  }
  const int fd = ConnectLocalSocket(socket);
  if (fd < 0) return nullptr;
  auto channel = Channel::Start(fd, false);
  listeners.clients[socket] = channel;
  return channel;
}

// Asks the running server named in the machine table; nullopt when there is none that answers
// (no entry, a stale entry, a server on its way out), so that the caller starts one.
std::optional<HRESULT> TryRunningServer(REFCLSID clsid, REFIID iid, void** object) {
  const auto socket = ReadEntry(clsid);
  if (!socket) return std::nullopt;
  auto channel = Connect(*socket);
  if (!channel) {
    RemoveEntryIf(clsid, *socket);
    return std::nullopt;
  }
  IUnknown* made = nullptr;
  const HRESULT hr = channel->CreateInstance(clsid, iid, &made);
  if (hr == REGDB_E_CLASSNOTREG || hr == kServerUnavailable || hr == CO_E_SERVER_STOPPING) {
    if (hr != REGDB_E_CLASSNOTREG) RemoveEntryIf(clsid, *socket);
    return std::nullopt;
  }
  *object = made;
  return hr;
}

// The command line of HKCR\CLSID\{clsid}\LocalServer32; empty when the class has none.
std::u16string LocalServerCommand(REFCLSID clsid) {
  std::u16string command = ClassServerValue(clsid, u"LocalServer32");
  while (!command.empty() && command.back() == u' ') command.pop_back();
  // A bare program path with blanks in it is one program, as the registrar writes it.
  if (!command.empty() && command.front() != u'"' && command.find(u' ') != std::u16string::npos) {
    DWORD error = 0;
    if (auto full = platform::processes::FullProgramPath(command, &error); full && platform::processes::RegisteredProgram(*full))
      command = u"\"" + command + u"\"";
  }
  return command;
}

// The lock file that serialises the start of a class's server among the processes of the machine.
fs::path StartLockPath(REFCLSID clsid) {
  std::error_code error;
  fs::create_directories(ClassFolder(), error);
  return ClassEntry(clsid).string() + ".lock";
}

}  // namespace

std::u16string ClassKeyName(REFCLSID clsid) { return platform::guid::FormatW(clsid); }

std::u16string ClassServerValue(REFCLSID clsid, std::u16string_view serverKey) {
  std::u16string key = u"CLSID\\" + ClassKeyName(clsid) + u"\\";
  key += serverKey;
  WCHAR text[1024] = {};
  DWORD size = sizeof text - sizeof(WCHAR);
  DWORD type = 0;
  if (SHGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &type, text, &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  return text;
}

bool PublishClass(REFCLSID clsid) {
  const auto socket = OwnSocket();
  if (!socket) return false;
  const fs::path entry = ClassEntry(clsid);
  const fs::path temporary = entry.string() + "." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << socket->string() << '\n';
    if (!out) return false;
  }
  std::error_code error;
  fs::rename(temporary, entry, error);
  return !error;
}

void UnpublishClass(REFCLSID clsid) {
  Listeners& listeners = TheListeners();
  std::optional<fs::path> own;
  {
    std::lock_guard lock(listeners.mutex);
    if (auto it = listeners.byRoot.find(MachineRoot()); it != listeners.byRoot.end()) own = it->second;
  }
  if (own) RemoveEntryIf(clsid, *own);
}

HRESULT CreateLocalServerInstance(REFCLSID clsid, REFIID iid, void** object) {
  if (auto hr = TryRunningServer(clsid, iid, object)) return *hr;
  std::u16string command = LocalServerCommand(clsid);
  if (command.empty()) return REGDB_E_CLASSNOTREG;

  FileLock lock(StartLockPath(clsid));
  // Another client may have started it while this one waited for the lock.
  if (auto hr = TryRunningServer(clsid, iid, object)) return *hr;
  command += u" -Embedding";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The system starts a local server, not the client: it shares none of the client's standard
  // handles (a server that outlives its first client must not hold that client's output open).
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                      &process))
    return CO_E_SERVER_EXEC_FAILURE;
  CloseHandle(process.hThread);
  const std::uint64_t deadline = clock::DeadlineAfter(ActivationTimeout());
  HRESULT result = CO_E_SERVER_EXEC_FAILURE;
  for (;;) {
    if (auto hr = TryRunningServer(clsid, iid, object)) {
      result = *hr;
      break;
    }
    const DWORD left = clock::RemainingMs(deadline);
    if (left == 0) break;
    // The server ended without registering: no point waiting longer.
    if (WaitForSingleObject(process.hProcess, std::min<DWORD>(left, 20)) == WAIT_OBJECT_0) {
      if (auto hr = TryRunningServer(clsid, iid, object)) result = *hr;
      break;
    }
  }
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace platform::com
