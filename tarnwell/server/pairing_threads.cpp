// The pairing follow-up's short-lived threads: Ostrey's service installation and enabling, the
// device user interface and the removal of a HID device from the HID-proxy radios. Each copies the
// device address it is given.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/processes/shell_execute.h"
#include "platform/user/windows.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/pairing_follow_up.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hid_proxy_radios.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using platform::hosts::OstreyEnableAllServicesOfDevice;
using platform::hosts::OstreyMsSdpInstall;

constexpr DWORD kDeviceUiPollMs = 1000;
constexpr int kDeviceUiUnchangedChecks = 10;
constexpr LONG kDeviceUiMaxServices = 32;

// The threads started, so that a test can wait for their end.
struct PairingThreadList {
  std::mutex lock;
  std::vector<HANDLE> handles;
};
// Held by pointer and never deleted, so a thread or caller that reaches the list while the process
// ends still finds a valid mutex.
PairingThreadList& PairingThreadsStarted() {
  static PairingThreadList* threads = new PairingThreadList;  // lives for the process
  return *threads;
}

// What one thread needs to run. The address is held by value, because a BD_ADDR parameter is only
// a pointer to the caller's bytes, which may be gone before the thread reads them.
struct PairingThreadArgument {
  BD_ADDR address;
  void (*body)(const BD_ADDR address);
};

DWORD PairingThreadProc(void* parameter) {
  const PairingThreadArgument argument = *static_cast<PairingThreadArgument*>(parameter);
  // The thread owns the argument; it is copied to the stack and freed before the body runs, so a
  // body can return at any point without leaking it.
  delete static_cast<PairingThreadArgument*>(parameter);
  argument.body(argument.address);
  return 0;
}

// Runs body on a thread of its own and lists the handle for WaitPairingFollowUpThreads. If the
// thread cannot be created, the argument is still this function's to free and body never runs.
void StartPairingThread(const BD_ADDR address, void (*body)(const BD_ADDR)) {
  auto* argument = new PairingThreadArgument{};
  std::memcpy(argument->address, address, sizeof argument->address);
  argument->body = body;
  HANDLE thread = CreateThread(nullptr, 0, PairingThreadProc, argument, 0, nullptr);
  if (!thread) {
    delete argument;
    return;
  }
  PairingThreadList& threads = PairingThreadsStarted();
  std::lock_guard<std::mutex> guard(threads.lock);
  // Threads that have ended are let go here.
  std::erase_if(threads.handles, [](HANDLE ended) {
    // A zero timeout only asks whether the thread has ended, so the lock is not held waiting for a
    // running one. Without this sweep handles would pile up until someone waits.
    if (WaitForSingleObject(ended, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(ended);
    return true;
  });
  threads.handles.push_back(thread);
}

// Handed to Ostrey as its trace callback. The text goes through %s so that percent signs in it are
// not taken as format directives.
int PairingOstreyTrace(const char* text) {
  if (GetTraceLevel(TRACE_MODULE_BTCOM) > 3) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
  return 0;
}

void TracePairingBtcom(const char* format, int value) {
  if (GetTraceLevel(TRACE_MODULE_BTCOM) != 0) TracePrintf(TRACE_TYPE_GENERIC, format, value);
}

std::uint64_t PairingAddressNumber(const BD_ADDR address) { return BdAddrToMsValue(address); }

void EnableAllServicesOfDeviceThread(const BD_ADDR address) {
  HMODULE library = LoadLibraryA("Ostrey.dll");
  if (!library) {
    TracePairingBtcom("Tarnwell:EnableAllServicesOfDevice: LoadLibrary failed. err=%d", static_cast<int>(GetLastError()));
    return;
  }
  auto enable = reinterpret_cast<OstreyEnableAllServicesOfDevice>(GetProcAddress(library, "Ostrey_EnableAllServicesOfDevice"));
  if (!enable) {
    TracePairingBtcom("Tarnwell:EnableAllServicesOfDevice: GetProcAddress failed. err=%d", static_cast<int>(GetLastError()));
  } else {
    const std::uint64_t number = PairingAddressNumber(address);
    // The address travels as two 32-bit halves: 0x1A2B3C4D5E6F goes as low 0x3C4D5E6F and high
    // 0x1A2B.
    enable(static_cast<DWORD>(number), static_cast<DWORD>(number >> 32), PairingOstreyTrace);
  }
  FreeLibrary(library);
}

void SdpInstallationThread(const BD_ADDR address) {
  std::vector<BYTE> record(platform::hosts::kWindowsDeviceInfoSize, 0);
  // The record follows the layout of Windows' BLUETOOTH_DEVICE_INFO: its own size in the first
  // four bytes, then the address at offset 8, where 64-bit alignment puts it.
  platform::bytes::StoreU32Le(record.data(), platform::hosts::kWindowsDeviceInfoSize);
  BdAddrToMs(address, record.data() + 8);
  JustPairedGetSvcToWait(address, FALSE);
  HMODULE library = LoadLibraryA("Ostrey.dll");
  if (!library) {
    TracePairingBtcom("Tarnwell:MsSdpInstall: LoadLibrary failed. err=%d", static_cast<int>(GetLastError()));
    return;
  }
  if (auto install = reinterpret_cast<OstreyMsSdpInstall>(GetProcAddress(library, "Ostrey_MsSdpInstall")))
    install(record.data(), PairingOstreyTrace);
  else
    TracePairingBtcom("Tarnwell:MsSdpInstall: GetProcAddress failed. err=%d", static_cast<int>(GetLastError()));
  FreeLibrary(library);
}

// A failed query counts as 0, so to the polling loop it looks the same as no services installed.
std::size_t DeviceUiInstalledCount(const BD_ADDR address) {
  std::vector<DWORD> services;
  return PairingHooks().installedServices(address, &services) ? services.size() : 0;
}

void ShowDeviceUIThread(const BD_ADDR address) {
  if (HWND window = FindWindowA(nullptr, kDeviceUiWindowTitle)) PostMessageA(window, kDeviceUiMessage, 0, 0);
  std::vector<LocalServiceState> list(kDeviceUiMaxServices);
  LONG available = 0;
  if (CBtComIf::GAPGetAvailableServices(address, &available, kDeviceUiMaxServices, list.data()) != 0) {
    TracePrintf(TRACE_TYPE_GENERIC, "ERROR: GAPGetAvailableServices failed.  Launching UI anyway.");
  } else {
    TracePrintf(TRACE_TYPE_GENERIC, "Available services = %d", static_cast<int>(available));
    std::size_t installed = 0, last = 0;
    int unchanged = 0;
    // Polls until all available services are installed or ten counts in a row match the one
    // before. With 3 available and counts of 0, 1, 1, 3, unchanged goes 1, 0, 1, 0 and the loop
    // ends after the fourth. With 0 available it never runs; if nothing ever installs it ends
    // after ten passes.
    while (installed < static_cast<std::size_t>(available) && unchanged < kDeviceUiUnchangedChecks) {
      installed = DeviceUiInstalledCount(address);
      TracePrintf(TRACE_TYPE_GENERIC, "Number of installed services found so far is %d.  Now, sleep 1 second.",
                  static_cast<int>(installed));
      Sleep(kDeviceUiPollMs);
      if (installed == last) {
        ++unchanged;
        TracePrintf(TRACE_TYPE_GENERIC, "Incrementing sleep counter.");
      } else {
        unchanged = 0;
        TracePrintf(TRACE_TYPE_GENERIC, "Resetting sleep counter.");
      }
      last = installed;
    }
  }
  TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: Show UI");
  const std::u16string installFolder = BtInstallFolder();
  if (BtIsWindows7OrLater()) {
    const std::u16string link = BtDeviceProgramsLinkFile(address);
    // The device's shortcut is used only when its file exists; otherwise control falls through to
    // Wendlow.exe, as it does before Windows 7.
    if (!link.empty() && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
      ShellExecuteW(nullptr, u"open", link.c_str(), nullptr, installFolder.c_str(), SW_SHOW);
      return;
    }
  }
  char arguments[32];
  // 13 characters of option text, 12 hex digits and the terminator make 26 bytes, which fit the
  // 32.
  std::snprintf(arguments, sizeof arguments, " /deviceAddr=%02x%02x%02x%02x%02x%02x", address[0], address[1],
                address[2], address[3], address[4], address[5]);
  const std::u16string program = installFolder + u"Wendlow.exe";
  const std::u16string wideArguments = platform::text::Utf8ToUtf16(arguments);
  ShellExecuteW(nullptr, u"open", program.c_str(), wideArguments.c_str(), installFolder.c_str(), SW_SHOW);
}

std::mutex& HidRemovalSection() {
  static std::mutex* lock = new std::mutex;  // lives for the process
  return *lock;
}

void DeleteRemovedHidThread(const BD_ADDR address) {
  const std::uint64_t number = PairingAddressNumber(address);
  TracePrintf(TRACE_TYPE_GENERIC, "DeleteRemovedHid: addr=%012I64x", number);
  // One removal at a time talks to the radios; a later one waits here until the earlier one has
  // traced its outcome.
  std::lock_guard<std::mutex> guard(HidRemovalSection());
  if (ZynProvisionedHidDevsDeleteHidFromDongleMs(static_cast<DWORD>(number), static_cast<DWORD>(number >> 32), -1))
    TracePrintf(TRACE_TYPE_GENERIC, "DeleteRemovedHid: successfully deleted. addr=%012I64x\n", number);
  else
    TracePrintf(TRACE_TYPE_GENERIC, "DeleteRemovedHid: failed to delete. addr=%012I64x\n", number);
}

}  // namespace

void StartSdpInstallation(const BD_ADDR address) { StartPairingThread(address, SdpInstallationThread); }
void StartEnableAllServices(const BD_ADDR address) { StartPairingThread(address, EnableAllServicesOfDeviceThread); }
void StartShowDeviceUI(const BD_ADDR address) { StartPairingThread(address, ShowDeviceUIThread); }
void StartDeleteRemovedHid(const BD_ADDR address) { StartPairingThread(address, DeleteRemovedHidThread); }

// Returns true only when each listed thread ended in time. The timeout applies to each handle in
// turn, so the whole call may take longer; with no threads listed it returns true at once.
bool WaitPairingFollowUpThreads(DWORD timeoutMs) {
  std::vector<HANDLE> handles;
  {
    PairingThreadList& threads = PairingThreadsStarted();
    std::lock_guard<std::mutex> guard(threads.lock);
    // Taking the handles out makes this call their sole owner and frees the lock before the waits,
    // so new threads can start meanwhile; those are left for the next call.
    handles.swap(threads.handles);
  }
  bool ended = true;
  for (HANDLE thread : handles) {
    // The wait stands before && so that it is made even after an earlier timeout.
    ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0 && ended;
    CloseHandle(thread);
  }
  return ended;
}

}  // namespace tarnwell
