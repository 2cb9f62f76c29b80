// The stack's side of the kernel drivers: opening them by name, the version exchange and one
// synchronous request. Request codes and block layouts are the drivers' own
// (platform/radio/drivers/kestra_codes.h).
#pragma once

#include <atomic>

#include "platform/radio/drivers/kestra_codes.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

namespace kestra = platform::radio::drivers::kestra;
namespace drv = platform::radio::drivers;

// The stack driver handle that stack start opens (INVALID_HANDLE_VALUE while closed); shared by the
// device manager's commands and most of the lower edge.
extern std::atomic<HANDLE> hKestraDevice;

// The interface version that KestraOpen last read (0 before, or when the driver gave none).
extern std::atomic<DWORD> dwKestraVersion;

// Opens a driver by its device name ("\\.\KESTRA") for generic write, shared write, open existing;
// on the 9x family adds delete-on-close and, for the stack driver, tries the ".VXD" name next.
// INVALID_HANDLE_VALUE when the driver is absent.
HANDLE KestraOpenDriver(const char* deviceName, bool tryVxd);
// Opens the stack driver and runs the version exchange on the new handle; keeps the version.
HANDLE KestraOpen();
// The driver's 32-bit interface version: the current request, then the older device type; 0 when
// both are refused.
DWORD KestraGetVersion(HANDLE device);
// One request of the stack driver's device type with the buffered method; the driver's success.
BOOL KestraIoctl(HANDLE device, DWORD function, const void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned);
// Whether the process runs on the 9x family (Windows version code below 4).
bool KestraIs9xFamily();

}  // namespace tarnwell
