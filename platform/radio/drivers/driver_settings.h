// The machine's driver settings: which drivers the machine has installed, kept in its registry
// so that every program of the machine sees the same drivers. HKLM "Software\Platform\Radio\Drivers"
// holds a REG_DWORD per device name ("KESTRA", "ZYNUSB-0" to "ZYNUSB-9", "TOLVANEY", "MURRICAN",
// "ZYNAVDT"): 0 absent, 1 present, 2 failing. A device without a value keeps the state a new process gives it.
#pragma once

#include "platform/base/types.h"

namespace platform::radio::drivers {

inline constexpr const char* kDriverSettingsKey = "Software\\Platform\\Radio\\Drivers";
inline constexpr DWORD kDriverSettingAbsent = 0;
inline constexpr DWORD kDriverSettingPresent = 1;
inline constexpr DWORD kDriverSettingFailing = 2;

// Installs the drivers and gives each the state the machine's settings ask for.
void InstallMachineDrivers();

}  // namespace platform::radio::drivers
