// The machine's device list, kept where Windows keeps it so that every process of the machine
// sees one list: each device instance is a key HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>
// with "HardwareID" (REG_MULTI_SZ), "FriendlyName", "DeviceDesc", "Class", "ClassGUID" and
// "Driver"; its hardware key is the subkey "Device Parameters", its driver (software) key
// Control\Class\<class GUID>\<nnnn>; a present device has the subkey "Control". Device setup
// classes are Control\Class\<class GUID> with the class name as "Class".
//
// SetupAPI and the configuration manager (setupapi.h, cfgmgr32.h) read this list; the stand-ins
// that install devices (platform/hosts) and tests write it through these calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace platform::devices {

inline constexpr const char* kEnumPath = "SYSTEM\\CurrentControlSet\\Enum";
inline constexpr const char* kClassPath = "SYSTEM\\CurrentControlSet\\Control\\Class";
inline constexpr const char* kDeviceClassesPath = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses";

// Device setup classes the system uses.
inline constexpr GUID kPortsClass{0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kModemClass{0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kHidClass{0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
inline constexpr GUID kSystemClass{0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kPrinterClass{0x4D36E979, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID kNetClass{0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct Device {
  std::string instanceId;  // "<enumerator>\<device>\<instance>"
  GUID classGuid{};
  std::string className;
  std::vector<std::string> hardwareIds;
  std::string friendlyName;
  std::string description;
  bool present = true;
};

// The class name of a known class GUID ("Ports", "Modem", "HIDClass", "System", "Net"), or "".
std::string ClassNameOf(const GUID& classGuid);

// Adds a device (or rewrites the values of one with that instance id, keeping its keys' other
// values); its setup class is made when missing, and a driver key is given to a new device.
// Registry errors are returned.
LONG AddDevice(const Device& device);
// Deletes the device with its hardware and driver keys. ERROR_FILE_NOT_FOUND when there is none.
LONG RemoveDevice(std::string_view instanceId);
LONG SetDevicePresent(std::string_view instanceId, bool present);

// Every device instance id, in the order the registry lists the keys (sorted without case).
std::vector<std::string> DeviceInstances();
std::optional<Device> ReadDevice(std::string_view instanceId);

// Opens the device's hardware key ("Device Parameters") or driver key, creating it when asked.
LONG OpenHardwareKey(std::string_view instanceId, REGSAM access, bool create, HKEY* key);
LONG OpenDriverKey(std::string_view instanceId, REGSAM access, bool create, HKEY* key);

// The path of a device's interface of that class, as programs open it:
// "\\?\usb#vid_04b8&pid_0005#123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}".
std::string DeviceInterfacePath(std::string_view instanceId, const GUID& interfaceClass);

// Gives a device an interface of that class: the key Control\DeviceClasses\{class}\<interface>
// with the device as "DeviceInstance"; its path in *interfaceKey when asked. Registry errors are
// returned.
LONG AddDeviceInterface(std::string_view instanceId, const GUID& interfaceClass, std::string* interfaceKey = nullptr);
// The present device whose interface of that class an opened path names (the path after "\\?\",
// compared without case); nullopt with the last error ERROR_FILE_NOT_FOUND otherwise.
std::optional<std::string> InterfaceDeviceOf(std::u16string_view pathAfterPrefix, const GUID& interfaceClass);

// A REG_MULTI_SZ's bytes as texts, and back.
std::vector<std::string> SplitMultiString(const std::vector<BYTE>& data);
std::vector<BYTE> JoinMultiString(const std::vector<std::string>& texts);

// A key's value as text (REG_SZ or REG_MULTI_SZ's first string) or DWORD; nullopt when missing or
// of another type.
std::optional<std::string> ReadText(HKEY key, const char* name);
std::optional<DWORD> ReadDword(HKEY key, const char* name);
std::optional<std::vector<BYTE>> ReadRaw(HKEY key, const char* name, DWORD* type);

}  // namespace platform::devices
