// A service for the local-service tests: listens at --socket, answers each connection with its
// process id, and ends on a connection that sends 'q' (or after a minute without one).
//
//   local_service_test_child --socket PATH [--ready-fd N]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/local_service.h"

int main(int argc, char** argv) {
  std::string socket;
  int readyFd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--socket") socket = argv[i + 1];
    if (arg == "--ready-fd") readyFd = std::atoi(argv[i + 1]);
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
