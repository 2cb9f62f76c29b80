// Serves one air to the processes of every machine: each connection to <folder>/hci.sock is a new
// controller whose host speaks H4 on it; <folder>/control.sock takes the control protocol
// (control_protocol.h). The folder's sockets are its owner's only.
#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/service_lifetime.h"
#include "platform/radio/air/air.h"
#include "platform/radio/air/platform_thread.h"

namespace platform::air {

inline constexpr const char* kHciSocketName = "hci.sock";
inline constexpr const char* kControlSocketName = "control.sock";

class AirServer {
 public:
  // Listens in the folder; null with *error when a socket cannot be made. The lifetime is the
  // server program's (it outlives the server).
  static std::unique_ptr<AirServer> Start(Air& air, const std::filesystem::path& folder, ServiceLifetime& lifetime,
                                          std::string* error);
  ~AirServer();
  AirServer(const AirServer&) = delete;
  AirServer& operator=(const AirServer&) = delete;

  // Returns once a stop is asked (the control request "shutdown", RequestStop, the lifetime's
  // Stop) or, with a non-zero idle time, once no controller and no control session has been there
  // for that long (true: connections are refused from then on).
  bool Run(std::uint64_t idleMs);
  void RequestStop();

 private:
  struct Session {
    int fd;
    PlatformThread thread;
    std::atomic<bool> done{false};
  };

  AirServer(Air& air, std::filesystem::path folder, ServiceLifetime& lifetime, int hciFd, int controlFd, int wakeFd);
  void Listen();
  void Serve(Session& session);
  void Reap(bool all);
  bool HasClients();
  bool StopListeningIfIdle();
  bool HasClientsLocked();

  Air& air_;
  const std::filesystem::path folder_;
  ServiceLifetime& lifetime_;
  const int hciFd_;
  const int controlFd_;
  const int wakeFd_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::list<Session> sessions_;  // lock_
  bool listening_ = true;        // lock_
  PlatformThread listener_;
};

}  // namespace platform::air
