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
#include "tarnwell/server/periphery_seams.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using platform::hosts::OstreyEnableAllServicesOfDevice;
using platform::hosts::OstreyMsSdpInstall;

constexpr DWORD kUiPollMs = 1000;
constexpr int kUiUnchangedChecks = 10;
constexpr LONG kMaxAvailableServices = 32;

// The threads started, so that a test can wait for their end.
struct PairingThreads {
  std::mutex lock;
  std::vector<HANDLE> handles;
};
PairingThreads& Threads() {
  static PairingThreads* threads = new PairingThreads;  // lives for the process
  return *threads;
}

struct ThreadArgument {
  BD_ADDR address;
  void (*body)(const BD_ADDR address);
};

DWORD PairingThreadProc(void* parameter) {
  const ThreadArgument argument = *static_cast<ThreadArgument*>(parameter);
  delete static_cast<ThreadArgument*>(parameter);
  argument.body(argument.address);
  return 0;
}

void StartThread(const BD_ADDR address, void (*body)(const BD_ADDR)) {
  auto* argument = new ThreadArgument{};
  std::memcpy(argument->address, address, sizeof argument->address);
  argument->body = body;
  HANDLE thread = CreateThread(nullptr, 0, PairingThreadProc, argument, 0, nullptr);
  if (!thread) {
    delete argument;
    return;
  }
  PairingThreads& threads = Threads();
  std::lock_guard<std::mutex> guard(threads.lock);
  // Threads that have ended are let go here.
  std::erase_if(threads.handles, [](HANDLE ended) {
    if (WaitForSingleObject(ended, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(ended);
    return true;
  });
  threads.handles.push_back(thread);
}

int OstreyTraceLine(const char* text) {
  if (GetTraceLevel(TRACE_MODULE_BTCOM) > 3) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
  return 0;
}

void TraceBtcom(const char* format, int value) {
  if (GetTraceLevel(TRACE_MODULE_BTCOM) != 0) TracePrintf(TRACE_TYPE_GENERIC, format, value);
}

std::uint64_t AddressNumber(const BD_ADDR address) { return BdAddrToMsValue(address); }

void EnableAllServicesOfDevice(const BD_ADDR address) {
  HMODULE library = LoadLibraryA("Ostrey.dll");
  if (!library) {
    TraceBtcom("Tarnwell:EnableAllServicesOfDevice: LoadLibrary failed. err=%d", static_cast<int>(GetLastError()));
    return;
  }
  auto enable = reinterpret_cast<OstreyEnableAllServicesOfDevice>(GetProcAddress(library, "Ostrey_EnableAllServicesOfDevice"));
  if (!enable) {
    TraceBtcom("Tarnwell:EnableAllServicesOfDevice: GetProcAddress failed. err=%d", static_cast<int>(GetLastError()));
  } else {
    const std::uint64_t number = AddressNumber(address);
    enable(static_cast<DWORD>(number), static_cast<DWORD>(number >> 32), OstreyTraceLine);
  }
  FreeLibrary(library);
}

void SdpInstallation(const BD_ADDR address) {
  std::vector<BYTE> record(platform::hosts::kWindowsDeviceInfoSize, 0);
  platform::bytes::StoreU32Le(record.data(), platform::hosts::kWindowsDeviceInfoSize);
  BdAddrToMs(address, record.data() + 8);
  JustPairedGetSvcToWait(address, FALSE);
  HMODULE library = LoadLibraryA("Ostrey.dll");
  if (!library) {
    TraceBtcom("Tarnwell:MsSdpInstall: LoadLibrary failed. err=%d", static_cast<int>(GetLastError()));
    return;
  }
  if (auto install = reinterpret_cast<OstreyMsSdpInstall>(GetProcAddress(library, "Ostrey_MsSdpInstall")))
    install(record.data(), OstreyTraceLine);
  else
    TraceBtcom("Tarnwell:MsSdpInstall: GetProcAddress failed. err=%d", static_cast<int>(GetLastError()));
  FreeLibrary(library);
}

std::size_t InstalledServiceCount(const BD_ADDR address) {
  std::vector<DWORD> services;
  return PairingHooks().installedServices(address, &services) ? services.size() : 0;
}

void ShowDeviceUI(const BD_ADDR address) {
  if (HWND window = FindWindowA(nullptr, kDeviceUiWindowTitle)) PostMessageA(window, kDeviceUiMessage, 0, 0);
  std::vector<GUID> available;
  if (!BtGapGetAvailableServices(address, kMaxAvailableServices, available)) {
    TracePrintf(TRACE_TYPE_GENERIC, "ERROR: GAPGetAvailableServices failed.  Launching UI anyway.");
  } else {
    TracePrintf(TRACE_TYPE_GENERIC, "Available services = %d", static_cast<int>(available.size()));
    std::size_t installed = 0, last = 0;
    int unchanged = 0;
    while (installed < available.size() && unchanged < kUiUnchangedChecks) {
      installed = InstalledServiceCount(address);
      TracePrintf(TRACE_TYPE_GENERIC, "Number of installed services found so far is %d.  Now, sleep 1 second.",
                  static_cast<int>(installed));
      Sleep(kUiPollMs);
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
    if (!link.empty() && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
      ShellExecuteW(nullptr, u"open", link.c_str(), nullptr, installFolder.c_str(), SW_SHOW);
      return;
    }
  }
  char arguments[32];
  std::snprintf(arguments, sizeof arguments, " /deviceAddr=%02x%02x%02x%02x%02x%02x", address[0], address[1],
                address[2], address[3], address[4], address[5]);
  const std::u16string program = installFolder + u"Wendlow.exe";
  const std::u16string wideArguments = platform::text::Utf8ToUtf16(arguments);
  ShellExecuteW(nullptr, u"open", program.c_str(), wideArguments.c_str(), installFolder.c_str(), SW_SHOW);
}

std::mutex& HidRemovalLock() {
  static std::mutex* lock = new std::mutex;  // lives for the process
  return *lock;
}

void DeleteRemovedHid(const BD_ADDR address) {
  const std::uint64_t number = AddressNumber(address);
  TracePrintf(TRACE_TYPE_GENERIC, "DeleteRemovedHid: addr=%012I64x", number);
  std::lock_guard<std::mutex> guard(HidRemovalLock());
  if (ZynProvisionedHidDevsDeleteHidFromDongleMs(static_cast<DWORD>(number), static_cast<DWORD>(number >> 32), -1))
    TracePrintf(TRACE_TYPE_GENERIC, "DeleteRemovedHid: successfully deleted. addr=%012I64x\n", number);
  else
    TracePrintf(TRACE_TYPE_GENERIC, "DeleteRemovedHid: failed to delete. addr=%012I64x\n", number);
}

}  // namespace

void StartSdpInstallation(const BD_ADDR address) { StartThread(address, SdpInstallation); }
void StartEnableAllServices(const BD_ADDR address) { StartThread(address, EnableAllServicesOfDevice); }
void StartShowDeviceUI(const BD_ADDR address) { StartThread(address, ShowDeviceUI); }
void StartDeleteRemovedHid(const BD_ADDR address) { StartThread(address, DeleteRemovedHid); }

bool WaitPairingFollowUpThreads(DWORD timeoutMs) {
  std::vector<HANDLE> handles;
  {
    PairingThreads& threads = Threads();
    std::lock_guard<std::mutex> guard(threads.lock);
    handles.swap(threads.handles);
  }
  bool ended = true;
  for (HANDLE thread : handles) {
    ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0 && ended;
    CloseHandle(thread);
  }
  return ended;
}

}  // namespace tarnwell
