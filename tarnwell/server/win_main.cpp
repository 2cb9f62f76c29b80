/*
 * Runs the server process from joining COM to its shutdown, all on one main thread. WinMain either
 * carries out a registration token and returns, or starts the start-up threads, registers the
 * class objects, creates the hidden window and dispatches messages until the loop ends. What has
 * been started is noted in a Running record, and each exit after COM is joined hands that record
 * to EndRun, which lets TearDown release only what it finds there. A new start-up step that needs
 * undoing therefore needs a field in Running and a guarded step in TearDown.
 */
#include "tarnwell/server/win_main.h"

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/object_map.h"
#include "platform/kernel/critical_section.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/threads.h"
#include "platform/user/notifications.h"
#include "platform/user/windows.h"
#include "tarnwell/config/dll_utils.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/server/command_tokens.h"
#include "tarnwell/server/default_printer.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/main_thread_calls.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/server_classes.h"
#include "tarnwell/server/server_registration.h"
#include "tarnwell/server/server_status.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/config/startup_check.h"
#include "tarnwell/server/ms_service_config.h"
#include "tarnwell/server/startup_threads.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT_PTR kPresenceTimerId = 1;
constexpr UINT kPresenceTimerMs = 5000;
constexpr UINT kPrinterTimerMs = 5000;
constexpr DWORD kRevokePauseMs = 100;

CRITICAL_SECTION g_hidRemoval;

void RecordPlatformAndCodePages() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  g_bIsNT = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  const UINT ansi = GetACP();
  g_ansiCodePage = ansi != 0 ? ansi : CP_THREAD_ACP;
  g_utf8CodePage = IsValidCodePage(CP_UTF8) ? CP_UTF8 : 1252;
}

// What a run leaves to end, in the reverse order of its start.
struct Running {
  // Points at a local of WinMain, as startUp does, so EndRun must be called while both are in
  // scope; only wtsapi is deleted through this record.
  platform::com::ObjectMap* map = nullptr;
  CStartUpThread* startUp = nullptr;
  HANDLE startupThread = nullptr;
  HWND window = nullptr;
  CDllUtils* wtsapi = nullptr;
  bool sessionNotification = false;
  // Stands for two things: the running status was written and g_hidRemoval was initialised.
  // TearDown deletes the critical section on this flag alone, so the two must stay together.
  bool statusWritten = false;
};

void TearDown(Running& run) {
  if (run.sessionNotification && run.wtsapi) {
    using Unregister = BOOL (*)(HWND);
    if (auto unregister = reinterpret_cast<Unregister>(run.wtsapi->GetProc("WTSUnRegisterSessionNotification")))
      unregister(run.window);
  }
  for (HDEVNOTIFY& notification : g_deviceNotifications) {
    if (notification) UnregisterDeviceNotification(notification);
    notification = nullptr;
  }
  ReleaseWindowRadioNotification();
  if (run.statusWritten) {
    DeleteCriticalSection(&g_hidRemoval);
    WriteServerStatus(0, 0);
  }
  // The library goes only after the unregister call above, which runs code inside it.
  delete run.wtsapi;
  run.wtsapi = nullptr;
  if (run.startUp) run.startUp->Stop();
  FreePimStoreLibraries();
  if (run.startupThread) {
    // The wait has no limit: the start-up thread must end by itself or the process never exits.
    WaitForSingleObject(run.startupThread, INFINITE);
    CloseHandle(run.startupThread);
  }
  if (run.map) {
    run.map->RevokeClassObjects();
    // Revoking stops new activations; the pause leaves 100 ms for one already under way before the
    // module's monitor is stopped.
    Sleep(kRevokePauseMs);
  }
  // Terminate the module.
  TheModule().StopMonitor();
  platform::com::SetCurrentModule(nullptr);
}

void EndRun(Running& run) {
  EndMainThreadCalls();
  TearDown(run);
  CoUninitialize();
  // The window belongs to this thread, so the send calls its procedure directly and works although
  // the message loop is over. It comes after TearDown, which still needs the window to unregister
  // its session notification.
  if (run.window) SendMessageA(run.window, WM_CLOSE, 0, 0);
  g_hWnd = nullptr;
  g_bProcessEnding = TRUE;
  // A loop ended by other means than a stop leaves the stack to stop here, on its own thread.
  BTStop();
  GKI_shutdown();
}

HRESULT Fail(const char* step, HRESULT hr) {
  TracePrintf(TRACE_TYPE_ERROR, "Tarnwell: %s failed: 0x%08x\n", step, static_cast<unsigned>(hr));
  return hr;
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  TraceInit();
  // In the multithreaded apartment, clients' calls arrive on other threads than this one; work
  // bound to the main thread has to reach it through the loop below.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);

  CMyExeModule& module = TheModule();
  platform::com::SetCurrentModule(&module);
  module.dwThreadID = GetCurrentThreadId();
  SetMainThread(module.dwThreadID);
  RegisterServerResources();

  Running run;
  const RegistrationToken token = ScanCommandLine(commandLine);
  if (token != RegistrationToken::None) {
    hr = token == RegistrationToken::Register ? RegisterTarnwellServer() : UnregisterTarnwellServer();
    EndRun(run);
    return static_cast<int>(hr);
  }

  RecordPlatformAndCodePages();
  BtCheckUserConfiguration();
  FillMsServiceTable();
  CStartUpThread startUp;
  // Recorded only when the thread was created, so TearDown never stops one that did not start.
  if (startUp.CreateThread()) run.startUp = &startUp;

  if (!module.StartMonitor()) {
    EndRun(run);
    return Fail("module initialisation", HRESULT_FROM_WIN32(GetLastError()));
  }
  platform::com::ObjectMap map(TheServerClasses().objectMap);
  run.map = &map;
  // Registered suspended and resumed together, so no client can activate one class before the
  // others are registered.
  hr = map.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_SUSPENDED | REGCLS_MULTIPLEUSE);
  if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
  if (FAILED(hr)) {
    EndRun(run);
    return Fail("class registration", hr);
  }

  run.startupThread = CreateThread(nullptr, 0, StartupThread, nullptr, 0, nullptr);

  run.window = CreateHiddenWindow(instance);
  g_hWnd = run.window;
  if (run.window) {
    HANDLE mainThread = nullptr;
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it; the duplicate is
    // a real handle that names the main thread from any thread.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetWindowLongPtrA(run.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(mainThread));
    if (g_startupPrinterFlag) ArmPrinterTimer(run.window, kPrinterTimerMs);
  }

  WriteServerStatus(kServerStatusRunning, GetCurrentProcessId());
  run.statusWritten = true;

  InitializeCriticalSection(&g_hidRemoval);
  const int version = BtGetOsVersion();
  if (run.window) RegisterWindowRadioNotification(run.window);
  if (version >= 6) {
    run.wtsapi = new CDllUtils("Wtsapi32.dll", FALSE, TRUE);
    using Register = BOOL (*)(HWND, DWORD);
    if (auto registerSession = reinterpret_cast<Register>(run.wtsapi->GetProc("WTSRegisterSessionNotification")))
      run.sessionNotification = registerSession(run.window, NOTIFY_FOR_THIS_SESSION);
  }
  if (run.window) SetTimer(run.window, kPresenceTimerId, kPresenceTimerMs, nullptr);

  const int mode = BTM_RefreshDeviceMode();
  g_bStackIsUp = mode != 0;
  g_bMsIfUp = mode != 0;
  s_iCntTriesIfUp = 0;

  MSG msg;
  // GetMessageA gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (!RunMainThreadCall(msg)) DispatchMessageA(&msg);
  }
  if (HANDLE mainThread = run.window ? reinterpret_cast<HANDLE>(GetWindowLongPtrA(run.window, GWLP_USERDATA)) : nullptr)
    CloseHandle(mainThread);
  EndRun(run);
  return 0;
}

}  // namespace tarnwell
