// Reaching the served air from any process: where it lives, starting its program on first use,
// a new controller on it, and its control socket.
//
//   std::string error;
//   auto link = platform::air::ConnectController(platform::air::AirFolder(), &error);
//   platform::air::RawHost host(std::move(link));   // or the host stack's own HCI layer
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/radio/air/air_types.h"
#include "platform/radio/air/transport.h"

namespace platform::air {

// The folder of the served air: PLATFORM_AIR when set, else "air" beside the default machine
// roots (under the user's state folder).
std::filesystem::path AirFolder();

// The air's program: PLATFORM_AIR_PROGRAM when set, else this build's.
std::filesystem::path AirServerProgram();

// Makes sure somebody serves the air of the folder, starting its program (detached, its output in
// <folder>/air.log) when nobody does. False with *error when it cannot be reached.
bool EnsureServed(const std::filesystem::path& folder, std::string* error);

// A new controller on the served air (started when needed): the host's end of its stream.
std::unique_ptr<HostLink> ConnectController(const std::filesystem::path& folder, std::string* error);

class ControlClient {
 public:
  static std::unique_ptr<ControlClient> Connect(const std::filesystem::path& folder, std::string* error);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // One request; true when answered "ok", with the lines before it in *lines; false with the
  // reply's error (or what broke) in *error.
  bool Request(std::string_view line, std::vector<std::string>* lines, std::string* error);

 private:
  explicit ControlClient(int fd) : fd_(fd) {}
  int fd_;
  std::string pending_;
};

// The address a machine gives its radio, kept in the machine root ("radio-address") so that it
// stays the same across restarts: made at random on first use.
BdAddr MachineRadioAddress(const std::filesystem::path& machineRoot);

}  // namespace platform::air
