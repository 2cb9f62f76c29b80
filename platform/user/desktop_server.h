// The desktop service of a machine: one process per machine root, started on first use by the
// first process that needs it (desktop_link.h), listening on <root>/desktop/desktop.sock.
//
// It keeps the machine's windows (the HWND values it hands out are unique on the machine for its
// life), finds them by class and title, tells which process owns a window (posts and sends to a
// window then go straight to that process, peer_links.h), and carries broadcasts to every
// process. A process's windows go with its connection, so the windows of a process that died
// (killed or crashed) disappear at once, and broadcasts waiting for it are answered without it.
// The service ends when its last process has gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/user/desktop_protocol.h"

namespace platform::user::desktop {

class DesktopServer {
 public:
  // Listens in the folder; null with *error when it cannot.
  static std::unique_ptr<DesktopServer> Listen(const std::filesystem::path& folder, std::string* error);
  ~DesktopServer();
  DesktopServer(const DesktopServer&) = delete;
  DesktopServer& operator=(const DesktopServer&) = delete;

  // Serves until the last process has left (or none came within startWaitMs of the start).
  void Run(int startWaitMs);

 private:
  struct Client {
    int fd = -1;
    pid_t pid = 0;
    bool greeted = false;
    FrameStream in;
    std::vector<std::uint8_t> out;
    std::size_t outStart = 0;
  };
  struct WindowRecord {
    std::uint64_t hwnd;
    int client;
    std::uint32_t thread;
    bool messageOnly;
    std::u16string className;
    std::u16string title;
  };
  // A broadcast waiting for its answers.
  struct Call {
    int caller;  // -1 once the caller has gone
    std::uint64_t request;
    std::size_t pending;
    std::vector<std::uint64_t> results;
  };
  struct Delivery {
    std::uint64_t call;
    int client;
  };

  DesktopServer(const std::filesystem::path& folder, int listenFd);
  void Accept();
  // Reads what the client sent; false when it is to be dropped.
  bool ReadFrom(int id);
  bool Flush(int id);
  // The client has closed its end (read or not yet).
  bool HungUp(int id);
  void Drop(int id);
  void Queue(int id, const Frame& frame);
  void Reply(int id, std::uint64_t request, std::uint32_t error, std::uint64_t value = 0,
             std::vector<std::uint64_t> results = {});
  bool Handle(int id, Frame& frame);
  void AddWindow(int id, const Frame& frame);
  void Find(int id, const Frame& frame);
  // The pid of a client as its socket told it (0 for an unknown client).
  std::uint64_t SenderPid(int id) const;
  void Broadcast(int id, Frame& frame);
  void Answer(int id, const Frame& frame);
  // One delivery of a call is done (answered, or its receiver went away).
  void Settle(std::uint64_t call, const std::vector<std::uint64_t>& results);
  const WindowRecord* FindWindowRecord(std::uint64_t hwnd) const;
  // Whether the last process has gone; stops listening when it has.
  bool Finished();

  std::filesystem::path folder_;
  int listenFd_;
  int nextClient_ = 1;
  std::map<int, Client> clients_;
  std::vector<WindowRecord> windows_;  // in creation order
  std::uint64_t nextHwnd_;
  std::uint64_t nextCall_ = 1;
  std::map<std::uint64_t, Call> calls_;
  std::map<std::uint64_t, Delivery> deliveries_;
  bool served_ = false;
};

}  // namespace platform::user::desktop
