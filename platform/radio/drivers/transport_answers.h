// What the machine's radio drivers tell about the radio's transport, from the machine's settings
// under HKLM "Software\Platform\Radio\Drivers":
//   KESTRA's transport request (0x2A051C): an 88-byte answer, the 32-bit transport type, the
//     32-bit transport id and the transport's name (ANSI, zero-terminated), from the values
//     "TransportType" (default 1, USB), "TransportId" (default 0) and "TransportName" (default
//     "ZYNUSB-0") of the subkey "KESTRA".
//   A USB transport "\\.\ZYNUSB-n" (its subkey "ZYNUSB-n"): its identifier text (0x2222AC,
//     "HardwareId") and device name (0x2222B0, "DeviceName") as zero-terminated wide texts, its
//     32-bit flag word (0x2222F8, "Flags"; bit 0x8000 the radio in use) and its power settings
//     (0x2222E0, "PowerSettings", the stored bytes as they are). A value the machine lacks is a
//     request the device does not answer (ERROR_NOT_SUPPORTED).
//   A radio interface device (radio_interface.h): its identifier text (0x221C24) and device name
//     (0x221C28) as wide texts and its flag word (0x2222F8), from the same values in its
//     hardware key ("Device Parameters").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/radio/drivers/kestra_codes.h"

namespace platform::radio::drivers {

namespace kestra {
inline constexpr DWORD kTransportInfo = 0x147;
inline constexpr DWORD kTransportInfoSize = 88;
}  // namespace kestra

namespace usb {
inline constexpr DWORD kHardwareId = 0x8AB;
inline constexpr DWORD kDeviceName = 0x8AC;
inline constexpr DWORD kPowerSettings = 0x8B8;
inline constexpr DWORD kFlags = 0x8BE;
inline constexpr DWORD kFlagInUse = 0x8000;
}  // namespace usb

// The highest n of "\\.\ZYNUSB-n".
inline constexpr int kMaxUsbTransport = 9;

// KESTRA's transport answer; nullopt for any other request.
std::optional<BOOL> KestraTransportAnswer(DWORD code, std::uint8_t* out, DWORD outSize, DWORD* returned);
// The transport id KESTRA's answer gives.
DWORD KestraTransportId();
// A USB transport's answers; nullopt for requests that are not among them.
std::optional<BOOL> UsbTransportAnswer(const std::string& device, DWORD code, std::uint8_t* out, DWORD outSize,
                                       DWORD* returned);
// A radio interface device's answers from the settings under its hardware key (an HKLM path);
// nullopt for requests that are not among them.
std::optional<BOOL> InterfaceDeviceAnswer(const std::string& settingsKey, DWORD code, std::uint8_t* out,
                                          DWORD outSize, DWORD* returned);

}  // namespace platform::radio::drivers
