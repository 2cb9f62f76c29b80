// The desktop service of one machine (desktop_server.h). Started by the first process that needs
// it; ends when the last of its processes has gone.
//
//   platform_desktop_server --folder DIR [--ready-fd N]

#include <cstdio>
#include <string>

#include "platform/base/local_service.h"
#include "platform/user/desktop_server.h"

int main(int argc, char** argv) {
  std::string folder;
  int readyFd = -1;
  bool usable = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--folder")
      folder = argv[i + 1];
    else if (arg == "--ready-fd")
      usable = platform::TakeLocalServiceReadyFd(argv[i + 1], &readyFd) && usable;
  }
  if (folder.empty() || !usable) {
    std::fprintf(stderr, "usage: platform_desktop_server --folder DIR [--ready-fd N]\n");
    return 2;
  }
  std::string error;
  auto server = platform::user::desktop::DesktopServer::Listen(folder, &error);
  platform::ReportLocalServiceReady(readyFd, server != nullptr);
  if (!server) {
    std::fprintf(stderr, "platform_desktop_server: %s\n", error.c_str());
    return 1;
  }
  server->Run(15000);
  return 0;
}
