#include "platform/devices/setupapi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/guid.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_nodes.h"

namespace {

using namespace platform::devices;

struct DeviceInfoSet {
  std::vector<std::string> instances;
  std::vector<GUID> classes;
};

// The sets this process holds; a HDEVINFO is the set's address, checked against this list.
struct Sets {
  std::mutex lock;
  std::set<DeviceInfoSet*> live;
};

Sets& S() {
  static Sets* sets = new Sets;  // lives for the process
  return *sets;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The instance of a set's device, or nullopt with the last error set.
std::optional<std::string> InstanceOf(HDEVINFO handle, PSP_DEVINFO_DATA data) {
  Sets& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  if (!s.live.count(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  auto instance = InstanceOfNode(data->DevInst);
  if (!instance || std::find(set->instances.begin(), set->instances.end(), *instance) == set->instances.end()) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return std::nullopt;
  }
  return instance;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         platform::text::EqualNoCase(platform::text::Utf8ToUtf16(text.substr(0, prefix.size())),
                                     platform::text::Utf8ToUtf16(prefix));
}

}  // namespace

BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* guids, DWORD size, LPDWORD required) {
  if (!className || !required) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<GUID> found;
  HKEY classes = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassPath, 0, KEY_READ, &classes) == ERROR_SUCCESS) {
    char name[64];
    for (DWORD i = 0;; ++i) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY cls = nullptr;
      if (RegOpenKeyExA(classes, name, 0, KEY_READ, &cls) != ERROR_SUCCESS) continue;
      auto text = ReadText(cls, "Class");
      RegCloseKey(cls);
      auto guid = platform::guid::Parse(std::string_view(name, length));
      if (guid && text &&
          platform::text::EqualNoCase(platform::text::Utf8ToUtf16(*text), platform::text::Utf8ToUtf16(className)))
        found.push_back(*guid);
    }
    RegCloseKey(classes);
  }
  *required = static_cast<DWORD>(found.size());
  if (found.size() > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(found.begin(), found.end(), guids);
  return TRUE;
}

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND, DWORD flags) {
  if (flags & DIGCF_DEVICEINTERFACE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_DEVINFO_HANDLE;
  }
  if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_DEVINFO_HANDLE;
  }
  auto set = std::make_unique<DeviceInfoSet>();
  for (const auto& id : DeviceInstances()) {
    auto device = ReadDevice(id);
    if (!device) continue;
    if (!(flags & DIGCF_ALLCLASSES) && !(device->classGuid == *classGuid)) continue;
    if ((flags & DIGCF_PRESENT) && !device->present) continue;
    if (enumerator && *enumerator && !StartsWithNoCase(id, std::string(enumerator) + "\\")) continue;
    set->instances.push_back(id);
  }
  Sets& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  DeviceInfoSet* raw = set.release();
  s.live.insert(raw);
  SetLastError(ERROR_SUCCESS);
  return raw;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
  std::string instance;
  {
    Sets& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* set = static_cast<DeviceInfoSet*>(handle);
    if (!s.live.count(set)) return Fail(ERROR_INVALID_HANDLE);
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (index >= set->instances.size()) return Fail(ERROR_NO_MORE_ITEMS);
    instance = set->instances[index];
  }
  auto device = ReadDevice(instance);
  data->ClassGuid = device ? device->classGuid : GUID{};
  data->DevInst = NodeOf(instance);
  data->Reserved = 0;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                       LPBYTE buffer, DWORD size, LPDWORD required) {
  auto instance = InstanceOf(set, data);
  if (!instance) return FALSE;
  auto value = ReadProperty(*instance, property);
  if (!value) return Fail(ERROR_INVALID_DATA);
  if (type) *type = value->type;
  if (required) *required = static_cast<DWORD>(value->data.size());
  if (!buffer || value->data.size() > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, value->data.data(), value->data.size());
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA data, LPSTR id, DWORD size, LPDWORD required) {
  auto instance = InstanceOf(set, data);
  if (!instance) return FALSE;
  if (required) *required = static_cast<DWORD>(instance->size() + 1);
  if (!id || instance->size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(id, instance->c_str(), instance->size() + 1);
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD scope, DWORD, DWORD keyType, REGSAM access) {
  HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  auto instance = InstanceOf(set, data);
  if (!instance) return invalid;
  if (scope != DICS_FLAG_GLOBAL || (keyType != DIREG_DEV && keyType != DIREG_DRV)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return invalid;
  }
  HKEY key = nullptr;
  LONG status = keyType == DIREG_DEV ? OpenHardwareKey(*instance, access, false, &key)
                                     : OpenDriverKey(*instance, access, false, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(status));
    return invalid;
  }
  return key;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  Sets& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  if (!s.live.erase(set)) return Fail(ERROR_INVALID_HANDLE);
  delete set;
  return TRUE;
}
