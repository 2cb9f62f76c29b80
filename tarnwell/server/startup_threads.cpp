#include "tarnwell/server/startup_threads.h"

#include <cstdio>

#include "platform/base/clock.h"
#include "platform/com/apartment.h"
#include "platform/files/system_folders.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/threads.h"
#include "platform/registry/registry.h"
#include "platform/user/messages.h"
#include "platform/user/windows.h"
#include "tarnwell/config/dll_utils.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/config/run_program.h"
#include "tarnwell/server/default_printer.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/installed_headsets.h"
#include "tarnwell/config/startup_check.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

DWORD g_consoleSessionId = 0;
HDEVNOTIFY g_deviceNotifications[kDeviceInterfaceClasses] = {};

namespace {

constexpr const char* kPimStoreLibraries[] = {"Ferrow_ol.dll", "Ferrow_olx.dll", "Ferrow_notes.dll"};
HMODULE g_pimStores[3] = {};
HANDLE g_standAlone = nullptr;

constexpr DWORD kWizardWaitMs = 60000;
constexpr UINT_PTR kAutoconnTimerId = 4;
constexpr UINT kAutoconnElapseMs = 500;

// COM ports, the two printer classes, the Windows radio.
constexpr GUID kInterfaceClasses[kDeviceInterfaceClasses] = {
    {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}},
    {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}},
    {0x811FC6A5, 0xF728, 0x11D0, {0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1}},
    {0x0850302A, 0xB344, 0x4FDA, {0x9B, 0xE9, 0x90, 0x57, 0x6B, 0x8D, 0x46, 0xF0}}};

DWORD StartUpThreadProc(LPVOID self) {
  auto* thread = static_cast<CStartUpThread*>(self);
  if (thread->InitInstance()) {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  }
  return static_cast<DWORD>(thread->ExitInstance());
}

void AllowVideoMessages() {
  HMODULE user32 = LoadLibraryA("user32.dll");
  if (!user32) return;
  using Filter = BOOL (*)(UINT, DWORD);
  if (auto filter = reinterpret_cast<Filter>(GetProcAddress(user32, "ChangeWindowMessageFilter"))) {
    if (!filter(RegisterWindowMessageA(kVdpUnregisterMessage), MSGFLT_ADD))
      TracePrintf(TRACE_TYPE_ERROR, "Tarnwell: ChangeWindowMessageFilter(UnRegFilter) failed: %x\n", GetLastError());
    if (!filter(RegisterWindowMessageA(kVdpRegisterMessage), MSGFLT_ADD))
      TracePrintf(TRACE_TYPE_ERROR, "Tarnwell: ChangeWindowMessageFilter(RegFilter) failed: %x\n", GetLastError());
  }
  FreeLibrary(user32);
}

bool WizardRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows CE Services\\AutoStartOnConnect", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return false;
  BYTE value[100];
  DWORD size = sizeof value;
  const bool found = RegQueryValueExA(key, "ZYN Setup Wizard", nullptr, nullptr, value, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

void RegisterWizard() {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  char program[MAX_PATH + 16];
  std::snprintf(program, sizeof program, "%s\\regsvr32.exe", system);
  DWORD exitCode = 0;
  BtRunProgram(program, " /s Orlap.dll", kWizardWaitMs, &exitCode);
}

void RegisterDeviceInterfaces(HWND window) {
  for (int i = 0; i < kDeviceInterfaceClasses; ++i) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kInterfaceClasses[i];
    g_deviceNotifications[i] = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
}

}  // namespace

CStartUpThread::~CStartUpThread() { Stop(); }

bool CStartUpThread::CreateThread() {
  m_thread = ::CreateThread(nullptr, 0, StartUpThreadProc, this, 0, &m_threadId);
  return m_thread != nullptr;
}

void CStartUpThread::Stop() {
  if (!m_thread) return;
  // The pump's queue exists once the thread runs; until then the post is retried.
  while (!PostThreadMessageA(m_threadId, WM_QUIT, 0, 0) && WaitForSingleObject(m_thread, 10) == WAIT_TIMEOUT) {
  }
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
  if (g_standAlone) {
    WaitForSingleObject(g_standAlone, INFINITE);
    CloseHandle(g_standAlone);
    g_standAlone = nullptr;
  }
}

BOOL CStartUpThread::InitInstance() {
  TracePrintf(TRACE_TYPE_GENERIC, "InitInstance");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  AllowVideoMessages();
  for (int i = 0; i < 3; ++i) g_pimStores[i] = LoadLibraryA(kPimStoreLibraries[i]);
  LoadProgramMenuFolderName();
  g_standAlone = ::CreateThread(nullptr, 0, StartupThreadStandAlone, nullptr, 0, nullptr);
  return TRUE;
}

int CStartUpThread::ExitInstance() {
  TracePrintf(TRACE_TYPE_GENERIC, "Exit CStartUpThread");
  CoUninitialize();
  return 0;
}

void FreePimStoreLibraries() {
  for (HMODULE& library : g_pimStores) {
    if (library) FreeLibrary(library);
    library = nullptr;
  }
}

DWORD StartupThreadStandAlone(LPVOID) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  TracePrintf(TRACE_TYPE_GENERIC, "Start StartupThreadStandAlone");
  RefreshDeviceShortcuts();
  CDefaultPrinter& printer = StartupPrinterTracker();
  printer.Clear();
  printer.Update(&g_startupPrinterFlag);
  {
    CDllUtils tavish("Tavish.dll", FALSE, TRUE);
    using Configure = DWORD (*)(DWORD);
    if (auto configure = reinterpret_cast<Configure>(tavish.GetProc("Tavish_ConfigureServices"))) configure(0);
  }
  BtExpireInactiveDevices();
  if (!WizardRegistered()) RegisterWizard();
  TracePrintf(TRACE_TYPE_GENERIC, "end StartupThreadNotStandAlone");
  CoUninitialize();
  return 0;
}

DWORD StartupThread(LPVOID) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Sleep(300);
  TracePrintf(TRACE_TYPE_GENERIC, "start StartupThread");
  const int version = BtGetOsVersion();
  if (version >= 6) {
    CDllUtils kernel32("kernel32.dll", FALSE, TRUE);
    using SessionId = DWORD (*)();
    if (auto sessionId = reinterpret_cast<SessionId>(kernel32.GetProc("WTSGetActiveConsoleSessionId")))
      g_consoleSessionId = sessionId();
  }
  TracePrintf(TRACE_TYPE_GENERIC, "COM server started");
  HWND window = g_hWnd;
  if (version >= 5 && window) RegisterDeviceInterfaces(window);
  CInsHeadsets::InitAutoconn(window, kAutoconnTimerId, kAutoconnElapseMs);
  TracePrintf(TRACE_TYPE_GENERIC, "End StartupThread");
  CoUninitialize();
  return 0;
}

}  // namespace tarnwell
