// Registers the system libraries that programs load by name to reach the device list:
// "setupapi.dll" and "cfgmgr32.dll" with the calls of setupapi.h and cfgmgr32.h as exports; and
// makes the printer devices' interface paths openable (printers.h).
#pragma once

namespace platform::devices {

void RegisterDeviceLibraries();

}  // namespace platform::devices
