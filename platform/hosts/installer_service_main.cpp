// The installer service stand-in as a program of the machine: serves the installer pipe until it
// is ended (TerminateProcess, or the host's SIGTERM).
#include <signal.h>

#include "platform/hosts/installer_service.h"
#include "platform/processes/process_calls.h"

int main() {
  platform::processes::StartProgram();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  DWORD code = 1;
  {
    platform::hosts::InstallerService service(4);
    if (service.running()) {
      int signal = 0;
      sigwait(&stop, &signal);
      code = 0;
    }
  }
  return platform::kernel::EndProgram(code);
}
