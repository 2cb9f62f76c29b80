// Test support: BlueZ's controller emulator btvirt as the controller of real host stacks. One
// process per test, serving BR/EDR controllers on a fixed socket path in /tmp, so every test
// program that uses it holds the CTest resource lock "btvirt". Runs on the real clock.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/radio/air/transport.h"

namespace platform::radio::testing {

class Btvirt {
 public:
  static constexpr const char* kSocket = "/tmp/bt-server-bredr";

  Btvirt() = default;
  ~Btvirt() { Stop(); }
  Btvirt(const Btvirt&) = delete;
  Btvirt& operator=(const Btvirt&) = delete;

  // Starts `btvirt -s` and waits until it serves its socket; false with *error otherwise. The
  // emulator ends when the thread that started it ends (the test's main thread).
  bool Start(std::string* error);
  // Ends the process and removes the sockets it served.
  void Stop();

  // A new controller on the emulator; null when the socket cannot be reached.
  std::unique_ptr<air::HostLink> Connect() const;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace platform::radio::testing
