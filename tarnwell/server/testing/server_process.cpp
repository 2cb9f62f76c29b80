#include "tarnwell/server/testing/server_process.h"

#include "platform/base/clock.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/program_registry.h"
#include "platform/radio/drivers/driver_settings.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/registry/registry.h"

namespace tarnwell::testing {

namespace {

constexpr char kGeneralKey[] = "Software\\Corvane\\Btconfig\\General";
constexpr char kRadioSettingsKey[] = "Software\\Platform\\Radio";

bool SetMachineDword(const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool set =
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

}  // namespace

bool SetMachineRadio(MachineRadio radio) {
  namespace drivers = platform::radio::drivers;
  const DWORD stackDriver =
      radio == MachineRadio::kOwnStack ? drivers::kDriverSettingPresent : drivers::kDriverSettingAbsent;
  const DWORD windowsLibrary = radio == MachineRadio::kWindowsStack ? 1 : 0;
  return SetMachineDword(drivers::kDriverSettingsKey, "KESTRA", stackDriver) &&
         SetMachineDword(kRadioSettingsKey, platform::radio::winradio::kLibrarySettingValue, windowsLibrary);
}

bool PrepareServerMachine(const char* hostProgram) {
  if (!platform::processes::RegisterProgram(kServerPath, hostProgram)) return false;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kGeneralKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::optional<DWORD> StatusValue(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kGeneralKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  const bool found = RegQueryValueExA(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_DWORD;
  RegCloseKey(key);
  if (!found) return std::nullopt;
  return static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
         static_cast<DWORD>(data[3]) << 24;
}

bool WaitForStatus(DWORD status) {
  const DWORD start = GetTickCount();
  while (StatusValue("ServerStatus") != status) {
    if (GetTickCount() - start > kPatienceMs) return false;
    Sleep(20);
  }
  return true;
}

DWORD WaitForServerId() {
  const DWORD start = GetTickCount();
  for (;;) {
    if (const auto id = StatusValue("ServerId"); id && *id != 0) return *id;
    if (GetTickCount() - start > kPatienceMs) return 0;
    Sleep(20);
  }
}

HANDLE StartServer(const std::u16string& arguments, DWORD* processId) {
  std::u16string command = u"\"" + std::u16string(kServerPath) + u"\"" + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return nullptr;
  CloseHandle(info.hThread);
  if (processId) *processId = info.dwProcessId;
  return info.hProcess;
}

DWORD WaitForEnd(HANDLE process, DWORD patienceMs) {
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process, patienceMs) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

bool ClassesKeyExists(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::optional<std::string> ClassesText(const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char text[512] = {};
  DWORD size = sizeof text - 1;
  const bool found = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!found) return std::nullopt;
  return std::string(text);
}

}  // namespace tarnwell::testing
