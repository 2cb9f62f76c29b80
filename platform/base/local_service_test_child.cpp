// A service for the local-service tests: listens at --socket, answers each connection with its
// process id, and ends on a connection that sends 'q' (or after a minute without one). With
// --fail-after-start it starts a program that outlives it ("sleeper PID" in its log) and ends
// before it is ready.
//
//   local_service_test_child --socket PATH [--fail-after-start 1] [--ready-fd N]
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/local_service.h"

int main(int argc, char** argv) {
  std::string socket;
  int readyFd = -1;
  bool failAfterStart = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--socket") socket = argv[i + 1];
    if (arg == "--fail-after-start") failAfterStart = true;
    if (arg == "--ready-fd" && !platform::TakeLocalServiceReadyFd(argv[i + 1], &readyFd)) return 2;
  }
  if (failAfterStart) {
    char program[] = "/bin/sleep";
    char seconds[] = "900";
    char* sleeperArgs[] = {program, seconds, nullptr};
    pid_t sleeper = 0;
    if (posix_spawn(&sleeper, program, nullptr, nullptr, sleeperArgs, environ) != 0) return 3;
    std::fprintf(stderr, "sleeper %d\n", static_cast<int>(sleeper));
    return 1;
  }
  std::string error;
  const int listening = platform::ListenLocalSocket(socket, &error);
  platform::ReportLocalServiceReady(readyFd, listening >= 0);
  if (listening < 0) {
    std::fprintf(stderr, "local_service_test_child: %s\n", error.c_str());
    return 1;
  }
  for (;;) {
    pollfd pfd{listening, POLLIN, 0};
    if (poll(&pfd, 1, 60000) <= 0) return 0;
    const int fd = accept(listening, nullptr, nullptr);
    if (fd < 0) continue;
    const std::string pid = std::to_string(getpid()) + "\n";
    [[maybe_unused]] ssize_t n = send(fd, pid.data(), pid.size(), MSG_NOSIGNAL);
    char command = 0;
    const bool quit = recv(fd, &command, 1, 0) == 1 && command == 'q';
    close(fd);
    if (quit) return 0;
  }
}
