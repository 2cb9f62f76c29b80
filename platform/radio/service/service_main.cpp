// platform_radio_service: one machine's radio service. It puts the machine's radio on the served
// air (PLATFORM_AIR), runs its stack and serves the machine's processes at
// <machine root>/radio/service.sock until SIGTERM, SIGINT or SIGHUP, until its radio leaves the
// air (its controller's stream ends), or until no process has been connected for the idle time
// (--idle-exit, else PLATFORM_IDLE_EXIT, else two minutes; 0 never).
// With --stop it ends the machine's running service instead.
//
//   platform_radio_service [--root DIR] [--idle-exit SECONDS] [--ready-fd N]
//   platform_radio_service [--root DIR] --stop
//
// A second service for the same machine leaves at once: the first serves it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/local_service.h"
#include "platform/base/machine.h"
#include "platform/base/service_lifetime.h"
#include "platform/radio/service/radio_service.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: platform_radio_service [--root DIR] [--idle-exit SECONDS] [--ready-fd N]\n"
               "       platform_radio_service [--root DIR] --stop\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace platform::radio::service;
  int readyFd = -1;
  const char* idleExit = nullptr;
  bool stop = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stop") {
      stop = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--root") {
      platform::SetMachineRoot(value);
    } else if (arg == "--idle-exit") {
      idleExit = value;
    } else if (arg == "--ready-fd") {
      if (!platform::TakeLocalServiceReadyFd(value, &readyFd)) return Usage();
    } else {
      return Usage();
    }
  }
  const auto root = platform::MachineRoot();
  const auto socket = ServiceSocketPath(root);
  std::string error;
  if (stop) {
    if (platform::StopLocalService(socket, 30000, &error)) return 0;
    std::fprintf(stderr, "platform_radio_service: %s\n", error.c_str());
    return 1;
  }
  const auto idleMs = platform::IdleExitMs(idleExit);
  if (!idleMs) return Usage();
  std::error_code ec;
  std::filesystem::create_directories(socket.parent_path(), ec);
  if (!platform::ClaimLocalService(socket.parent_path() / "service.lock")) {
    std::fprintf(stderr, "platform_radio_service: %s is served already\n", root.c_str());
    return 0;
  }

  const sigset_t stopSignals = platform::BlockStopSignals();
  platform::ServiceLifetime lifetime(socket.parent_path() / "start.lock");
  lifetime.StopOnSignals(stopSignals);

  auto stack = OpenMachineStack(&error);
  if (!stack) {
    std::fprintf(stderr, "platform_radio_service: %s\n", error.c_str());
    return 1;
  }
  RadioService service(*stack, lifetime);
  if (!service.Serve(socket, &error)) {
    std::fprintf(stderr, "platform_radio_service: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "platform_radio_service: %s is %s on the air\n", root.c_str(),
               stack->address().ToString().c_str());
  platform::ReportLocalServiceReady(readyFd, true);
  if (service.ServeUntilStopped(*idleMs))
    std::fprintf(stderr, "platform_radio_service: %s unused, ending\n", root.c_str());
  else if (service.RadioGone())
    std::fprintf(stderr, "platform_radio_service: %s lost its radio, ending\n", root.c_str());
  service.Stop();
  stack->Stop();
  return 0;
}
