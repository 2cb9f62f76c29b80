// The radio drivers' faces: the stack driver "\\.\KESTRA" and the transport drivers
// "\\.\ZYNUSB-0", "\\.\TOLVANEY" and "\\.\MURRICAN", opened with CreateFile and driven with
// DeviceIoControl (request codes and blocks in kestra_codes.h). KESTRA runs the device manager over
// the machine's radio service; the transports keep the targets registered with them. The Windows
// stack's L2CAP add-on driver "\\.\ZYNL2CAP" (zynl2cap_device.h) is present too.
//
//   platform::radio::drivers::InstallDrivers();                 // once per process, before CreateFile
//   SetDriverState("KESTRA", DriverState::kFailing);            // tests: every request fails
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/kernel/stream_objects.h"

namespace platform::radio::drivers {

enum class DriverState {
  kAbsent,   // the open fails with ERROR_FILE_NOT_FOUND
  kPresent,
  kFailing,  // opens, but every request fails with ERROR_GEN_FAILURE
};

// Registers the drivers' device names with the device namespace; later calls do nothing. A new
// process has KESTRA and ZYNUSB-0 present (a USB radio) and the serial transports absent.
void InstallDrivers();
// Registers the device names again, whatever was registered under them since: a test that put a
// stand-in of its own under a driver's name gives the name back to the driver.
void ReinstallDrivers();

// Sets a driver's state by its device name ("KESTRA", "ZYNUSB-0", "TOLVANEY", "MURRICAN").
void SetDriverState(std::string_view device, DriverState state);
DriverState GetDriverState(std::string_view device);

// Where KESTRA reaches its radio: the radio service of this machine root (empty: the process's
// machine root at the stack-start request).
void SetKestraMachineRoot(const std::filesystem::path& root);

// Tests: each new handle of KESTRA comes from this face instead of the radio service (while the
// driver is present); an empty function gives the radio service's handles again.
using KestraFace = std::function<std::shared_ptr<kernel::StreamObject>()>;
void SetKestraFace(KestraFace face);

}  // namespace platform::radio::drivers
