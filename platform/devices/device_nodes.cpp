/*
 * Numbers device instances for the life of the process and turns a device's fields into typed
 * registry data. NodeOf and InstanceOfNode look up one locked table in opposite directions; it
 * only grows, so a number once given keeps its meaning. ReadProperty does not touch that table: it
 * starts from an instance id, so a caller holding a node goes through InstanceOfNode first.
 */
#include "platform/devices/device_nodes.h"

#include <map>
#include <mutex>

#include "platform/base/guid.h"
#include "platform/devices/device_list.h"
#include "platform/devices/setupapi.h"

namespace platform::devices {

namespace {

struct Nodes {
  std::mutex lock;
  std::map<std::string, DWORD> byInstance;
  std::vector<std::string> instances;  // node n is instances[n - 1]
};

Nodes& N() {
  static Nodes* nodes = [] {
    auto* n = new Nodes;  // lives for the process
    // The root must go in first: index 0 belongs to node 1, which is kRootNode.
    n->instances.push_back(kRootInstance);
    n->byInstance[kRootInstance] = kRootNode;
    return n;
  }();
  return *nodes;
}

Property Text(const std::string& text) {
  Property p;
  p.type = REG_SZ;
  p.data.assign(text.begin(), text.end());
  // The terminator is part of the data, so "COM3" gives 5 bytes.
  p.data.push_back(0);
  return p;
}

}  // namespace

DWORD NodeOf(const std::string& instanceId) {
  Nodes& n = N();
  std::lock_guard<std::mutex> guard(n.lock);
  auto it = n.byInstance.find(instanceId);
  if (it != n.byInstance.end()) return it->second;
  n.instances.push_back(instanceId);
  // The size after the push is the new node: the first id after the root gets 2 and is found again
  // at instances[1].
  return n.byInstance[instanceId] = static_cast<DWORD>(n.instances.size());
}

std::optional<std::string> InstanceOfNode(DWORD node) {
  Nodes& n = N();
  std::lock_guard<std::mutex> guard(n.lock);
  // Zero is no node; without this test it would wrap to a huge index.
  if (node == 0 || node > n.instances.size()) return std::nullopt;
  return n.instances[node - 1];
}

std::optional<Property> ReadProperty(const std::string& instanceId, DWORD property) {
  auto device = ReadDevice(instanceId);
  if (!device) return std::nullopt;
  switch (property) {
    case SPDRP_DEVICEDESC:
      return Text(device->description);
    case SPDRP_HARDWAREID: {
      if (device->hardwareIds.empty()) return std::nullopt;
      Property p;
      p.type = REG_MULTI_SZ;
      p.data = JoinMultiString(device->hardwareIds);
      return p;
    }
    case SPDRP_CLASS:
      return Text(device->className);
    case SPDRP_CLASSGUID:
      return Text(platform::guid::Format(device->classGuid));
    case SPDRP_FRIENDLYNAME:
      if (device->friendlyName.empty()) return std::nullopt;
      return Text(device->friendlyName);
    case SPDRP_DRIVER:
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME: {
      HKEY key = nullptr;
      const std::string path = std::string(kEnumPath) + "\\" + instanceId;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
      auto text = ReadText(key, property == SPDRP_DRIVER ? "Driver" : "PhysicalDeviceObjectName");
      RegCloseKey(key);
      if (!text) return std::nullopt;
      return Text(*text);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace platform::devices
