#include "platform/radio/drivers/driver_settings.h"

#include "platform/radio/drivers/drivers.h"
#include "platform/registry/registry.h"

namespace platform::radio::drivers {

void InstallMachineDrivers() {
  InstallDrivers();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (const char* device : kDeviceNames) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExA(key, device, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
      continue;
    if (value == kDriverSettingAbsent) SetDriverState(device, DriverState::kAbsent);
    else if (value == kDriverSettingPresent) SetDriverState(device, DriverState::kPresent);
    else if (value == kDriverSettingFailing) SetDriverState(device, DriverState::kFailing);
  }
  RegCloseKey(key);
}

}  // namespace platform::radio::drivers
