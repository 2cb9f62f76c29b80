#include "platform/radio/air/air_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/base/clock.h"
#include "platform/base/local_service.h"
#include "platform/base/machine.h"
#include "platform/base/socket_io.h"
#include "platform/radio/air/air_server.h"

#ifndef PLATFORM_AIR_SERVER_PATH
#define PLATFORM_AIR_SERVER_PATH ""
#endif

namespace platform::air {

std::filesystem::path AirServerProgram() {
  return LocalServiceProgram("PLATFORM_AIR_PROGRAM", PLATFORM_AIR_SERVER_PATH, "platform_air_server");
}

namespace {

// The served air, reached at its control socket.
LocalServiceSpec ServiceSpec(const std::filesystem::path& folder) {
  return LocalServiceSpec{
      .socket = folder / kControlSocketName,
      .program = AirServerProgram(),
      .arguments = {"--folder", folder.string()},
      .log = folder / "air.log",
      .lock = folder / "start.lock",
  };
}

}  // namespace

std::filesystem::path AirFolder() {
  if (const char* env = std::getenv("PLATFORM_AIR"); env && *env) return env;
  return StateFolder("air");
}

bool EnsureServed(const std::filesystem::path& folder, std::string* error) {
  return EnsureLocalService(ServiceSpec(folder), error);
}

std::unique_ptr<HostLink> ConnectController(const std::filesystem::path& folder, std::string* error) {
  if (!EnsureServed(folder, error)) return nullptr;
  const int fd = ConnectLocalSocket(folder / kHciSocketName);
  if (fd < 0) {
    *error = "cannot reach the air at " + folder.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return MakeSocketHostLink(fd);
}

std::unique_ptr<ControlClient> ControlClient::Connect(const std::filesystem::path& folder, std::string* error) {
  const int fd = ConnectLocalService(ServiceSpec(folder), error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ControlClient>(new ControlClient(fd));
}

ControlClient::~ControlClient() { close(fd_); }

bool ControlClient::Request(std::string_view line, std::vector<std::string>* lines, std::string* error) {
  lines->clear();
  std::string request(line);
  request += '\n';
  bool sent;
  {
    clock::ScopedOutsideBlock blocked;
    sent = SendAll(fd_, request.data(), request.size());
  }
  if (!sent) {
    *error = "the air's control went away";
    return false;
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
