// platform_air_server: serves one air (PLATFORM_AIR, or --folder) to the processes of every
// machine until asked to stop (SIGTERM, SIGINT, SIGHUP, the control request "shutdown") or left
// unused for the idle time (--idle-exit, else PLATFORM_IDLE_EXIT, else two minutes; 0 never).
// With --stop it ends the folder's running air instead.
//
//   platform_air_server [--folder DIR] [--idle-exit SECONDS] [--ready-fd N]
//   platform_air_server [--folder DIR] --stop
//
// A second server for the same folder leaves at once: the first serves it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/local_service.h"
#include "platform/base/service_lifetime.h"
#include "platform/radio/air/air_client.h"
#include "platform/radio/air/air_server.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: platform_air_server [--folder DIR] [--idle-exit SECONDS] [--ready-fd N]\n"
               "       platform_air_server [--folder DIR] --stop\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  const char* idleExit = nullptr;
  int readyFd = -1;
  bool stop = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stop") {
      stop = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--folder") {
      folder = value;
    } else if (arg == "--idle-exit") {
      idleExit = value;
    } else if (arg == "--ready-fd") {
      if (!platform::TakeLocalServiceReadyFd(value, &readyFd)) return Usage();
    } else {
      return Usage();
    }
  }
  if (folder.empty()) folder = platform::air::AirFolder();
  std::string error;
  if (stop) {
    if (platform::StopLocalService(folder / platform::air::kControlSocketName, 30000, &error)) return 0;
    std::fprintf(stderr, "platform_air_server: %s\n", error.c_str());
    return 1;
  }
  const auto idleMs = platform::IdleExitMs(idleExit);
  if (!idleMs) return Usage();
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 0700);

  if (!platform::ClaimLocalService(folder / "air.lock")) {
    std::fprintf(stderr, "platform_air_server: %s is served already\n", folder.c_str());
    return 0;
  }

  const sigset_t stopSignals = platform::BlockStopSignals();
  platform::ServiceLifetime lifetime(folder / "start.lock");
  lifetime.StopOnSignals(stopSignals);

  platform::air::Air air;
  auto server = platform::air::AirServer::Start(air, folder, lifetime, &error);
  if (!server) {
    std::fprintf(stderr, "platform_air_server: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "platform_air_server: serving %s\n", folder.c_str());
  platform::ReportLocalServiceReady(readyFd, true);
  if (server->Run(*idleMs)) std::fprintf(stderr, "platform_air_server: unused, ending\n");
  server.reset();
  std::fprintf(stderr, "platform_air_server: stopped\n");
  return 0;
}
