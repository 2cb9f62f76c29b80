// A program a test or a benchmark starts on the real clock: its standard input is a pipe held open
// until Stop or CloseInput (programs that serve until their input closes keep going), its standard
// output is read line by
// line as it comes (so that the caller can wait for the line that says it is ready), its standard
// error is kept for the failure message, and the program is ended (SIGTERM, then SIGKILL after a
// grace period) when the object goes. Both streams are drained all the time, so a chatty program
// never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace platform::testing {

// Generous deadlines for what a started program says: that it is up, that a transfer ended.
inline constexpr DWORD kReadyMs = 60000;
inline constexpr DWORD kTransferMs = 300000;

struct ChildOptions {
  std::filesystem::path folder;                             // working folder; empty: the caller's
  std::vector<std::pair<std::string, std::string>> environment;  // added to the caller's
  // The program is a launcher that ignores SIGTERM while its child runs (unshare --fork): Stop
  // sends SIGTERM to that child instead.
  bool stopThroughChild = false;
};

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH when it has no '/'); null with a message when it cannot.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, const ChildOptions& options,
                                             std::string* error);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line of standard output not taken before that starts with `prefix`, without the
  // prefix; nothing when the program ended its output or the time ran out first.
  std::optional<std::string> WaitLine(const std::string& prefix, DWORD timeoutMs);
  // The program's exit status (as waitpid gives it) once it has ended; nothing on time-out.
  std::optional<int> WaitExit(DWORD timeoutMs);
  // Writes a line (a newline is added) to the program's standard input; false when the input is
  // closed or the program no longer reads it.
  bool WriteLine(const std::string& line);
  // Closes the program's standard input.
  void CloseInput();
  // Ends the program (closes its input, SIGTERM, then SIGKILL after timeoutMs) and reaps it.
  void Stop(DWORD timeoutMs = 10000);

  // Whether the program's standard output has ended (every holder of its write end closed it).
  bool OutputEnded() const;
  // Waits until both its streams have ended, so that Output() and Errors() hold all it wrote
  // (a program that has exited may still have bytes in its pipes); false on time-out.
  bool WaitOutputEnd(DWORD timeoutMs);
  // Everything the program wrote so far on each stream, for failure messages.
  std::string Output() const;
  std::string Errors() const;
  // What a failure message shows of the program: its name, standard error and output.
  std::string Describe() const;
  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;
  void Drain(int fd, bool isOutput);
  bool WaitChange(std::uint64_t deadline);

  std::string name_;
  bool stopThroughChild_ = false;
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  HANDLE changed_ = nullptr;
  mutable std::mutex lock_;
  std::string output_, errors_;
  std::size_t taken_ = 0;  // how much of output_ WaitLine has looked at
  bool outputOpen_ = true;
  bool errorsOpen_ = true;
  std::thread outReader_, errReader_;
};

}  // namespace platform::testing
