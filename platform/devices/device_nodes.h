// What SetupAPI and the configuration manager share: the process's numbers for device instances
// (device nodes) and the registry properties of a device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::devices {

inline constexpr DWORD kRootNode = 1;
inline constexpr const char* kRootInstance = "HTREE\\ROOT\\0";

// The node number of an instance id (made on first use; fixed for the process) and back.
DWORD NodeOf(const std::string& instanceId);
std::optional<std::string> InstanceOfNode(DWORD node);

struct Property {
  DWORD type = 0;
  std::vector<BYTE> data;
};
// A property by its SetupAPI number (SPDRP_*); nullopt when the device lacks it.
std::optional<Property> ReadProperty(const std::string& instanceId, DWORD property);

}  // namespace platform::devices
