// Radio interface devices: radios reached through a device interface of the class
// {3C94C80D-2FC9-4303-97DA-7F6ADD0794E0} instead of a transport driver's name. Each is a device of
// the machine's device list with that interface; its path ("\\?\...#{3c94c80d-...}") opens a
// handle that answers its identifier text (0x221C24), device name (0x221C28) and flag word
// (0x2222F8) from its hardware key, and carries the radio's message channel
// (transport_messages.h).
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"

namespace platform::radio::drivers {

inline constexpr GUID kRadioInterfaceClass{0x3C94C80D, 0x2FC9, 0x4303, {0x97, 0xDA, 0x7F, 0x6A, 0xDD, 0x07, 0x94, 0xE0}};

struct RadioInterfaceDevice {
  std::string instanceId;  // "ZYNBUS\RADIO\1"
  std::optional<std::string> hardwareId;
  std::optional<std::string> deviceName;
  std::optional<DWORD> flags;  // bit 0x8000: the radio in use
};

// Adds (or rewrites) the device with its interface and answers; registry errors are returned.
LONG AddRadioInterfaceDevice(const RadioInterfaceDevice& device);

// Makes the radio interface devices' paths openable in this process (the drivers' installation
// does it).
void RegisterRadioInterfaceDevices();

}  // namespace platform::radio::drivers
