// Windows' installation of a paired device's services: the services installed for each device
// (its record's "InstalledServices", an array of GUIDs), and the installation Windows runs after a
// pairing: the device's records are asked for their classes and each class not installed
// yet is installed, one at a time, each followed by a DBT_DEVNODES_CHANGED broadcast. Machine
// settings under HKLM "Software\Platform\Radio": "ServiceInstallDelayMs" waits that long before
// each service, "ServiceInstall" 0 installs nothing after a pairing. An unpairing removes the
// device's installed services, with one DBT_DEVNODES_CHANGED broadcast.
#pragma once

#include <optional>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/kernel/waits.h"
#include "platform/radio/winradio/radio_devices.h"

namespace platform::radio::winradio {

inline constexpr const char* kInstalledServicesValue = "InstalledServices";
inline constexpr const char* kServiceInstallSettingValue = "ServiceInstall";
inline constexpr const char* kServiceInstallDelaySettingValue = "ServiceInstallDelayMs";

std::vector<GUID> InstalledServices(const BdAddr& address);
// Creates the device's record when needed.
DWORD WriteInstalledServices(const BdAddr& address, const std::vector<GUID>& services);

// The first service class of each of the device's records; nullopt when the device cannot be
// asked (or this process has no Windows radio stack).
std::optional<std::vector<GUID>> OfferedServices(const BdAddr& address);

// Installs what the device offers and is not installed yet (delay setting honoured, the install
// setting not: an installer asked for it). ERROR_SUCCESS, or ERROR_DEV_NOT_EXIST when the device
// could not be asked.
DWORD InstallOfferedServices(const BdAddr& address);
// After a pairing, unless the machine's setting says no: InstallOfferedServices on a thread of its
// own. Whether that installation was started.
bool InstallServicesAfterPairing(const BdAddr& address);
// After an unpairing: the device's installed services go, and when it had any, the broadcast
// follows on a thread of its own. Whether it had any.
bool RemoveServicesAfterUnpairing(const BdAddr& address);

}  // namespace platform::radio::winradio

// The configuration manager's wait for the device installations under way, here the installations
// and removals that pairings and unpairings started: WAIT_OBJECT_0 once none is under way (at once
// when none is), WAIT_TIMEOUT when the time-out (milliseconds, INFINITE) passes first.
DWORD CM_WaitNoPendingInstallEvents(DWORD timeout);
