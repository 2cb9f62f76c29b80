// A process that is not the test's child (a machine's service, started on first use by its
// clients), watched from the object's making on, so that a test can wait for its end on the real
// clock.
//
//   WatchedProcess service(client->ServicePid());
//   client.reset();
//   EXPECT_TRUE(service.WaitEnd(kWaitMs));
#pragma once

#include <sys/types.h>

namespace platform::testing {

class WatchedProcess {
 public:
  explicit WatchedProcess(pid_t pid);
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  // Whether it has ended, waiting up to timeoutMs for that (0: as it is now). A process that
  // could not be watched (gone already, or no pid) counts as ended.
  bool WaitEnd(int timeoutMs);
  // Sends it the signal and waits up to timeoutMs for its end.
  bool End(int signal, int timeoutMs);

 private:
  int fd_;
};

// Ends a machine's service and waits until it has gone. Once it has, its sockets refuse and its
// locks are free, so the next use of the machine starts a new one; a signal alone promises none of
// that (a killed process lets go of its files while it ends). False when it still runs.
inline bool EndServiceAndWait(pid_t pid, int signal, int timeoutMs = 60000) {
  return WatchedProcess(pid).End(signal, timeoutMs);
}

}  // namespace platform::testing
