// The radio drivers' faces: the stack driver "\\.\KESTRA", the transport drivers
// "\\.\ZYNUSB-0" to "\\.\ZYNUSB-9" (their answers in transport_answers.h), "\\.\TOLVANEY" and
// "\\.\MURRICAN" (with the radio's message channel, transport_messages.h), the radio interface
// devices (radio_interface.h), and the Windows-stack add-on drivers "\\.\ZYNL2CAP" (L2CAP, zynl2cap_device.h)
// and "\\.\ZYNAVDT" (AV), opened with CreateFile and driven with DeviceIoControl (request codes and blocks in kestra_codes.h and zynavdt_codes.h).
// KESTRA runs the device manager over the machine's radio service, ZYNAVDT goes through the
// Windows radio stack's connection to it; the transports keep the targets registered with them.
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

// The drivers' device names.
inline constexpr const char* kDeviceNames[] = {"KESTRA",   "ZYNUSB-0", "ZYNUSB-1", "ZYNUSB-2", "ZYNUSB-3",
                                               "ZYNUSB-4", "ZYNUSB-5", "ZYNUSB-6", "ZYNUSB-7", "ZYNUSB-8",
                                               "ZYNUSB-9", "TOLVANEY", "MURRICAN", "ZYNL2CAP", "ZYNAVDT"};

// Registers the drivers' device names with the device namespace; later calls do nothing. A new
// process has KESTRA, ZYNUSB-0 (a USB radio), ZYNL2CAP and ZYNAVDT present and the serial
// transports and ZYNUSB-1 to ZYNUSB-9 absent.
void InstallDrivers();
// Registers the device names again, whatever was registered under them since: a test that put a
// stand-in of its own under a driver's name gives the name back to the driver.
void ReinstallDrivers();

// Sets a driver's state by its device name (one of kDeviceNames).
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
