// The devices of the device list that the system asks about: COM ports (the radio's virtual COM
// ports among them), modems, the radio's bus devices and its HID devices.
//
// A Duridodod virtual COM port n is the device "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\DuridododPort\n"
// of the "Ports" class, friendly name "Duridodod Serial Port (COMn)", hardware ids
// "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\DuridododPort" and "BLUECOM", and "PortName" "COMn" in
// its hardware key, where "PrivatePort" (REG_DWORD 1) marks a port claimed by a program. A
// modem's driver key names its port ("AttachedTo") and description ("DriverDesc").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/device_list.h"

namespace platform::devices {

inline constexpr const char* kRadioBus = "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}";
inline constexpr int kMaxComPort = 255;

using DeviceAddress = std::array<std::uint8_t, 6>;  // most significant byte first

std::string DuridododPortInstance(int port);
// Adds the radio's virtual COM port n (present, not private). ERROR_INVALID_PARAMETER for a
// number outside 1 to kMaxComPort.
LONG AddDuridododComPort(int port);
// Adds another COM port (a serial port of the PC, say) with its own hardware ids.
LONG AddComPort(int port, const std::string& friendlyName, const std::vector<std::string>& hardwareIds);
LONG RemoveComPort(int port);
// The COM port numbers that "Ports" devices hold ("PortName"), ascending.
std::vector<int> ComPortNumbers();
// The first number from `from` up that no port holds; 0 when none is left.
int NextFreeComPort(int from = 3);
// Sets or deletes "PrivatePort" of port n's device; ERROR_FILE_NOT_FOUND without such a port.
LONG SetPortPrivate(int port, bool isPrivate);
std::optional<bool> IsPortPrivate(int port);
// The device instance of the "Ports" device holding COMn, or "".
std::string PortInstance(int port);

struct Modem {
  std::string description;
  int port = 0;
};
LONG AddModem(const std::string& description, int port);
std::vector<Modem> Modems();

// Bus devices of the radio: "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\<name>" ("BTAUDIO" ...).
LONG AddBusDevice(std::string_view name);
LONG RemoveBusDevice(std::string_view name);
// Whether a present device has this hardware id (compared without case).
bool IsDeviceInstalled(std::string_view hardwareId);

// HID devices of remote radios, with the address in the hardware key ("DeviceAddress").
LONG AddHidDevice(const DeviceAddress& address, const std::string& name);
LONG RemoveHidDevice(const DeviceAddress& address);
std::vector<DeviceAddress> HidDevices();

}  // namespace platform::devices
