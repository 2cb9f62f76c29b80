// The threads that run start-up work beside the main thread: CStartUpThread (a user-interface
// thread with its own message pump, which starts StartupThreadStandAlone) and StartupThread.
#pragma once

#include "platform/base/types.h"
#include "platform/user/notifications.h"

namespace tarnwell {

class CStartUpThread {
 public:
  CStartUpThread() = default;
  ~CStartUpThread();
  CStartUpThread(const CStartUpThread&) = delete;
  CStartUpThread& operator=(const CStartUpThread&) = delete;

  // Starts the thread: InitInstance, then its message pump until Stop.
  bool CreateThread();
  // Ends the pump (ExitInstance runs) and waits for the thread and for StartupThreadStandAlone.
  void Stop();

  BOOL InitInstance();
  int ExitInstance();

 private:
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
};

// The PIM store libraries loaded by CStartUpThread and freed at tear-down.
void FreePimStoreLibraries();

DWORD StartupThread(LPVOID);
DWORD StartupThreadStandAlone(LPVOID);

// The console session id, when the system offers one.
extern DWORD g_consoleSessionId;
// The device-interface notifications of the window (COM ports, two printer classes, the radio).
inline constexpr int kDeviceInterfaceClasses = 4;
extern HDEVNOTIFY g_deviceNotifications[kDeviceInterfaceClasses];

}  // namespace tarnwell
