// A service of the machine reached over a Unix socket and started on first use: its program is
// started detached (own session, not our child for long, output in a log file) and says it
// listens by writing a byte to the descriptor given as "--ready-fd N" (ReportLocalServiceReady).
// A lock file keeps two processes from starting it at once. A service that was killed leaves a
// socket file that refuses connections: the next use starts a new one.
//
//   LocalServiceSpec spec{.socket = folder / "service.sock",
//                         .program = LocalServiceProgram("PROG_PROGRAM", PROG_BUILT_PATH, "prog"),
//                         .arguments = {"--folder", folder}, .log = folder / "prog.log",
//                         .lock = folder / "start.lock"};
//   const int fd = ConnectLocalService(spec, &error);   // or EnsureLocalService(spec, &error)
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file_lock.h"
#include "platform/base/unix_socket.h"

namespace platform {

struct LocalServiceSpec {
  std::filesystem::path socket;       // served when a connection there succeeds
  std::filesystem::path program;
  std::vector<std::string> arguments;  // "--ready-fd N" is added after these
  std::filesystem::path log;
  std::filesystem::path lock;
  int startWaitMs = 15000;
};

// The service's program: the environment variable's value when set, else the path this build
// made it at when that exists, else the named program beside this process's own.
std::filesystem::path LocalServiceProgram(const char* variable, std::string_view builtPath, std::string_view name);

// A connection to the service: the program is started (under the lock file, whose folder is made
// owner-only when new) when nobody serves the socket. -1 with *error when it cannot be reached.
int ConnectLocalService(const LocalServiceSpec& spec, std::string* error);

// Makes sure somebody serves the socket, as ConnectLocalService does.
bool EnsureLocalService(const LocalServiceSpec& spec, std::string* error);

// Ends the service serving the socket: SIGTERM to the process at its other end (one of this
// account's only), then waits up to waitMs for that process to end. True when it has ended or
// nobody serves the socket; false with *error otherwise.
bool StopLocalService(const std::filesystem::path& socket, int waitMs, std::string* error);

// The service's side. A lock file (made owner-only when missing) held until the process ends, so
// that a second service for the same place leaves at once: false when another process holds it.
bool ClaimLocalService(const std::filesystem::path& lockFile);

// Blocks SIGINT, SIGTERM and SIGHUP in this thread and the threads it starts later, so that one
// of them can sigwait for the set returned and end the service through its normal path; broken
// streams become errors, not signals.
sigset_t BlockStopSignals();

// The service's "--ready-fd N": the descriptor, from now on closed when the service starts a
// program, so that the programs it starts (the air, for one) do not hold it: a service that ends
// before it is ready is then seen to end at once. False for text that is not a descriptor.
bool TakeLocalServiceReadyFd(const char* text, int* readyFd);

// "--ready-fd N": says whether the service listens (negative descriptors are no one's).
void ReportLocalServiceReady(int readyFd, bool ready);

}  // namespace platform
