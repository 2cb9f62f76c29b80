// The server's module: the lock count of every live object and class-factory lock, and the idle
// monitor that ends the server once the last client has been gone for a whole second.
#pragma once

#include <atomic>

#include "platform/base/types.h"
#include "platform/com/module.h"

namespace tarnwell {

class CExeModule : public platform::com::ServerModule {
 public:
  CExeModule() = default;
  ~CExeModule() override;
  CExeModule(const CExeModule&) = delete;
  CExeModule& operator=(const CExeModule&) = delete;

  // At zero: sets the activity flag, then signals the shutdown event.
  LONG Unlock() override;

  // Creates the shutdown event, starts the stack on the calling (main) thread and starts the
  // monitor thread; false when the event or the thread cannot be made.
  bool StartMonitor();
  // The monitor thread's body.
  void MonitorShutdown();
  // Closes the shutdown event once (the monitor's end and the stop message both do it).
  void CloseShutdownEvent();
  // Ends the monitor and waits for its thread (the module's termination).
  void StopMonitor();

  DWORD dwThreadID = 0;  // the main thread, which the monitor asks to end
  HANDLE hEventShutdown = nullptr;
  std::atomic<bool> bActivity{false};

 protected:
  // The stack's start and stop (on the main thread), the class objects' suspension and resumption,
  // and the end of the main thread's loop. Tests replace them.
  virtual void StartStack();
  virtual void StopStack();
  virtual void SuspendClassObjects();
  virtual void ResumeClassObjects();
  virtual void EndMessageLoop();

 private:
  std::atomic<bool> m_eventClosed{false};
  HANDLE m_monitor = nullptr;
};

}  // namespace tarnwell
