/*
 * Answers device-tree calls by turning a node number into its instance id and reading the
 * registry's device list again on each call, so no copy of the tree can go stale. Nodes other than
 * the root are checked for a present device before use. A caller walks the tree with CM_Get_Child
 * on the root, then CM_Get_Sibling until CR_NO_SUCH_DEVNODE.
 */
#include "platform/devices/cfgmgr32.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/device_list.h"
#include "platform/devices/device_nodes.h"

namespace {

using namespace platform::devices;

// The root's children: the present devices.
std::vector<std::string> Children() {
  std::vector<std::string> present;
  for (const auto& id : DeviceInstances()) {
    auto device = ReadDevice(id);
    if (device && device->present) present.push_back(id);
  }
  return present;
}

// The instance of a node that still exists (the root always does).
std::optional<std::string> Live(DEVINST node) {
  // A node number outlives its device, so knowing the number is not enough: the device must still
  // be present.
  auto instance = InstanceOfNode(node);
  if (!instance) return std::nullopt;
  if (node == kRootNode) return instance;
  auto device = ReadDevice(*instance);
  if (!device || !device->present) return std::nullopt;
  return instance;
}

}  // namespace

CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, LPCSTR deviceId, ULONG) {
  if (!devInst) return CR_INVALID_POINTER;
  if (!deviceId || !*deviceId) {
    *devInst = kRootNode;
    return CR_SUCCESS;
  }
  auto device = ReadDevice(deviceId);
  if (!device || !device->present) return CR_NO_SUCH_DEVNODE;
  *devInst = NodeOf(device->instanceId);
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG) {
  if (!child) return CR_INVALID_POINTER;
  if (!Live(devInst)) return CR_INVALID_DEVNODE;
  // Devices are leaves. A live one answers "no such node" here, while one that has gone was
  // already refused as invalid.
  if (devInst != kRootNode) return CR_NO_SUCH_DEVNODE;
  auto children = Children();
  if (children.empty()) return CR_NO_SUCH_DEVNODE;
  *child = NodeOf(children.front());
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG) {
  if (!sibling) return CR_INVALID_POINTER;
  auto instance = Live(devInst);
  if (!instance) return CR_INVALID_DEVNODE;
  if (devInst == kRootNode) return CR_NO_SUCH_DEVNODE;
  auto children = Children();
  auto it = std::find(children.begin(), children.end(), *instance);
  // The first test guards the increment, which must not run on end(). With A and B present, A
  // gives B, and B steps to the end and gives CR_NO_SUCH_DEVNODE.
  if (it == children.end() || ++it == children.end()) return CR_NO_SUCH_DEVNODE;
  *sibling = NodeOf(*it);
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG) {
  if (!parent) return CR_INVALID_POINTER;
  if (!Live(devInst)) return CR_INVALID_DEVNODE;
  if (devInst == kRootNode) return CR_NO_SUCH_DEVNODE;
  *parent = kRootNode;
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, ULONG* type, PVOID buffer, ULONG* length,
                                            ULONG) {
  if (!length) return CR_INVALID_POINTER;
  auto instance = Live(devInst);
  if (!instance) return CR_INVALID_DEVNODE;
  // Property is unsigned, so 0 would wrap around in the subtraction below.
  if (property == 0) return CR_INVALID_FLAG;
  // CM_DRP_FRIENDLYNAME, 0x0D, is thus read as 0x0C.
  auto value = ReadProperty(*instance, property - 1);  // CM_DRP_* are SPDRP_* + 1
  if (!value) return CR_NO_SUCH_VALUE;
  // Set before the size check, so a call that just asks for the size learns the type too.
  if (type) *type = value->type;
  const ULONG size = static_cast<ULONG>(value->data.size());
  // A null buffer gets CR_BUFFER_SMALL whatever *length says, with the needed size in bytes stored
  // there.
  if (!buffer || *length < size) {
    *length = size;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, value->data.data(), size);
  *length = size;
  return CR_SUCCESS;
}

CONFIGRET CM_Open_DevNode_Key(DEVINST devInst, REGSAM access, ULONG, REGDISPOSITION disposition, HKEY* key,
                              ULONG flags) {
  if (!key) return CR_INVALID_POINTER;
  auto instance = Live(devInst);
  // The root has neither a hardware nor a driver key to open.
  if (!instance || devInst == kRootNode) return CR_INVALID_DEVNODE;
  const bool create = disposition == RegDisposition_OpenAlways;
  LONG status = (flags & CM_REGISTRY_SOFTWARE) ? OpenDriverKey(*instance, access, create, key)
                                                : OpenHardwareKey(*instance, access, create, key);
  // Also the answer when creation was asked for but the device has no "Driver" value, since
  // OpenDriverKey does not assign one.
  if (status == ERROR_FILE_NOT_FOUND) return CR_NO_SUCH_REGISTRY_KEY;
  return status == ERROR_SUCCESS ? CR_SUCCESS : CR_REGISTRY_ERROR;
}
