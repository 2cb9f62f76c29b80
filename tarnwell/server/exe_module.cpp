#include "tarnwell/server/exe_module.h"

#include "platform/base/clock.h"
#include "platform/com/class_objects.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/user/messages.h"
#include "tarnwell/server/stack_start.h"

namespace tarnwell {

namespace {

constexpr DWORD kQuietMs = 1000;
constexpr DWORD kStopPauseMs = 20;

DWORD MonitorProc(LPVOID module) {
  static_cast<CExeModule*>(module)->MonitorShutdown();
  return 0;
}

}  // namespace

CExeModule::~CExeModule() {
  StopMonitor();
  if (hEventShutdown) CloseHandle(hEventShutdown);
}

void CExeModule::StopMonitor() {
  CloseShutdownEvent();
  if (!m_monitor) return;
  // A stack stop or start the monitor hands to the main thread is refused once the main
  // thread's loop has ended, so the wait is short.
  WaitForSingleObject(m_monitor, INFINITE);
  CloseHandle(m_monitor);
  m_monitor = nullptr;
}

LONG CExeModule::Unlock() {
  const LONG left = ServerModule::Unlock();
  if (left == 0) {
    bActivity = true;
    if (hEventShutdown && !m_eventClosed) SetEvent(hEventShutdown);
  }
  return left;
}

bool CExeModule::StartMonitor() {
  hEventShutdown = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!hEventShutdown) return false;
  StartStack();
  m_monitor = CreateThread(nullptr, 0, MonitorProc, this, 0, nullptr);
  return m_monitor != nullptr;
}

void CExeModule::CloseShutdownEvent() {
  // The handle itself stays open while the monitor may wait on it: the monitor sees the flag
  // and leaves.
  if (!m_eventClosed.exchange(true) && hEventShutdown) SetEvent(hEventShutdown);
}

void CExeModule::MonitorShutdown() {
  for (;;) {
    if (WaitForSingleObject(hEventShutdown, INFINITE) != WAIT_OBJECT_0 || m_eventClosed) return;
    DWORD wait;
    do {
      bActivity = false;
      wait = WaitForSingleObject(hEventShutdown, kQuietMs);
      if (m_eventClosed) return;
    } while (wait == WAIT_OBJECT_0);
    // A client that came back within the quiet second keeps the server and its stack.
    if (bActivity || GetLockCount() != 0) continue;
    StopStack();
    if (!bActivity && GetLockCount() == 0) {
      SuspendClassObjects();
      if (!bActivity && GetLockCount() == 0) break;
      // Still a running server: new clients must find it rather than start a second one.
      ResumeClassObjects();
    }
    // A client arrived while the stack was stopping: it is served with the stack started again.
    StartStack();
  }
  CloseShutdownEvent();
  EndMessageLoop();
}

void CExeModule::StartStack() { BtCom::Initialize(); }

void CExeModule::StopStack() {
  BTExit();
  Sleep(kStopPauseMs);
  BTStop();
}

void CExeModule::SuspendClassObjects() { CoSuspendClassObjects(); }
void CExeModule::ResumeClassObjects() { CoResumeClassObjects(); }
void CExeModule::EndMessageLoop() { PostThreadMessageA(dwThreadID, WM_QUIT, 0, 0); }

}  // namespace tarnwell
